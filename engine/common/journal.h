// journal.h - the record beside an archive of a delete that moves its bytes in place.
//
// A delete that works inside the archive's own file writes, before it overwrites
// the first byte, everything needed to finish it from any point: which bytes move
// where, the new central directory and end records with the bytes that follow them,
// and room for one batch of bytes whose old place the batch itself overwrites. Two
// progress records, each in a block of its own and written by turns, say how far
// the move got; the one of the higher number that reads whole holds.
#pragma once

#include "uniquefd.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kitezip {

// One piece of kept bytes that slides toward the start: from src to dst (dst < src).
struct MoveRun {
    uint64_t src = 0;
    uint64_t dst = 0;
    uint64_t len = 0;
};

struct JournalPlan {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t oldSize = 0;       // the archive's size before the delete
    uint64_t newSize = 0;       // and after it
    uint64_t untouched = 0;     // [0, untouched) is never written
    uint32_t headCrc = 0;       // CRC-32 of the untouched bytes' first 4 KiB
    uint32_t nearCrc = 0;       // and of their last MiB: together, which file this is
    uint64_t endSigAt = 0;      // the old end record, made invalid before anything moves
    uint64_t locatorSigAt = 0;  // the old zip64 locator (0: none)
    uint64_t batch = 0;         // the most bytes moved at once, and the staging room's size
    std::vector<MoveRun> runs;  // in the order of their bytes; dst runs on without gaps
    std::vector<uint8_t> tail;  // new central directory, end records, bytes after them
    uint64_t moved() const;     // the bytes the runs hold
    uint64_t tailAt() const { return newSize - tail.size(); }
};

// How far a move got: bytes [0, moved) of the runs, taken in order, are at their new
// place and flushed; when stagedLen > 0, the next stagedLen bytes are in the journal's
// staging room (their CRC-32 stagedCrc) and go from there.
struct JournalProgress {
    uint64_t seq = 0;  // 0: nothing recorded, the old end record may still be valid
    uint64_t moved = 0;
    uint64_t stagedLen = 0;
    uint32_t stagedCrc = 0;
};

// ".<archive name>.kzjournal" in the archive's folder.
std::string journalName(const std::string &baseName);

// The journal as it reads from an open file. Throws EngineError (KZ_E_DAMAGED) when
// it is not a whole journal.
struct Journal {
    JournalPlan plan;
    JournalProgress progress;
    uint64_t stagingAt = 0;  // where the staging room begins in the journal
    static Journal read(int fd);
};

// The journal's bytes before any progress: header, runs and tail, and where its
// staging room begins.
std::vector<uint8_t> journalImage(const JournalPlan &plan, uint64_t &stagingAt);
// One progress record, a block long.
std::vector<uint8_t> progressRecord(const JournalProgress &progress);
// Where the record of a sequence number goes.
uint64_t progressRecordAt(uint64_t seq);

// The two CRCs of the untouched bytes of fd, as JournalPlan keeps them.
void untouchedCrcs(int fd, uint64_t untouched, uint32_t &head, uint32_t &near);

// Whether the journal was written for the file fd: same file (device, inode), a size
// the delete leaves it at before or after, and the same bytes where it never writes.
bool journalBelongs(const JournalPlan &plan, int fd, const struct stat &status);

// Whether fd, which does not read as a whole journal, looks like one cut short while it
// was written: empty, or opening with a journal's mark or with a block that never
// reached the disk (zeros).
bool journalCutShort(int fd);

} // namespace kitezip

namespace kitezip {

// The name of the journal beside the archive at realPath, a path realpath() resolved
// (open as fd, status its state), when that journal is of an interrupted delete of this
// very file; else empty.
std::string interruptedDelete(const std::string &realPath, int fd, const struct stat &status);

} // namespace kitezip
