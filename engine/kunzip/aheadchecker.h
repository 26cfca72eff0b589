// aheadchecker.h - a second thread that checks small entries ahead of the calling thread.
#pragma once

#include "rawchecker.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kitezip {

// The calling thread walks the entries in order and makes every callback; this
// thread takes small entries (RawChecker::isSmall) a little ahead of it, so
// both cores work. Each entry is claimed by one thread only. The helper never
// gets more than a bounded number of entries or bytes ahead, so it stops soon
// when the caller is held in a callback (a paused host) and its buffers stay
// small. It never calls back.
class AheadChecker {
public:
    struct Job {
        const CentralRecord *entry = nullptr; // null: not to be read (bad local header)
        EntryExtent extent;
    };

    // The entries this thread takes: small ones with enough work in them. For
    // the tiniest, handing over would cost more than checking.
    static bool takes(const CentralRecord &entry);
    // Whether entries it takes of this many bytes in all are worth starting the
    // thread: a few small entries are checked before it would be running.
    static bool worthStarting(uint64_t bytesTaken);

    AheadChecker(int fd, std::vector<Job> jobs);
    ~AheadChecker(); // stops and joins the helper
    AheadChecker(const AheadChecker &) = delete;
    AheadChecker &operator=(const AheadChecker &) = delete;

    // The verdict for jobs[k], an entry this thread takes(): the helper's, or worked out with own
    // when the helper has not begun it. While the helper is at work on k, the
    // caller checks later jobs the helper has not begun (a bounded number on) and
    // keeps their verdicts for their turn; it waits only when none is left.
    Verdict take(size_t k, RawChecker &own);
    // The caller has finished every job before k.
    void advance(size_t k);

private:
    enum State : uint8_t { Free, Helping, Helped, Taken };

    void run();
    // Takes job k for the caller if no one has begun it.
    bool claim(size_t k);
    bool waitForRoom(size_t k);
    // Whether job k is fewer than entries jobs and at most bytes ahead of the caller.
    // Called with mutex_ held.
    bool within(size_t k, size_t entries, uint64_t bytes) const;

    std::vector<Job> jobs_;
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    std::vector<Verdict> verdicts_;
    std::vector<uint8_t> doneByCaller_; // checked ahead by the caller; its verdict is in verdicts_
    std::vector<uint64_t> bytesBefore_; // packed bytes of all jobs before k
    RawChecker raw_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t callerAt_ = 0;
    size_t helperAt_ = 0;      // the job the helper waits to begin
    bool helperWaits_ = false; // for the caller to catch up
    bool callerWaits_ = false; // for the helper to finish a job
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kitezip
