// inplacemove.h - a delete inside the archive's own file: kept bytes slide toward the
// start, the new central directory follows them, the file is cut short.
//
// Every step is written down in a journal beside the archive before the archive
// changes, so that a crash at any instant, power loss included, leaves what the next
// delete finishes (rollForward). The commit point is the first byte written to the
// archive: before it, abandon() leaves the original as it was; from it on, the move
// runs to its end whatever the host answers.
#pragma once

#include "journal.h"
#include "messenger.h"
#include "uniquefd.h"

#include <mutex>
#include <string>

namespace kitezip {

// The bytes that this process may still write on the file system of fd (fstatvfs;
// all of them unknown where it cannot say).
uint64_t folderSpace(int fd);
// How many bytes plan moves at once: at most 63 MiB, so that the batch and the
// compare of its read-back stay within 64 MiB, and where a batch lands on its own
// bytes (and goes through the journal) no more than freeBytes leaves beside the
// journal's plan. Throws KZ_E_WRITE when even the least batch does not fit.
uint64_t moveBatch(const JournalPlan &plan, uint64_t freeBytes);
// Whether a batch of plan, batch bytes at a time, lands on its own bytes.
bool needsStaging(const JournalPlan &plan, uint64_t batch);

class InPlaceMove {
public:
    // archive: as the host named it (for progress); dirFd, baseName: where it lies;
    // fd: the archive, open for reading and writing.
    InPlaceMove(Messenger &messenger, const std::string &archive, int dirFd, std::string baseName, int fd);
    InPlaceMove(const InPlaceMove &) = delete;
    InPlaceMove &operator=(const InPlaceMove &) = delete;
    // Removes the journal of a move that never reached its commit point.
    ~InPlaceMove();

    // Writes the journal of plan and flushes it and its folder. Throws KZ_E_WRITE with
    // nothing changed and no journal left.
    void begin(JournalPlan plan);
    // Takes over the journal of an interrupted move, open as journalFd.
    void adopt(Journal journal, UniqueFd journalFd);
    // From the commit point (or where an adopted journal stands) to the end: the file
    // holds the new archive, flushed. A failure part-way keeps the journal and says so
    // (KZ_E_WRITE).
    void run();
    // The move is done and the archive checked: the journal goes.
    void close();
    // For the process's exit handler, which holds the movers' lock: the rest of the
    // move and the journal's removal, without a word to the host.
    void finishAlone() noexcept;
    // Whether the host answered cancel after the commit point, which came too late.
    bool cancelTooLate() const { return cancelTooLate_; }
    const std::string &journal() const { return journalName_; }

private:
    void moveAll();
    void removeJournal();
    // The movers' lock for one step that changes files; none when finishing alone.
    std::unique_lock<std::mutex> step() const;
    uint64_t dstAt(uint64_t p) const { return plan_.untouched + p; }
    uint64_t srcAt(uint64_t p) const;
    void gather(uint64_t p, uint64_t n, uint8_t *out) const;
    // The steps of moveAll: the old end records made invalid, one batch moved and
    // recorded (buffer reused from batch to batch), the new directory written and the
    // file cut.
    void invalidateOldEnd();
    void moveBatch(std::vector<uint8_t> &buffer);
    void writeTail();
    void writeArchive(const uint8_t *data, uint64_t len, uint64_t at);
    void readBack(const uint8_t *data, uint64_t len, uint64_t at);
    void record(JournalProgress progress);
    void flushArchive();
    void report(uint64_t done, uint64_t total);
    [[noreturn]] void stopped(const std::string &what, int err) const;
    [[noreturn]] void stopped(const std::string &why) const;

    Messenger &messenger_;
    std::string archive_;
    int dirFd_;
    std::string journalName_;
    int fd_;
    UniqueFd journalFd_;
    Journal journal_;
    JournalPlan &plan_ = journal_.plan;
    bool committed_ = false;
    bool cancelTooLate_ = false;
    bool alone_ = false;
};

} // namespace kitezip
