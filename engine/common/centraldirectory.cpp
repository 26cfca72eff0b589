#include "centraldirectory.h"

#include "blockreader.h"
#include "bytes.h"
#include "engineerror.h"
#include "largebuffer.h"
#include "uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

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

// The end record holds the zip64 end record's figures where they fit and marks the
// others: a real value that differs contradicts it.
void checkAgreement(const EndRecord &end, const Zip64End &z)
{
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
    checkAgreement(end, z);
    if (!starts.empty())
        z.cdOffset += diskStart(starts, get32(record + 20), starts.size());
    return z;
}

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

namespace {

// Walks the records of dir's central directory in order, each through at(pos,
// len), which gives len bytes of the directory from pos on (or null where the
// file ends first), with the checks every reader of them makes: no more and
// no fewer records than the end records declare, each whole, its offset found
// in the file (base added). visit(r, p, extraRunsPast) takes each with its bytes.
template <typename At, typename Visit>
void walkRecords(const CentralDirectory &dir, At &&at, Visit &&visit)
{
    std::string convertedName; // the name read from code page 437, until the next record
    uint64_t seen = 0;
    for (uint64_t pos = 0; pos < dir.size;) {
        if (seen == dir.count)
            damaged("its central directory holds more records than its end record declares");
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(dir.size - pos, SIZE_MAX));
        // The fixed part first, then the whole record: a record that runs past
        // the directory is refused by parseRecord, not read.
        const uint8_t *p = at(pos, std::min(avail, kCentralLen));
        if (p && avail >= kCentralLen && get32(p) == kCentralSig)
            p = at(pos, std::min(avail, recordLength(p)));
        if (!p)
            damaged("the central directory lies beyond the end of the file");
        bool extraRunsPast = false;
        CentralRecord r = parseRecord(p, avail, convertedName, dir.diskStarts, &extraRunsPast);
        // An offset past the central directory is that entry's fault alone:
        // extent() reports it, the other entries stay readable.
        r.localOffset = r.localOffset > dir.offset - dir.base ? UINT64_MAX : r.localOffset + dir.base;
        pos += r.recordLen();
        ++seen;
        visit(r, p, extraRunsPast);
    }
    if (seen != dir.count)
        damaged("its central directory holds fewer records than its end record declares");
}

} // namespace

void CentralDirectory::readRecords(int fd, Keep keep)
{
    reserveLarge(entries, count);
    // Keep::Records reads the directory into bytes whole and parses it there.
    // Keep::Names reads it through a window and copies each name into bytes,
    // whose room for the whole directory keeps the names where they are.
    reserveLarge(bytes, size);
    std::optional<BlockReader> window;
    if (keep == Keep::Records) {
        bytes.resize(static_cast<size_t>(size));
        readAt(fd, bytes.data(), bytes.size(), offset, "the central directory");
    } else {
        window.emplace(fd, offset + size);
    }
    const auto at = [&](uint64_t pos, size_t len) {
        return window ? window->at(offset + pos, len) : bytes.data() + pos;
    };
    // Names as meant that differ from the stored ones go to convertedNames, which
    // may still move as it grows: (entry, where it starts) until the end.
    std::vector<std::pair<size_t, size_t>> converted;
    walkRecords(*this, at, [&](CentralRecord &r, const uint8_t *, bool extraRunsPast) {
        if (extraRunsPast)
            extraPastEnd.push_back(entries.size());
        if (keep == Keep::Names) {
            const size_t at = bytes.size();
            bytes.insert(bytes.end(), r.name.begin(), r.name.end());
            r.name = std::string_view(reinterpret_cast<const char *>(bytes.data()) + at, r.name.size());
        }
        if (r.decoded.data()) {
            converted.emplace_back(entries.size(), convertedNames.size());
            convertedNames.insert(convertedNames.end(), r.decoded.begin(), r.decoded.end());
            r.decoded = {};
        }
        entries.push_back(r);
    });
    for (size_t k = 0; k < converted.size(); ++k) {
        const auto [index, at] = converted[k];
        const size_t end = k + 1 < converted.size() ? converted[k + 1].second : convertedNames.size();
        entries[index].decoded = std::string_view(convertedNames.data() + at, end - at);
    }
}

void CentralDirectory::forEachRecord(int fd, const std::function<void(const CentralRecord &, const uint8_t *)> &visit) const
{
    BlockReader reader(fd, offset + size);
    walkRecords(*this, [&](uint64_t pos, size_t len) { return reader.at(offset + pos, len); },
                [&](const CentralRecord &r, const uint8_t *p, bool) { visit(r, p); });
}

} // namespace kitezip
