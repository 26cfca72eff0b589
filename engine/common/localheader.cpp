#include "localheader.h"

#include "blockreader.h"
#include "bytes.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace kitezip {

namespace {

// Finds which data descriptor layout follows an entry's data: with or without
// its signature, with 4- or 8-byte sizes. The one whose values agree with the
// central record wins; the zip64 layout is tried first when the local header
// has a zip64 field.
std::optional<uint64_t> descriptorLength(const uint8_t *d, size_t avail, const CentralRecord &r,
                                         bool zip64Local)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const bool withSig = attempt < 2;
        const bool wide = (attempt % 2 == 0) == zip64Local;
        const size_t base = withSig ? 4 : 0;
        const size_t len = base + 4 + (wide ? 16 : 8);
        if (len > avail || (withSig && get32(d) != kDescriptorSig))
            continue;
        const uint64_t comp = wide ? get64(d + base + 4) : get32(d + base + 4);
        const uint64_t size = wide ? get64(d + base + 12) : get32(d + base + 8);
        if (get32(d + base) == r.crc && comp == r.compressedSize && size == r.size)
            return len;
    }
    return std::nullopt;
}

// The sizes a local header's zip64 field holds, where its 4-byte fields are escaped.
struct LocalSizes {
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    bool zip64 = false;    // it has a zip64 field at all
    bool runsPast = false; // a field runs past the end of the extra area
};

LocalSizes localSizes(const uint8_t *local, const uint8_t *extra, size_t len)
{
    LocalSizes s;
    s.size = get32(local + 22);
    s.compressedSize = get32(local + 18);
    for (size_t pos = 0; pos + 4 <= len; pos += 4 + get16(extra + pos + 2)) {
        if (pos + 4 + get16(extra + pos + 2) > len)
            s.runsPast = true;
        if (get16(extra + pos) != 0x0001)
            continue;
        s.zip64 = true;
        const size_t fieldLen = std::min<size_t>(get16(extra + pos + 2), len - pos - 4);
        const uint8_t *field = extra + pos + 4;
        size_t at = 0;
        // In a local header the zip64 field holds both sizes whenever it is there;
        // take them where the 4-byte fields are escaped.
        if (s.size == 0xFFFFFFFFu && at + 8 <= fieldLen)
            s.size = get64(field + at);
        at += 8;
        if (s.compressedSize == 0xFFFFFFFFu && at + 8 <= fieldLen)
            s.compressedSize = get64(field + at);
        break;
    }
    return s;
}

// A value a local header with a data descriptor may hold: zero, the real one,
// or (for a size) the zip64 escape that stands for "in the descriptor".
bool deferredValueOk(uint64_t local, uint64_t real, bool isSize)
{
    return local == 0 || local == real || (isSize && local == 0xFFFFFFFFu);
}

// The local header's CRC and sizes against the central record's. With a data
// descriptor, announced by either header, the local one may defer them.
void checkFigures(const uint8_t *local, const LocalSizes &sizes, const CentralRecord &r, bool localDescriptor)
{
    const uint32_t localCrc = get32(local + 14);
    if (localDescriptor || r.hasDataDescriptor()) {
        if (!deferredValueOk(localCrc, r.crc, false))
            throw HeaderDamage(HeaderFault::OtherCrc);
        if (!deferredValueOk(sizes.compressedSize, r.compressedSize, true) ||
            !deferredValueOk(sizes.size, r.size, true))
            throw HeaderDamage(HeaderFault::OtherSizes);
    } else {
        if (localCrc != r.crc)
            throw HeaderDamage(HeaderFault::OtherCrc);
        if (sizes.compressedSize != r.compressedSize || sizes.size != r.size)
            throw HeaderDamage(HeaderFault::OtherSizes);
    }
}

// How long the data descriptor behind the data at dataEnd is, where one is
// announced; the bytes up to limit may hold it.
uint64_t descriptorAt(BlockReader &reader, uint64_t dataEnd, uint64_t limit, const CentralRecord &r,
                      bool zip64Local)
{
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(24, limit - dataEnd));
    const uint8_t *descriptor = avail ? reader.at(dataEnd, avail) : nullptr;
    const auto len = descriptor ? descriptorLength(descriptor, avail, r, zip64Local) : std::nullopt;
    if (!len && r.hasDataDescriptor())
        throw HeaderDamage(HeaderFault::DescriptorDiffers);
    // A local flag alone may have a descriptor behind the data or not; one
    // that is not there at all (no signature, no CRC of the entry's) makes
    // the local header promise what is not so.
    if (!len && (avail < 4 || (get32(descriptor) != kDescriptorSig && get32(descriptor) != r.crc)))
        throw HeaderDamage(HeaderFault::NoDescriptor);
    return len.value_or(0);
}

} // namespace

EntryExtent readExtent(BlockReader &reader, const CentralRecord &r, uint64_t dataEnd)
{
    if (r.localOffset > dataEnd || dataEnd - r.localOffset < kLocalLen)
        throw HeaderDamage(HeaderFault::OutsideData);
    const uint8_t *header = reader.at(r.localOffset, kLocalLen);
    if (!header || get32(header) != kLocalSig)
        throw HeaderDamage(HeaderFault::NoLocalHeader);
    // The reader's window moves on the next read: keep the fixed part.
    uint8_t local[kLocalLen];
    std::copy(header, header + kLocalLen, local);
    const size_t nameLen = get16(local + 26);
    const size_t extraLen = get16(local + 28);
    EntryExtent e;
    e.begin = r.localOffset;
    e.dataBegin = r.localOffset + kLocalLen + nameLen + extraLen;
    if (e.dataBegin > dataEnd || dataEnd - e.dataBegin < r.compressedSize)
        throw HeaderDamage(HeaderFault::IntoDirectory);
    const uint8_t *nameAndExtra = reader.at(r.localOffset + kLocalLen, nameLen + extraLen);
    if (!nameAndExtra)
        throw HeaderDamage(HeaderFault::IntoDirectory);
    if (std::string_view(reinterpret_cast<const char *>(nameAndExtra), nameLen) != r.name)
        throw HeaderDamage(HeaderFault::OtherName);
    if (get16(local + 8) != r.method)
        throw HeaderDamage(HeaderFault::OtherMethod);
    if ((get16(local + 6) & 0x0001u) != (r.flags & 0x0001u))
        throw HeaderDamage(HeaderFault::EncryptedByOne);
    const LocalSizes sizes = localSizes(local, nameAndExtra + nameLen, extraLen);
    const bool localDescriptor = (get16(local + 6) & 0x0008u) != 0;
    // A field that runs past the extra area is harmless unless the entry's sizes
    // were to come from it: escaped in the fixed part, and not left to a descriptor.
    if (sizes.runsPast) {
        const bool sizesLost = sizes.compressedSize == 0xFFFFFFFFu || sizes.size == 0xFFFFFFFFu;
        if (sizesLost && !localDescriptor && !r.hasDataDescriptor())
            throw HeaderDamage(HeaderFault::ExtraRunsPast);
        e.extraRunsPast = true;
    }
    checkFigures(local, sizes, r, localDescriptor);
    e.end = e.dataBegin + r.compressedSize;
    if (localDescriptor || r.hasDataDescriptor())
        e.end += descriptorAt(reader, e.end, dataEnd, r, sizes.zip64);
    return e;
}

} // namespace kitezip
