// centralrecord.h - one record of the central directory: its figures, and where its fields lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kitezip {

// One central record as it stands. Kept small: an archive of a million entries
// holds a million of these beside its central directory. What the record's
// bytes hold is read from there when asked for (recordLen, offsetField).
struct CentralRecord {
    std::string_view name;      // in CentralDirectory::bytes: no allocation per entry
    std::string_view decoded;   // the name as its writer meant it (entryname.h), set only where
                                // it differs from name: in CentralDirectory::convertedNames; for
                                // a record that forEachRecord visits, in the record's own bytes
                                // (a Unicode Path field) or in a buffer that lasts the visit
    uint64_t localOffset = 0;   // where its local header is in the file (recorded value + base)
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    bool encrypted() const { return (flags & 0x0001u) != 0; }
    bool hasDataDescriptor() const { return (flags & 0x0008u) != 0; }
    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
    // The name to show a person, in UTF-8 (bytes that are not stay as they are).
    std::string_view shownName() const { return decoded.data() ? decoded : name; }

    // Only for a record whose name lies in its record's bytes (read with Keep::Records,
    // or visited by forEachRecord):
    // the record's bytes (fixed part, name, extra field and comment) and their length.
    const uint8_t *record() const { return reinterpret_cast<const uint8_t *>(name.data()) - 46; }
    size_t recordLen() const;
    // Where its local header offset is stored in record(); 8 bytes when in the zip64 field, else 4.
    size_t offsetField() const;
    bool offsetInZip64() const;
};

// How long the record at p is, from its fixed part (kCentralLen bytes).
size_t recordLength(const uint8_t *p);

// Parses the record at p, with avail bytes of the central directory from p on
// (all of the record, where it fits in them); throws KZ_E_DAMAGED where it is
// broken or runs past them. localOffset is the recorded one, plus its disk's
// start in a split archive read as one (diskStarts): the caller adds the base.
// convertedName holds the name as meant afterwards where it was read from code
// page 437 (decoded then points into it). extraRunsPast, where given, is set
// when a field runs past the record's extra area without harm.
CentralRecord parseRecord(const uint8_t *p, size_t avail, std::string &convertedName,
                          const std::vector<uint64_t> &diskStarts, bool *extraRunsPast = nullptr);

} // namespace kitezip
