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
// small. It never calls back and never touches libzip.
class AheadChecker {
public:
    struct Job {
        const CentralRecord *entry = nullptr; // null: not to be read (bad local header)
        EntryExtent extent;
    };

    AheadChecker(int fd, std::vector<Job> jobs);
    ~AheadChecker(); // stops and joins the helper
    AheadChecker(const AheadChecker &) = delete;
    AheadChecker &operator=(const AheadChecker &) = delete;

    // The verdict for jobs[k], a small entry: the helper's, waited for if it is
    // at work on it, or worked out now with own when the helper has not begun it.
    Verdict take(size_t k, RawChecker &own);
    // The caller has finished every job before k.
    void advance(size_t k);

private:
    enum State : uint8_t { Free, Helping, Helped, Taken };

    void run();
    bool waitForRoom(size_t k);

    std::vector<Job> jobs_;
    std::unique_ptr<std::atomic<uint8_t>[]> states_;
    std::vector<Verdict> verdicts_;
    RawChecker raw_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t callerAt_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kitezip
