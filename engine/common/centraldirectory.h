// centraldirectory.h - the archive's own table of contents, read and checked byte by byte.
#pragma once

#include "engineerror.h"
#include "wording.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kitezip {

class BlockReader;

// One central record as it stands. Kept small: an archive of a million entries
// holds a million of these beside its central directory. What the record's
// bytes hold is read from there when asked for (recordLen, offsetField).
struct CentralRecord {
    std::string_view name;      // in CentralDirectory::bytes: no allocation per entry
    std::string_view decoded;   // the name as its writer meant it (entryname.h), set only where
                                // it differs from name: in CentralDirectory::convertedNames (in the
                                // record itself for one that forEachRecord visits)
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

// Where an entry's bytes lie: local header, data and data descriptor.
struct EntryExtent {
    uint64_t begin = 0;
    uint64_t dataBegin = 0;
    uint64_t end = 0;
    bool extraRunsPast = false; // a field of the local header's extra area runs past its end,
                                // which nothing needed: a remark, not damage
};

// Where each entry's bytes lie, in 8 bytes an entry: a local header starts at
// its record's localOffset and its data is compressedSize long, so only the
// lengths of the local header and of the data descriptor need keeping.
class Placements {
public:
    // Every entry not placed yet; entries must stay where they are while this lives.
    explicit Placements(const std::vector<CentralRecord> &entries);
    // e is what CentralDirectory::extent() returned for entry i.
    void set(size_t i, const EntryExtent &e);
    // Empty where the entry's bytes could not be placed.
    EntryExtent operator[](size_t i) const;
    size_t size() const { return lengths_.size(); }

private:
    struct Lengths {
        uint32_t header = 0; // 0: not placed (a local header is never shorter than 30 bytes)
        uint32_t descriptor = 0;
    };
    const std::vector<CentralRecord> *entries_;
    std::vector<Lengths> lengths_;
};

// What extent() throws about an entry's local header: KZ_E_DAMAGED with the
// fault's words (wordHeaderFault), and the fault itself for a caller that
// sorts header damage by its kind.
class HeaderDamage : public EngineError {
public:
    explicit HeaderDamage(HeaderFault fault) : EngineError(KZ_E_DAMAGED, wordHeaderFault(fault)), fault_(fault) {}
    HeaderFault fault() const noexcept { return fault_; }

private:
    HeaderFault fault_;
};

// What CentralDirectory::read() throws for an archive split into volumes
// (zip -s) that it is given the last volume of alone: a delete, which
// rewrites one file, refuses it with these words and leaves the volumes as they
// are; a test reads the volumes as one (openSplitArchive) and reads again.
class SplitArchive : public EngineError {
public:
    explicit SplitArchive(uint32_t disks)
        : EngineError(KZ_E_WRITE, "it is split into " + std::to_string(disks) +
                                      " volumes, and a delete rewrites an archive of one file only; "
                                      "its volumes are left as they are"),
          disks_(disks)
    {
    }
    uint32_t disks() const noexcept { return disks_; }

private:
    uint32_t disks_;
};

// The central directory and end records of an archive. Every offset and size
// is checked against the file before it is used; anything that does not add up
// throws an EngineError: KZ_E_NOT_ZIP when there is no end record at all and
// the file does not look like a zip, KZ_E_DAMAGED otherwise, KZ_E_OPEN when
// reading fails. Memory stays within the size of the central directory itself.
//
// What the format allows is accepted as it stands: a program or other bytes in
// front of the first entry (a self-extractor), whose offsets may count from the
// start of the file or from the start of the archive (base); bytes after the
// end record (trailing); two entries of one name (duplicateNames).
class CentralDirectory {
public:
    // What read() keeps of each record besides its figures.
    enum class Keep {
        Records,  // bytes holds the central directory as it stands: record() works
        Names,    // bytes holds the names alone, back to back: for a reader that
                  // never writes a record, a quarter of the memory at many entries
    };
    // diskStarts: for a split archive whose volumes fd reads as one (openSplitArchive),
    // where each of its disks starts; empty for an archive of one file.
    static CentralDirectory read(int fd, uint64_t fileSize, Keep keep = Keep::Records,
                                 const std::vector<uint64_t> &diskStarts = {});
    // The end records alone, with the same checks: where the central directory
    // lies, its size and how many records it declares; bytes and entries stay empty.
    static CentralDirectory readEnds(int fd, uint64_t fileSize, const std::vector<uint64_t> &diskStarts = {});
    // After readEnds: reads the records one at a time through a window of the
    // file, with the same checks as read(), and passes each to visit with its
    // bytes; neither outlives the call. Memory stays at the window's size.
    void forEachRecord(int fd, const std::function<void(const CentralRecord &, const uint8_t *)> &visit) const;

    // Entry names point into bytes: a copy would point into the original.
    CentralDirectory() = default;
    CentralDirectory(CentralDirectory &&) = default;
    CentralDirectory &operator=(CentralDirectory &&) = default;
    CentralDirectory(const CentralDirectory &) = delete;
    CentralDirectory &operator=(const CentralDirectory &) = delete;

    std::vector<uint8_t> bytes;          // the central directory as it stands, or its names (Keep)
    std::vector<CentralRecord> entries;  // in central directory order
    std::vector<char> convertedNames;    // the names as meant where they differ (code page 437 read
                                         // into UTF-8, or a Unicode Path field's), back to back
    std::vector<size_t> extraPastEnd;    // entries (read()) whose central extra field runs past its end
                                         // where nothing needed is lost: a remark, not damage
    std::string comment;                 // the archive comment
    uint64_t offset = 0;                 // where the central directory starts in the file
    uint64_t size = 0;                   // its length in bytes
    uint64_t count = 0;                  // how many records the end records declare
    std::vector<uint64_t> diskStarts;    // a split archive's disks, where each starts (read())
    uint64_t base = 0;                   // added to every offset the archive records to find it in the file:
                                         // the length of a prefix the offsets do not count, else 0
    uint64_t end = 0;                    // where the end record and its comment end
    uint64_t trailing = 0;               // bytes after that, up to the end of the file
    bool zip64 = false;                  // the archive has zip64 end records
    uint16_t zip64MadeBy = 45;           // "version made by" of its zip64 end record

    // Reads the local header of entries[index] and returns where its bytes lie.
    // Throws HeaderDamage (KZ_E_DAMAGED with a phrase about the entry, without
    // its name) when the local header does not agree with the central record. With a
    // data descriptor (flag bit 3) the local header may hold zeros or the real
    // CRC and sizes; the descriptor must then agree with the central record.
    EntryExtent extent(BlockReader &reader, size_t index) const;
    // The same for a record of this directory that is not kept in entries (forEachRecord).
    EntryExtent extent(BlockReader &reader, const CentralRecord &r) const;

    // The names held by more than one entry, each once (as shown), in central directory order.
    std::vector<std::string> duplicateNames() const;

    // Throws KZ_E_DAMAGED when two entries share or overlap their bytes.
    // extents[i] belongs to entries[i]; entries not placed are left out.
    void checkOverlaps(const Placements &extents) const;

private:
    void readRecords(int fd, Keep keep);
};

} // namespace kitezip
