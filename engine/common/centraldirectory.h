// centraldirectory.h - the archive's own table of contents, read and checked byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kitezip {

class BlockReader;

// One central record as it stands in the archive.
struct CentralRecord {
    std::string name;
    uint64_t localOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    size_t recordPos = 0;       // where the record starts in CentralDirectory::bytes
    size_t recordLen = 0;       // fixed part, name, extra field and comment
    size_t offsetFieldPos = 0;  // where its local header offset is stored in bytes
    bool offsetInZip64 = false; // that field is 8 bytes in the zip64 extra field
    bool encrypted() const { return (flags & 0x0001u) != 0; }
    bool hasDataDescriptor() const { return (flags & 0x0008u) != 0; }
    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
};

// Where an entry's bytes lie: local header, data and data descriptor.
struct EntryExtent {
    uint64_t begin = 0;
    uint64_t dataBegin = 0;
    uint64_t end = 0;
};

// The central directory and end records of an archive. Every offset and size
// is checked against the file before it is used; anything that does not add up
// throws an EngineError: KZ_E_NOT_ZIP when there is no end record at all and
// the file does not look like a zip, KZ_E_DAMAGED otherwise, KZ_E_OPEN when
// reading fails. Memory stays within the size of the central directory itself.
class CentralDirectory {
public:
    static CentralDirectory read(int fd, uint64_t fileSize);

    std::vector<uint8_t> bytes;          // the central directory as it stands
    std::vector<CentralRecord> entries;  // in central directory order
    std::string comment;                 // the archive comment
    uint64_t offset = 0;                 // where the central directory starts
    bool zip64 = false;                  // the archive has zip64 end records
    uint16_t zip64MadeBy = 45;           // "version made by" of its zip64 end record

    // Reads the local header of entries[index] and returns where its bytes lie.
    // Throws KZ_E_DAMAGED with a reason (a phrase about the entry, without its
    // name) when the local header does not agree with the central record.
    EntryExtent extent(BlockReader &reader, size_t index) const;

    // Throws KZ_E_DAMAGED when two entries have one name.
    void checkNames() const;

    // Throws KZ_E_DAMAGED when two entries share or overlap their bytes.
    // extents[i] belongs to entries[i]; empty extents are left out.
    void checkOverlaps(const std::vector<EntryExtent> &extents) const;
};

} // namespace kitezip
