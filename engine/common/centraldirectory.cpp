#include "centraldirectory.h"

#include "blockreader.h"
#include "bytes.h"
#include "engineerror.h"
#include "entryname.h"
#include "largebuffer.h"
#include "textfit.h"
#include "uniquefd.h"
#include "wording.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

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
    uint64_t end = 0; // where the record and its comment end
    uint16_t disk = 0;
    uint16_t cdDisk = 0;
    uint16_t diskEntries = 0;
    uint16_t entries = 0;
    uint32_t cdSize = 0;
    uint32_t cdOffset = 0;
    std::string comment;
};

EndRecord endRecordAt(const std::vector<uint8_t> &tail, size_t i, uint64_t tailPos)
{
    EndRecord end;
    const size_t commentLen = get16(&tail[i + 20]);
    end.pos = tailPos + i;
    end.end = end.pos + kEndLen + commentLen;
    end.disk = get16(&tail[i + 4]);
    end.cdDisk = get16(&tail[i + 6]);
    end.diskEntries = get16(&tail[i + 8]);
    end.entries = get16(&tail[i + 10]);
    end.cdSize = get32(&tail[i + 12]);
    end.cdOffset = get32(&tail[i + 16]);
    end.comment.assign(reinterpret_cast<const char *>(&tail[i + kEndLen]), commentLen);
    return end;
}

EndRecord findEnd(int fd, uint64_t fileSize)
{
    // The end record is the last 22 bytes before a comment of at most 65,535 bytes.
    const uint64_t tailLen = std::min<uint64_t>(fileSize, kEndLen + 0xFFFF);
    std::vector<uint8_t> tail(tailLen);
    readAt(fd, tail.data(), tail.size(), fileSize - tailLen, "the end record");
    std::optional<size_t> loose;
    std::optional<size_t> cutShort; // a record whose comment runs past the end of the file
    for (size_t i = tailLen >= kEndLen ? tailLen - kEndLen + 1 : 0; i-- > 0;) {
        if (get32(&tail[i]) != kEndSig)
            continue;
        const size_t commentLen = get16(&tail[i + 20]);
        if (i + kEndLen + commentLen == tailLen)
            return endRecordAt(tail, i, fileSize - tailLen);
        if (!loose && i + kEndLen + commentLen < tailLen)
            loose = i;
        if (!cutShort && i + kEndLen + commentLen > tailLen)
            cutShort = i;
    }
    // Bytes appended after the end record (a signature, padding) are not part
    // of the archive; every reader accepts them, and so do we.
    if (loose)
        return endRecordAt(tail, *loose, fileSize - tailLen);
    if (cutShort) {
        const size_t held = tailLen - *cutShort - kEndLen;
        damaged("its archive comment is cut short: its end record declares " +
                std::to_string(get16(&tail[*cutShort + 20])) + " bytes of comment, the file holds " +
                std::to_string(held));
    }
    uint8_t head[4] = {};
    if (fileSize >= 4 && preadFull(fd, head, 4, 0) == 4 && get32(head) == kLocalSig)
        damaged("its end record is missing; the file is truncated or damaged");
    throw EngineError(KZ_E_NOT_ZIP, {});
}

// The zip64 end record, when a locator stands right before the end record.
struct Zip64End {
    uint64_t pos = 0;      // where it is in the file
    uint64_t declared = 0; // where the locator says it is
    uint16_t madeBy = 45;
    uint64_t entries = 0;
    uint64_t cdSize = 0;
    uint64_t cdOffset = 0;
};

// Whether the end record escapes a value into the zip64 end record.
bool escapesToZip64(const EndRecord &end)
{
    return end.entries == 0xFFFFu || end.diskEntries == 0xFFFFu || end.cdSize == 0xFFFFFFFFu ||
           end.cdOffset == 0xFFFFFFFFu;
}

// Where a split archive's disk starts in its volumes read as one (starts), else
// refuses the disk: a split archive read from its last volume alone is a
// SplitArchive of that many disks, any other disk than the first damage.
uint64_t diskStart(const std::vector<uint64_t> &starts, uint64_t disk, uint64_t disks)
{
    if (starts.empty()) {
        if (disks > 1 && disks <= 0xFFFFFFFFu)
            throw SplitArchive(static_cast<uint32_t>(disks));
        if (disk == 0)
            return 0;
    }
    if (disk >= starts.size())
        damaged("it spans several disks, which is not supported");
    return starts[disk];
}

std::optional<Zip64End> findZip64End(int fd, const EndRecord &end, const std::vector<uint64_t> &starts)
{
    if (end.pos < kZip64LocatorLen)
        return std::nullopt;
    uint8_t locator[kZip64LocatorLen];
    const uint64_t locatorPos = end.pos - kZip64LocatorLen;
    readAt(fd, locator, sizeof locator, locatorPos, "the zip64 locator");
    if (get32(locator) != kZip64LocatorSig)
        return std::nullopt;
    Zip64End z;
    // Read alone, a split archive's last volume holds its zip64 end record where
    // the locator says, counted from the volume's start.
    const uint32_t locatorDisk = get32(locator + 4);
    const uint32_t disks = get32(locator + 16);
    z.declared = get64(locator + 8);
    if (!starts.empty() && locatorDisk < starts.size())
        z.declared += starts[locatorDisk];
    uint8_t record[kZip64EndLen];
    const char *misfit = nullptr; // why a record that stood there does not count
    // A record that is there and whose sizes fit in front of the locator: its own
    // length, and the central directory it declares.
    const auto recordAt = [&](uint64_t pos) {
        if (!(pos <= locatorPos && locatorPos - pos >= kZip64EndLen &&
              preadFull(fd, record, sizeof record, pos) == static_cast<ssize_t>(sizeof record) &&
              get32(record) == kZip64EndSig))
            return false;
        const uint64_t length = get64(record + 4);
        const uint64_t cdSize = get64(record + 40);
        if (length > locatorPos - pos - 12) {
            misfit = "its zip64 end record runs past its locator";
            return false;
        }
        if (cdSize > pos || get64(record + 48) > pos - cdSize) {
            misfit = "its zip64 end record declares a central directory that does not fit in front of it";
            return false;
        }
        return true;
    };
    // With a prefix the offsets do not count, the record sits later than the
    // locator says; without extensible data it ends where the locator begins.
    if (recordAt(z.declared))
        z.pos = z.declared;
    else if (locatorPos >= kZip64EndLen && recordAt(locatorPos - kZip64EndLen) && locatorPos - kZip64EndLen > z.declared)
        z.pos = locatorPos - kZip64EndLen;
    else if (!escapesToZip64(end))
        // The last central record's name, extra field or comment may end in
        // these bytes: with no zip64 end record behind them they are no locator,
        // and the end record, which needs none, stands.
        return std::nullopt;
    else if (misfit)
        damaged(misfit);
    else if (z.declared > locatorPos)
        damaged("its zip64 locator points outside the file");
    else
        damaged("its zip64 end record is not where its locator points");
    if (starts.empty() && (locatorDisk != 0 || disks > 1))
        diskStart(starts, locatorDisk, disks);
    if (!starts.empty() && disks != starts.size())
        damaged("it spans several disks, which is not supported");
    // The record's own size counts from behind its size field; its extensible
    // data must end where the locator begins.
    if (get64(record + 4) + 12 != locatorPos - z.pos)
        damaged("its zip64 end record does not end where its locator begins");
    if (starts.empty() && (get32(record + 16) != 0 || get32(record + 20) != 0 || get64(record + 24) != get64(record + 32)))
        damaged("it spans several disks, which is not supported");
    z.madeBy = get16(record + 12);
    z.entries = get64(record + 32);
    z.cdSize = get64(record + 40);
    z.cdOffset = get64(record + 48);
    // The end record holds the same figures where they fit and marks the others:
    // a real value that differs contradicts the zip64 end record.
    const auto differs = [](const char *what, uint64_t plain, uint64_t wide) {
        damaged("inconsistent headers: its end record and its zip64 end record declare different " +
                std::string(what) + " (" + std::to_string(plain) + " and " + std::to_string(wide) + ")");
    };
    if (end.entries != 0xFFFFu && end.entries != z.entries)
        differs("entry counts", end.entries, z.entries);
    if (end.cdSize != 0xFFFFFFFFu && end.cdSize != z.cdSize)
        differs("central directory sizes", end.cdSize, z.cdSize);
    if (end.cdOffset != 0xFFFFFFFFu && end.cdOffset != z.cdOffset)
        differs("central directory offsets", end.cdOffset, z.cdOffset);
    if (!starts.empty())
        z.cdOffset += diskStart(starts, get32(record + 20), starts.size());
    return z;
}

// Takes the zip64 values out of an extra field, for the fields marked as escaped.
// True when a field runs past the extra area but none of those values is lost
// with it: the entry is found and sized without it, and that is a remark only.
// disk is the record's disk number, taken from the field where it is escaped.
bool readZip64Extra(CentralRecord &r, const uint8_t *extra, size_t extraLen, bool sizeEscaped, bool compEscaped,
                    bool offsetEscaped, uint32_t &disk)
{
    const bool diskEscaped = disk == 0xFFFFu;
    const bool needed = sizeEscaped || compEscaped || offsetEscaped || diskEscaped;
    size_t pos = 0;
    while (pos + 4 <= extraLen) {
        const uint16_t id = get16(extra + pos);
        const size_t len = get16(extra + pos + 2);
        if (pos + 4 + len > extraLen) {
            if (needed)
                damaged("the extra field of entry " + quoted(r.shownName()) +
                        " runs past its end, and the zip64 values the entry needs with it");
            return true;
        }
        if (id == 0x0001) {
            size_t field = pos + 4;
            const size_t fieldEnd = field + len;
            auto take = [&](uint64_t &value) {
                if (field + 8 > fieldEnd)
                    damaged("the zip64 field of entry " + quoted(r.shownName()) + " is too short");
                value = get64(extra + field);
                field += 8;
            };
            if (sizeEscaped)
                take(r.size);
            if (compEscaped)
                take(r.compressedSize);
            if (offsetEscaped) {
                take(r.localOffset);
            }
            if (diskEscaped) {
                if (field + 4 > fieldEnd)
                    damaged("the zip64 field of entry " + quoted(r.shownName()) + " is too short");
                disk = get32(extra + field);
            }
            return false;
        }
        pos += 4 + len;
    }
    if (needed)
        damaged("entry " + quoted(r.shownName()) + " lacks its zip64 field");
    return false;
}

// How long the record at p is, from its fixed part (kCentralLen bytes).
size_t recordLength(const uint8_t *p) { return kCentralLen + get16(p + 28) + get16(p + 30) + get16(p + 32); }

// Parses the record at p, with avail bytes of the central directory from p on
// (all of the record, where it fits in them). converted holds the record's name
// read from code page 437 afterwards, if it was. extraRunsPast, where given, is
// set when a field runs past the record's extra area without harm (readZip64Extra).
CentralRecord parseRecord(const uint8_t *p, size_t avail, std::string &converted, const std::vector<uint64_t> &starts,
                          bool *extraRunsPast = nullptr)
{
    if (avail < kCentralLen || get32(p) != kCentralSig)
        damaged("its central directory has a broken record");
    const size_t nameLen = get16(p + 28);
    const size_t extraLen = get16(p + 30);
    CentralRecord r;
    if (recordLength(p) > avail)
        damaged("a record of its central directory runs past its end");
    r.name = std::string_view(reinterpret_cast<const char *>(p + kCentralLen), nameLen);
    r.flags = get16(p + 8);
    const std::string_view meant = nameAsMeant(r.name, r.flags, p + kCentralLen + nameLen, extraLen, converted);
    if (meant.data() != r.name.data() || meant.size() != r.name.size())
        r.decoded = meant;
    r.method = get16(p + 10);
    r.crc = get32(p + 16);
    r.compressedSize = get32(p + 20);
    r.size = get32(p + 24);
    uint32_t disk = get16(p + 34);
    r.localOffset = get32(p + 42);
    const bool runsPast = readZip64Extra(r, p + kCentralLen + nameLen, extraLen, r.size == 0xFFFFFFFFu,
                                         r.compressedSize == 0xFFFFFFFFu, r.localOffset == 0xFFFFFFFFu, disk);
    if (extraRunsPast)
        *extraRunsPast = runsPast;
    // In a split archive read as one, the entry's offset counts from its disk's start.
    if (disk != 0 && disk >= starts.size())
        damaged("entry " + quoted(r.shownName()) + " lies on another disk");
    if (disk != 0)
        r.localOffset = r.localOffset > UINT64_MAX - starts[disk] ? UINT64_MAX : r.localOffset + starts[disk];
    return r;
}

} // namespace

size_t CentralRecord::recordLen() const { return recordLength(record()); }

bool CentralRecord::offsetInZip64() const { return get32(record() + 42) == 0xFFFFFFFFu; }

size_t CentralRecord::offsetField() const
{
    if (!offsetInZip64())
        return 42;
    // Found as parseRecord found it, which made sure it is there: in the zip64
    // field, behind the sizes that are escaped.
    const uint8_t *p = record();
    const size_t extraPos = kCentralLen + name.size();
    const size_t extraLen = get16(p + 30);
    for (size_t pos = 0; pos + 4 <= extraLen; pos += 4 + get16(p + extraPos + pos + 2)) {
        if (get16(p + extraPos + pos) != 0x0001)
            continue;
        size_t field = extraPos + pos + 4;
        if (get32(p + 24) == 0xFFFFFFFFu)
            field += 8;
        if (get32(p + 20) == 0xFFFFFFFFu)
            field += 8;
        return field;
    }
    throw EngineError(KZ_E_DAMAGED, "its zip64 field is missing");
}

namespace {

// What the end records say of the central directory: the zip64 end record's
// figures where there is one, else the end record's own.
struct Declared {
    uint64_t entries = 0;
    uint64_t cdSize = 0;
    uint64_t cdOffset = 0;
    uint64_t cdEnd = 0; // where the central directory must end
    std::optional<Zip64End> zip64;
};

Declared declaredDirectory(int fd, const EndRecord &end, const std::vector<uint64_t> &starts)
{
    Declared d{end.entries, end.cdSize, end.cdOffset, end.pos, findZip64End(fd, end, starts)};
    if (d.zip64) {
        d.entries = d.zip64->entries;
        d.cdSize = d.zip64->cdSize;
        d.cdOffset = d.zip64->cdOffset;
        d.cdEnd = d.zip64->pos;
    } else if (end.entries == 0xFFFFu || end.cdSize == 0xFFFFFFFFu || end.cdOffset == 0xFFFFFFFFu) {
        damaged("its end record refers to zip64 records that are missing");
    } else if (end.disk != 0 || !starts.empty()) {
        // A split archive: its end record stands on its last disk.
        if (end.cdDisk > end.disk || (!starts.empty() && end.disk + 1u != starts.size()))
            damaged("it spans several disks, which is not supported");
        d.cdOffset += diskStart(starts, end.cdDisk, end.disk + 1u);
    } else if (end.cdDisk != 0 || end.diskEntries != end.entries) {
        damaged("it spans several disks, which is not supported");
    }
    return d;
}

} // namespace

CentralDirectory CentralDirectory::readEnds(int fd, uint64_t fileSize, const std::vector<uint64_t> &diskStarts)
{
    const EndRecord end = findEnd(fd, fileSize);
    CentralDirectory dir;
    dir.diskStarts = diskStarts;
    dir.comment = end.comment;
    dir.end = end.end;
    dir.trailing = fileSize - end.end;
    const auto [entries, cdSize, cdOffset, cdEnd, zip64] = declaredDirectory(fd, end, diskStarts);
    if (zip64) {
        dir.zip64 = true;
        dir.zip64MadeBy = zip64->madeBy;
    }
    // The central directory ends where the end records begin. Where it starts
    // later than recorded, a prefix stands in front of the archive that its
    // offsets do not count (a self-extractor before "zip -A"): every recorded
    // offset is then off by the same amount.
    if (cdSize > cdEnd || cdOffset > cdEnd - cdSize)
        damaged("its central directory is not where its end record says");
    dir.base = cdEnd - cdSize - cdOffset;
    dir.offset = cdEnd - cdSize;
    // A zip64 end record found elsewhere than its locator says is off by that same prefix.
    if (zip64 && zip64->pos - zip64->declared != dir.base)
        damaged("its zip64 end record is not where its locator points");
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
        readAt(fd, first, sizeof first, dir.offset, "the central directory");
        if (get32(first) != kCentralSig) {
            // Where the directory stands at its recorded offset, the bytes that
            // seemed a prefix lie between its end and the end records instead.
            if (dir.base && cdOffset + 4 <= cdEnd) {
                readAt(fd, first, sizeof first, cdOffset, "the central directory");
                if (get32(first) == kCentralSig)
                    damaged(std::to_string(dir.base) +
                            (dir.base == 1 ? " byte of unknown data lies" : " bytes of unknown data lie") +
                            " between its central directory and its end records");
            }
            damaged(dir.base ? "its central directory is not where its end record says"
                             : "its central directory has a broken record");
        }
    }
    dir.size = cdSize;
    dir.count = entries;
    return dir;
}

CentralDirectory CentralDirectory::read(int fd, uint64_t fileSize, Keep keep, const std::vector<uint64_t> &diskStarts)
{
    CentralDirectory dir = readEnds(fd, fileSize, diskStarts);
    dir.readRecords(fd, keep);
    return dir;
}

void CentralDirectory::readRecords(int fd, Keep keep)
{
    reserveLarge(entries, count);
    // Keep::Records reads the directory into bytes whole and parses it there.
    // Keep::Names passes it through a window that always holds the next record
    // whole (none is longer than its fixed part and three 65,535-byte fields) and
    // copies each name into bytes, whose room for the whole directory keeps the
    // names where they are.
    constexpr size_t kLongestRecord = kCentralLen + 3 * 0xFFFF;
    reserveLarge(bytes, size);
    std::vector<uint8_t> window;
    std::vector<uint8_t> &source = keep == Keep::Records ? bytes : window;
    source.resize(static_cast<size_t>(keep == Keep::Records ? size : std::min<uint64_t>(size, 4 * kLongestRecord)));
    // Names as meant that were converted or lie in a record's extra field go to
    // convertedNames, which may still move as it grows: (entry, where it starts).
    std::vector<std::pair<size_t, size_t>> decoded;
    std::string name;
    uint64_t fetched = 0;  // bytes of the directory read so far
    size_t held = 0;       // of them, in source
    size_t pos = 0;        // where the next record starts in source
    while (pos < held || fetched < size) {
        if (held - pos < kLongestRecord && fetched < size) {
            std::memmove(source.data(), source.data() + pos, held - pos);
            held -= pos;
            pos = 0;
            const auto more = static_cast<size_t>(std::min<uint64_t>(source.size() - held, size - fetched));
            readAt(fd, source.data() + held, more, offset + fetched, "the central directory");
            held += more;
            fetched += more;
        }
        if (entries.size() == count)
            damaged("its central directory holds more records than its end record declares");
        // Fewer bytes than a record can take only where the directory ends.
        bool extraRunsPast = false;
        CentralRecord r = parseRecord(source.data() + pos, held - pos, name, diskStarts, &extraRunsPast);
        if (extraRunsPast)
            extraPastEnd.push_back(entries.size());
        // An offset past the central directory is that entry's fault alone:
        // extent() reports it, the other entries stay readable.
        r.localOffset = r.localOffset > offset - base ? UINT64_MAX : r.localOffset + base;
        pos += r.recordLen();
        if (keep == Keep::Names) {
            const size_t at = bytes.size();
            bytes.insert(bytes.end(), r.name.begin(), r.name.end());
            r.name = std::string_view(reinterpret_cast<const char *>(bytes.data()) + at, r.name.size());
        }
        if (r.decoded.data()) {
            decoded.emplace_back(entries.size(), convertedNames.size());
            convertedNames.insert(convertedNames.end(), r.decoded.begin(), r.decoded.end());
            r.decoded = {};
        }
        entries.push_back(r);
    }
    if (entries.size() != count)
        damaged("its central directory holds fewer records than its end record declares");
    for (size_t k = 0; k < decoded.size(); ++k) {
        const auto [index, at] = decoded[k];
        const size_t end = k + 1 < decoded.size() ? decoded[k + 1].second : convertedNames.size();
        entries[index].decoded = std::string_view(convertedNames.data() + at, end - at);
    }
}

void CentralDirectory::forEachRecord(int fd, const std::function<void(const CentralRecord &, const uint8_t *)> &visit) const
{
    BlockReader reader(fd, offset + size);
    std::string name;
    uint64_t seen = 0;
    for (uint64_t pos = 0; pos < size;) {
        if (seen == count)
            damaged("its central directory holds more records than its end record declares");
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(size - pos, SIZE_MAX));
        // The fixed part first, then the whole record, both from the reader's window.
        const uint8_t *p = reader.at(offset + pos, std::min(avail, kCentralLen));
        if (!p)
            damaged("the central directory lies beyond the end of the file");
        if (avail >= kCentralLen && get32(p) == kCentralSig) {
            p = reader.at(offset + pos, std::min(avail, recordLength(p)));
            if (!p)
                damaged("the central directory lies beyond the end of the file");
        }
        CentralRecord r = parseRecord(p, avail, name, diskStarts);
        r.localOffset = r.localOffset > offset - base ? UINT64_MAX : r.localOffset + base;
        pos += r.recordLen();
        ++seen;
        visit(r, p);
    }
    if (seen != count)
        damaged("its central directory holds fewer records than its end record declares");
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

} // namespace

EntryExtent CentralDirectory::extent(BlockReader &reader, size_t index) const
{
    return extent(reader, entries.at(index));
}

EntryExtent CentralDirectory::extent(BlockReader &reader, const CentralRecord &r) const
{
    if (r.localOffset > offset || offset - r.localOffset < kLocalLen)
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
    if (e.dataBegin > offset || offset - e.dataBegin < r.compressedSize)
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
    const uint32_t localCrc = get32(local + 14);
    const bool localDescriptor = (get16(local + 6) & 0x0008u) != 0;
    // A field that runs past the extra area is harmless unless the entry's sizes
    // were to come from it: escaped in the fixed part, and not left to a descriptor.
    if (sizes.runsPast) {
        const bool sizesLost = sizes.compressedSize == 0xFFFFFFFFu || sizes.size == 0xFFFFFFFFu;
        if (sizesLost && !localDescriptor && !r.hasDataDescriptor())
            throw HeaderDamage(HeaderFault::ExtraRunsPast);
        e.extraRunsPast = true;
    }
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
    const bool zip64Local = sizes.zip64;
    e.end = e.dataBegin + r.compressedSize;
    if (localDescriptor || r.hasDataDescriptor()) {
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(24, offset - e.end));
        const uint8_t *descriptor = avail ? reader.at(e.end, avail) : nullptr;
        const auto len = descriptor ? descriptorLength(descriptor, avail, r, zip64Local) : std::nullopt;
        if (!len && r.hasDataDescriptor())
            throw HeaderDamage(HeaderFault::DescriptorDiffers);
        // A local flag alone may have a descriptor behind the data or not; one
        // that is not there at all (no signature, no CRC of the entry's) makes
        // the local header promise what is not so.
        if (!len && (avail < 4 || (get32(descriptor) != kDescriptorSig && get32(descriptor) != r.crc)))
            throw HeaderDamage(HeaderFault::NoDescriptor);
        e.end += len.value_or(0);
    }
    return e;
}

namespace {

// A name's hash, in a few multiplications: names are short, and a million of
// them are hashed for one archive. Equal names hash alike; the length is mixed in
// so that names which share their bytes' words still differ.
uint64_t nameHash(std::string_view name)
{
    const auto *p = reinterpret_cast<const uint8_t *>(name.data());
    size_t n = name.size();
    uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
    const auto mix = [&h](uint64_t word) {
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    };
    if (n >= 8) {
        for (; n > 8; n -= 8, p += 8)
            mix(get64(p));
        mix(get64(p + n - 8));  // the last eight bytes, overlapping the words before
    } else if (n >= 4) {
        mix(get32(p) | static_cast<uint64_t>(get32(p + n - 4)) << 32);
    } else if (n > 0) {
        mix(p[0] | static_cast<uint64_t>(p[n / 2]) << 8 | static_cast<uint64_t>(p[n - 1]) << 16);
    }
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// An open table of entry indices: no allocation per name, which shows in
// archives of hundreds of thousands of entries. A slot holds the entry's index
// plus one in its low bits and the top bits of the name's hash in the others, so
// a probe that meets another name seldom reads that entry's record or name: at a
// million entries those reads are cache misses. Slot is the narrowest type that
// leaves a tag of at least 8 bits.
template <typename Slot>
std::vector<std::string> repeatedNames(const std::vector<CentralRecord> &entries)
{
    const size_t n = entries.size();
    if (n < 2)
        return {};
    const int indexBits = std::bit_width(n);  // n itself fits: an index plus one
    const int tagBits = std::numeric_limits<Slot>::digits - indexBits;
    const Slot indexMask = (Slot{1} << indexBits) - 1;
    size_t slots = 16;
    while (slots < n * 2)
        slots *= 2;
    const size_t slotMask = slots - 1;
    std::vector<Slot> table;
    reserveLarge(table, slots);
    table.assign(slots, 0);
    std::vector<uint8_t> listed(n, 0);
    std::vector<std::string> twice;

    const auto insert = [&](size_t i, uint64_t hash) {
        const std::string_view name = entries[i].name;
        const Slot tag = static_cast<Slot>(static_cast<uint64_t>(hash) >> (64 - tagBits)) << indexBits;
        for (size_t slot = hash & slotMask;; slot = (slot + 1) & slotMask) {
            const Slot held = table[slot];
            if (held == 0) {
                table[slot] = tag | static_cast<Slot>(i + 1);
                return;
            }
            if ((held & ~indexMask) != tag)
                continue;
            const size_t j = static_cast<size_t>(held & indexMask) - 1;
            if (entries[j].name == name) {
                if (!listed[j]) {
                    listed[j] = 1;
                    twice.emplace_back(entries[j].shownName());
                }
                return;
            }
        }
    };
    // Hash a few names ahead and fetch their slots meanwhile: the table is far
    // larger than the cache, and its misses would come one after another.
    constexpr size_t kAhead = 32;
    uint64_t hashes[kAhead];
    for (size_t base = 0; base < n; base += kAhead) {
        const size_t count = std::min(kAhead, n - base);
        for (size_t k = 0; k < count; ++k) {
            hashes[k] = nameHash(entries[base + k].name);
            __builtin_prefetch(&table[hashes[k] & slotMask]);
        }
        for (size_t k = 0; k < count; ++k)
            insert(base + k, hashes[k]);
    }
    return twice;
}

} // namespace

std::vector<std::string> CentralDirectory::duplicateNames() const
{
    // Some writers (Python's zipfile among them) add a second entry of a name
    // instead of replacing the first; readers take the archive as it stands.
    if (std::bit_width(entries.size()) <= 24)
        return repeatedNames<uint32_t>(entries);
    return repeatedNames<uint64_t>(entries);
}

Placements::Placements(const std::vector<CentralRecord> &entries) : entries_(&entries)
{
    reserveLarge(lengths_, entries.size());
    lengths_.resize(entries.size());
}

void Placements::set(size_t i, const EntryExtent &e)
{
    const CentralRecord &r = (*entries_)[i];
    // extent() places the header at localOffset, a name and extra field of at
    // most 65,535 bytes each behind it, and at most 24 bytes of descriptor.
    lengths_[i].header = static_cast<uint32_t>(e.dataBegin - e.begin);
    lengths_[i].descriptor = static_cast<uint32_t>(e.end - e.dataBegin - r.compressedSize);
}

EntryExtent Placements::operator[](size_t i) const
{
    const Lengths l = lengths_[i];
    if (l.header == 0)
        return {};
    const CentralRecord &r = (*entries_)[i];
    const uint64_t dataBegin = r.localOffset + l.header;
    return {r.localOffset, dataBegin, dataBegin + r.compressedSize + l.descriptor};
}

void CentralDirectory::checkOverlaps(const Placements &extents) const
{
    const auto clash = [&](size_t before, size_t after) {
        damaged("entries " + quoted(entries[before].shownName(), 200) + " and " +
                quoted(entries[after].shownName(), 200) + " share their bytes");
    };
    // Nearly every writer puts the entries' bytes in central directory order:
    // then one pass over them says it, without a table to sort. An empty extent
    // stands for an entry whose bytes could not be placed.
    size_t previous = SIZE_MAX;
    bool inOrder = true;
    for (size_t i = 0; i < extents.size() && inOrder; ++i) {
        const EntryExtent e = extents[i];
        if (e.end <= e.begin)
            continue;
        if (previous != SIZE_MAX) {
            const EntryExtent p = extents[previous];
            if (p.begin > e.begin)
                inOrder = false;
            else if (p.end > e.begin)
                clash(previous, i);
        }
        previous = i;
    }
    if (inOrder)
        return;
    std::vector<size_t> order;
    reserveLarge(order, extents.size());
    for (size_t i = 0; i < extents.size(); ++i) {
        const EntryExtent e = extents[i];
        if (e.end > e.begin)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return extents[a].begin < extents[b].begin; });
    for (size_t i = 1; i < order.size(); ++i)
        if (extents[order[i - 1]].end > extents[order[i]].begin)
            clash(order[i - 1], order[i]);
}

} // namespace kitezip
