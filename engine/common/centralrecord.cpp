#include "centralrecord.h"

#include "bytes.h"
#include "engineerror.h"
#include "entryname.h"
#include "wording.h"

namespace kitezip {

namespace {

[[noreturn]] void damaged(const std::string &why) { throw EngineError(KZ_E_DAMAGED, why); }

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

} // namespace

size_t recordLength(const uint8_t *p) { return kCentralLen + get16(p + 28) + get16(p + 30) + get16(p + 32); }

CentralRecord parseRecord(const uint8_t *p, size_t avail, std::string &convertedName,
                          const std::vector<uint64_t> &diskStarts, bool *extraRunsPast)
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
    const std::string_view meant = nameAsMeant(r.name, r.flags, p + kCentralLen + nameLen, extraLen, convertedName);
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
    if (disk != 0 && disk >= diskStarts.size())
        damaged("entry " + quoted(r.shownName()) + " lies on another disk");
    if (disk != 0)
        r.localOffset =
            r.localOffset > UINT64_MAX - diskStarts[disk] ? UINT64_MAX : r.localOffset + diskStarts[disk];
    return r;
}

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
    damaged("its zip64 field is missing");
}

} // namespace kitezip
