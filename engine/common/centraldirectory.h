// centraldirectory.h - the archive's own table of contents, read and checked byte by byte.
#pragma once

#include "centralrecord.h"
#include "engineerror.h"
#include "localheader.h"
#include "placements.h"
#include "repeatednames.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kitezip {

class BlockReader;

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

    // Reads the local header of entries[index] and returns where its bytes lie (readExtent).
    EntryExtent extent(BlockReader &reader, size_t index) const
    {
        return readExtent(reader, entries.at(index), offset);
    }
    // The same for a record of this directory that is not kept in entries (forEachRecord).
    EntryExtent extent(BlockReader &reader, const CentralRecord &r) const { return readExtent(reader, r, offset); }

    // The names held by more than one entry, each once (as shown), in central directory order.
    std::vector<std::string> duplicateNames() const { return repeatedNames(entries); }

    // Throws KZ_E_DAMAGED when two entries share or overlap their bytes.
    // extents[i] belongs to entries[i]; entries not placed are left out.
    void checkOverlaps(const Placements &extents) const { extents.checkOverlaps(); }

private:
    void readRecords(int fd, Keep keep);
};

} // namespace kitezip
