#include "centraldirectory.h"

#include "blockreader.h"
#include "bytes.h"
#include "engineerror.h"
#include "textfit.h"
#include "uniquefd.h"
#include "wording.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace kitezip {

namespace {

[[noreturn]] void damaged(const std::string &why) { throw EngineError(KZ_E_DAMAGED, why); }

// Reads exactly len bytes at offset; a short read means the file ends too early.
void readAt(int fd, uint8_t *buffer, size_t len, uint64_t offset, const char *what)
{
    const ssize_t got = preadFull(fd, buffer, len, offset);
    if (got < 0)
        throw EngineError(KZ_E_OPEN, "reading it failed: " + systemReason(errno));
    if (static_cast<size_t>(got) != len)
        damaged(std::string(what) + " lies beyond the end of the file");
}

// Where the end record sits and what it declares.
struct EndRecord {
    uint64_t pos = 0;
    uint16_t disk = 0;
    uint16_t cdDisk = 0;
    uint16_t diskEntries = 0;
    uint16_t entries = 0;
    uint32_t cdSize = 0;
    uint32_t cdOffset = 0;
    std::string comment;
};

EndRecord findEnd(int fd, uint64_t fileSize)
{
    // The end record is the last 22 bytes before a comment of at most 65,535 bytes.
    const uint64_t tailLen = std::min<uint64_t>(fileSize, kEndLen + 0xFFFF);
    std::vector<uint8_t> tail(tailLen);
    readAt(fd, tail.data(), tail.size(), fileSize - tailLen, "the end record");
    std::optional<size_t> loose;
    for (size_t i = tailLen >= kEndLen ? tailLen - kEndLen + 1 : 0; i-- > 0;) {
        if (get32(&tail[i]) != kEndSig)
            continue;
        const size_t commentLen = get16(&tail[i + 20]);
        if (i + kEndLen + commentLen == tailLen) {
            EndRecord end;
            end.pos = fileSize - tailLen + i;
            end.disk = get16(&tail[i + 4]);
            end.cdDisk = get16(&tail[i + 6]);
            end.diskEntries = get16(&tail[i + 8]);
            end.entries = get16(&tail[i + 10]);
            end.cdSize = get32(&tail[i + 12]);
            end.cdOffset = get32(&tail[i + 16]);
            end.comment.assign(reinterpret_cast<const char *>(&tail[i + kEndLen]), commentLen);
            return end;
        }
        if (!loose && i + kEndLen + commentLen < tailLen)
            loose = i;
    }
    // An end record followed by bytes it does not account for: libzip may
    // accept such a file, but whatever was appended is not part of the archive
    // and a rewrite would drop it, so both the test and the delete call the
    // archive damaged.
    if (loose)
        damaged(std::to_string(tailLen - *loose - kEndLen - get16(&tail[*loose + 20])) +
                " bytes of unknown data follow its end record");
    uint8_t head[4] = {};
    if (fileSize >= 4 && preadFull(fd, head, 4, 0) == 4 && get32(head) == kLocalSig)
        damaged("its end record is missing; the file is truncated or damaged");
    throw EngineError(KZ_E_NOT_ZIP, {});
}

// The zip64 end record, when a locator stands right before the end record.
struct Zip64End {
    uint64_t pos = 0;
    uint16_t madeBy = 45;
    uint64_t entries = 0;
    uint64_t cdSize = 0;
    uint64_t cdOffset = 0;
};

std::optional<Zip64End> findZip64End(int fd, const EndRecord &end)
{
    if (end.pos < kZip64LocatorLen)
        return std::nullopt;
    uint8_t locator[kZip64LocatorLen];
    const uint64_t locatorPos = end.pos - kZip64LocatorLen;
    readAt(fd, locator, sizeof locator, locatorPos, "the zip64 locator");
    if (get32(locator) != kZip64LocatorSig)
        return std::nullopt;
    if (get32(locator + 4) != 0 || get32(locator + 16) > 1)
        damaged("it spans several disks, which is not supported");
    Zip64End z;
    z.pos = get64(locator + 8);
    if (z.pos > locatorPos || locatorPos - z.pos < kZip64EndLen)
        damaged("its zip64 locator points outside the file");
    uint8_t record[kZip64EndLen];
    readAt(fd, record, sizeof record, z.pos, "the zip64 end record");
    if (get32(record) != kZip64EndSig)
        damaged("its zip64 end record is missing");
    // The record's own size counts from behind its size field; its extensible
    // data must end where the locator begins.
    if (get64(record + 4) + 12 != locatorPos - z.pos)
        damaged("its zip64 end record does not end where its locator begins");
    if (get32(record + 16) != 0 || get32(record + 20) != 0 || get64(record + 24) != get64(record + 32))
        damaged("it spans several disks, which is not supported");
    z.madeBy = get16(record + 12);
    z.entries = get64(record + 32);
    z.cdSize = get64(record + 40);
    z.cdOffset = get64(record + 48);
    return z;
}

// Takes the zip64 values out of an extra field, for the fields marked as escaped.
void readZip64Extra(CentralRecord &r, const uint8_t *extra, size_t extraLen, size_t extraPos,
                    bool sizeEscaped, bool compEscaped, bool offsetEscaped, bool diskEscaped)
{
    size_t pos = 0;
    while (pos + 4 <= extraLen) {
        const uint16_t id = get16(extra + pos);
        const size_t len = get16(extra + pos + 2);
        if (pos + 4 + len > extraLen)
            damaged("the extra field of entry " + quoted(r.name) + " runs past its end");
        if (id == 0x0001) {
            size_t field = pos + 4;
            const size_t fieldEnd = field + len;
            auto take = [&](uint64_t &value) {
                if (field + 8 > fieldEnd)
                    damaged("the zip64 field of entry " + quoted(r.name) + " is too short");
                value = get64(extra + field);
                field += 8;
            };
            if (sizeEscaped)
                take(r.size);
            if (compEscaped)
                take(r.compressedSize);
            if (offsetEscaped) {
                r.offsetFieldPos = extraPos + field;
                r.offsetInZip64 = true;
                take(r.localOffset);
            }
            if (diskEscaped) {
                if (field + 4 > fieldEnd)
                    damaged("the zip64 field of entry " + quoted(r.name) + " is too short");
                if (get32(extra + field) != 0)
                    damaged("entry " + quoted(r.name) + " lies on another disk");
            }
            return;
        }
        pos += 4 + len;
    }
    if (sizeEscaped || compEscaped || offsetEscaped || diskEscaped)
        damaged("entry " + quoted(r.name) + " lacks its zip64 field");
}

CentralRecord parseRecord(const std::vector<uint8_t> &cd, size_t pos)
{
    if (pos + kCentralLen > cd.size() || get32(&cd[pos]) != kCentralSig)
        damaged("its central directory has a broken record");
    const uint8_t *p = &cd[pos];
    const size_t nameLen = get16(p + 28);
    const size_t extraLen = get16(p + 30);
    const size_t commentLen = get16(p + 32);
    CentralRecord r;
    r.recordPos = pos;
    r.recordLen = kCentralLen + nameLen + extraLen + commentLen;
    if (pos + r.recordLen > cd.size())
        damaged("a record of its central directory runs past its end");
    r.name.assign(reinterpret_cast<const char *>(p + kCentralLen), nameLen);
    r.flags = get16(p + 8);
    r.method = get16(p + 10);
    r.crc = get32(p + 16);
    r.compressedSize = get32(p + 20);
    r.size = get32(p + 24);
    const uint16_t disk = get16(p + 34);
    r.localOffset = get32(p + 42);
    r.offsetFieldPos = pos + 42;
    readZip64Extra(r, p + kCentralLen + nameLen, extraLen, pos + kCentralLen + nameLen,
                   r.size == 0xFFFFFFFFu, r.compressedSize == 0xFFFFFFFFu, r.localOffset == 0xFFFFFFFFu,
                   disk == 0xFFFFu);
    if (disk != 0 && disk != 0xFFFFu)
        damaged("entry " + quoted(r.name) + " lies on another disk");
    return r;
}

} // namespace

CentralDirectory CentralDirectory::read(int fd, uint64_t fileSize)
{
    const EndRecord end = findEnd(fd, fileSize);
    CentralDirectory dir;
    dir.comment = end.comment;
    uint64_t entries = end.entries;
    uint64_t cdSize = end.cdSize;
    uint64_t cdOffset = end.cdOffset;
    uint64_t cdEnd = end.pos; // where the central directory must end
    if (const auto z = findZip64End(fd, end)) {
        dir.zip64 = true;
        dir.zip64MadeBy = z->madeBy;
        entries = z->entries;
        cdSize = z->cdSize;
        cdOffset = z->cdOffset;
        cdEnd = z->pos;
    } else if (end.entries == 0xFFFFu || end.cdSize == 0xFFFFFFFFu || end.cdOffset == 0xFFFFFFFFu) {
        damaged("its end record refers to zip64 records that are missing");
    } else if (end.disk != 0 || end.cdDisk != 0 || end.diskEntries != end.entries) {
        damaged("it spans several disks, which is not supported");
    }
    if (cdOffset > cdEnd || cdEnd - cdOffset != cdSize)
        damaged("its central directory is not where its end record says");
    // Each record takes at least 46 bytes: a count beyond that is absurd, and
    // refusing it here bounds every allocation below by the file's own size.
    if (entries > cdSize / kCentralLen)
        damaged("its end record declares more entries than its central directory can hold");
    // No record is longer than its fixed part and three 65,535-byte fields.
    if (cdSize > entries * (kCentralLen + 3 * 0xFFFFull))
        damaged("its central directory is larger than its entries can fill");
    // A first record that is not one means garbage: say so before reading it all.
    uint8_t first[4] = {};
    if (cdSize > 0) {
        readAt(fd, first, sizeof first, cdOffset, "the central directory");
        if (get32(first) != kCentralSig)
            damaged("its central directory has a broken record");
    }
    dir.offset = cdOffset;
    dir.bytes.resize(cdSize);
    readAt(fd, dir.bytes.data(), dir.bytes.size(), cdOffset, "the central directory");
    dir.entries.reserve(entries);
    size_t pos = 0;
    while (pos < dir.bytes.size()) {
        if (dir.entries.size() == entries)
            damaged("its central directory holds more records than its end record declares");
        dir.entries.push_back(parseRecord(dir.bytes, pos));
        pos += dir.entries.back().recordLen;
    }
    if (dir.entries.size() != entries)
        damaged("its central directory holds fewer records than its end record declares");
    dir.checkNames();
    return dir;
}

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

bool hasZip64Field(const uint8_t *extra, size_t len)
{
    for (size_t pos = 0; pos + 4 <= len; pos += 4 + get16(extra + pos + 2))
        if (get16(extra + pos) == 0x0001)
            return true;
    return false;
}

} // namespace

EntryExtent CentralDirectory::extent(BlockReader &reader, size_t index) const
{
    const CentralRecord &r = entries.at(index);
    if (r.localOffset > offset || offset - r.localOffset < kLocalLen)
        damaged("points outside the archive's data");
    const uint8_t *local = reader.at(r.localOffset, kLocalLen);
    if (!local || get32(local) != kLocalSig)
        damaged("has no local header where its central record points");
    const size_t nameLen = get16(local + 26);
    const size_t extraLen = get16(local + 28);
    EntryExtent e;
    e.begin = r.localOffset;
    e.dataBegin = r.localOffset + kLocalLen + nameLen + extraLen;
    if (e.dataBegin > offset || offset - e.dataBegin < r.compressedSize)
        damaged("runs into the central directory");
    const uint8_t *nameAndExtra = reader.at(r.localOffset + kLocalLen, nameLen + extraLen);
    if (!nameAndExtra)
        damaged("runs into the central directory");
    if (std::string_view(reinterpret_cast<const char *>(nameAndExtra), nameLen) != r.name)
        damaged("has another name in its local header");
    const bool zip64Local = hasZip64Field(nameAndExtra + nameLen, extraLen);
    e.end = e.dataBegin + r.compressedSize;
    if (r.hasDataDescriptor()) {
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(24, offset - e.end));
        const uint8_t *descriptor = avail ? reader.at(e.end, avail) : nullptr;
        const auto len = descriptor ? descriptorLength(descriptor, avail, r, zip64Local) : std::nullopt;
        if (!len)
            damaged("has a data descriptor that does not match its central record");
        e.end += *len;
    }
    return e;
}

void CentralDirectory::checkNames() const
{
    // libzip refuses such an archive too, and a delete by name could not say
    // which of the two entries it means.
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const CentralRecord &r : entries)
        if (!seen.insert(r.name).second)
            damaged("it holds more than one entry named " + quoted(r.name));
}

void CentralDirectory::checkOverlaps(const std::vector<EntryExtent> &extents) const
{
    // An empty extent stands for an entry whose bytes could not be placed.
    std::vector<size_t> order;
    order.reserve(extents.size());
    for (size_t i = 0; i < extents.size(); ++i)
        if (extents[i].end > extents[i].begin)
            order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return extents[a].begin < extents[b].begin; });
    for (size_t i = 1; i < order.size(); ++i) {
        const size_t before = order[i - 1];
        const size_t after = order[i];
        if (extents[before].end > extents[after].begin)
            damaged("entries " + quoted(entries[before].name, 200) + " and " + quoted(entries[after].name, 200) +
                    " share their bytes");
    }
}

} // namespace kitezip
