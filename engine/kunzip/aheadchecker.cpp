#include "aheadchecker.h"

namespace kitezip {

namespace {

constexpr size_t kMaxEntriesAhead = 256;
constexpr uint64_t kMaxBytesAhead = uint64_t{32} << 20;

} // namespace

AheadChecker::AheadChecker(int fd, std::vector<Job> jobs)
    : jobs_(std::move(jobs)), states_(new std::atomic<uint8_t>[jobs_.size()]), verdicts_(jobs_.size()), raw_(fd)
{
    for (size_t k = 0; k < jobs_.size(); ++k)
        states_[k].store(Free, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
}

AheadChecker::~AheadChecker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void AheadChecker::advance(size_t k)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callerAt_ = k;
    }
    changed_.notify_all();
}

bool AheadChecker::waitForRoom(size_t k)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        if (stopping_)
            return true;
        if (k < callerAt_)
            return true;
        if (k - callerAt_ >= kMaxEntriesAhead)
            return false;
        // Bytes between the caller and k, counted only when the window is busy.
        uint64_t bytes = 0;
        for (size_t j = callerAt_; j < k && bytes <= kMaxBytesAhead; ++j)
            bytes += jobs_[j].entry ? jobs_[j].entry->compressedSize : 0;
        return bytes <= kMaxBytesAhead;
    });
    return !stopping_;
}

void AheadChecker::run()
{
    for (size_t k = 0; k < jobs_.size(); ++k) {
        if (!jobs_[k].entry || !RawChecker::isSmall(*jobs_[k].entry))
            continue;
        if (!waitForRoom(k))
            return;
        uint8_t expected = Free;
        if (!states_[k].compare_exchange_strong(expected, Helping, std::memory_order_acq_rel))
            continue;
        try {
            verdicts_[k] = raw_.checkWhole(*jobs_[k].entry, jobs_[k].extent);
        } catch (...) {
            // Out of memory here: the caller checks the entry through libzip.
            verdicts_[k] = Verdict{Verdict::Kind::Defer, {}};
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[k].store(Helped, std::memory_order_release);
        }
        changed_.notify_all();
    }
}

Verdict AheadChecker::take(size_t k, RawChecker &own)
{
    uint8_t expected = Free;
    if (states_[k].compare_exchange_strong(expected, Taken, std::memory_order_acq_rel))
        return own.checkWhole(*jobs_[k].entry, jobs_[k].extent);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return states_[k].load(std::memory_order_acquire) == Helped; });
    return verdicts_[k];
}

} // namespace kitezip
