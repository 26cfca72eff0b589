// deleter.h - zip action 2: deletes entries by copying the kept ones as they stand.
#pragma once

#include "archivefile.h"
#include "centraldirectory.h"
#include "journal.h"
#include "kitezip.h"
#include "itemlist.h"
#include "messenger.h"

#include <optional>
#include <string>
#include <vector>

namespace kitezip {

class ArchiveWriter;

// One rewrite per archive: the kept entries' bytes (local header, data, data
// descriptor) are copied in large ranges, and a new central directory is made
// from the original records with only their offsets changed. Kept entries stay
// byte-identical, times included; nothing is converted or recompressed.
class Deleter {
public:
    Deleter(Messenger &messenger, std::string archive, std::string itemList, bool quiet);
    kz_result run();

private:
    // One try: by the replacing copy, or in place where the rule or forceInPlace says so.
    kz_result deleteOnce(const std::vector<std::string> &items, bool forceInPlace);
    void openLocked();
    void waitForLock();
    // The exclusive lock on fd that keeps the project's readers off a file moved in place.
    void waitForMoverLock(int fd);
    // Finishes an interrupted in-place delete of the archive, where its journal says so.
    void rollForward();
    // The journal name in the folder dirFd holds, open as journalFd, when it is of this
    // very file; else nothing (a torn one of a move that never began is removed, any
    // other is named and left alone).
    std::optional<Journal> ownJournal(int dirFd, const std::string &name, const UniqueFd &journalFd);
    // The finished archive fd of size read back; KZ_E_VERIFY, keeping the journal, if not.
    void checkFinished(int fd, uint64_t size, const std::string &journal) const;
    // Whether the archive's central directory reads as it stands.
    bool archiveReads() const;
    // Removes the temporary files a crashed delete of it left beside it.
    void removeLeftovers() const;
    Placements readExtents(const std::vector<bool> &remove) const;
    uint64_t prefixLength() const;
    // The kept entries in the order of their bytes in the original: central
    // directory order where that is their order, as nearly every writer leaves
    // them, else a sorted list of them. Walked forward by a cursor.
    struct KeptOrder {
        const std::vector<bool> &remove;
        std::vector<size_t> sorted; // empty: central directory order
        struct Cursor {
            size_t pos;   // how many came before
            size_t index; // the entry
        };
        size_t count;
        Cursor begin() const { return at({0, 0}); }
        bool done(const Cursor &c) const { return c.pos == count; }
        void advance(Cursor &c) const { c = at({c.pos + 1, c.index + 1}); }
        // The cursor past the entries that lie back to back from first, which go as
        // one piece; end: where the last of their bytes ends.
        Cursor runFrom(const Placements &extents, Cursor first, uint64_t &end) const;

    private:
        Cursor at(Cursor c) const;
    };
    // Copies the kept entries' bytes; afterwards each kept record's localOffset
    // says where its local header lies in the new archive (the original's
    // offsets are not needed again).
    void copyPieces(ArchiveWriter &writer, const Placements &extents, const KeptOrder &order);
    // Bytes that are not entries (a prefix, bytes after the end record), copied unchanged.
    void copyAsItStands(ArchiveWriter &writer, uint64_t from, uint64_t len);
    void copyRun(ArchiveWriter &writer, const Placements &extents, const KeptOrder &order, KeptOrder::Cursor first,
                 size_t last, uint64_t runEnd);
    std::vector<uint8_t> endRecords(uint64_t cdSize, uint64_t cdOffset, uint64_t count) const;
    // Appends the record of kept entry i to out, as the original holds it but for its new offset.
    void appendRecord(std::vector<uint8_t> &out, size_t i) const;
    // Writes the new central directory in bounded chunks; returns its size.
    uint64_t writeCentralDirectory(ArchiveWriter &writer, const std::vector<bool> &remove) const;
    // What the new archive must hold, for its check.
    struct Plan {
        const std::vector<bool> &remove;
        const Placements &extents; // where the kept entries lie in the new archive
        uint64_t cdSize;
    };
    void flushWhileChecking(ArchiveWriter &writer, const Plan &plan) const;
    void verify(int fd, uint64_t size, const Plan &plan) const;
    // Where the kept bytes go: those up to the first gap stay, the rest slide over it.
    struct Layout {
        std::vector<MoveRun> runs;
        uint64_t untouched = 0; // where the first byte that moves or changes lies
        uint64_t dataEnd = 0;   // where the new central directory begins
    };
    Layout layout(const Placements &extents, const KeptOrder &order, uint64_t prefix) const;
    // The new central directory, end records and the bytes after them, the kept
    // records' offsets set as the layout places them.
    std::vector<uint8_t> newTail(const Placements &extents, const Layout &where, const std::vector<bool> &remove,
                                 uint64_t count, uint64_t &cdSize);
    // Whether the delete goes in place rather than by a replacing copy.
    bool movesInPlace(const std::vector<bool> &remove, const Layout &where, uint64_t count, bool forceInPlace) const;
    kz_result deleteByCopy(const Selection &selection, const Placements &extents, KeptOrder &order, uint64_t prefix);
    kz_result deleteInPlace(const Selection &selection, const Placements &extents, const Layout &where,
                            uint64_t count);
    void checkUnchanged() const;
    // otherNames: the archive's names beside the one given, which still hold the old archive.
    kz_result finish(size_t removed, const std::vector<std::string> &unmatched, uint64_t otherNames = 0);
    std::string folder() const;
    std::string baseName() const;

    Messenger &messenger_;
    std::string archive_;
    std::string itemList_;
    bool quiet_;
    ArchiveFile file_;
    std::string realPath_;
    CentralDirectory dir_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    bool rolledForward_ = false;
    std::string foreignJournal_; // a journal beside the archive that is not its own: left alone
    bool inPlaceOthers_ = false; // in place though other names share the file
};

} // namespace kitezip
