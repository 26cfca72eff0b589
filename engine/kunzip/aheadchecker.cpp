#include "aheadchecker.h"

#include "methods.h"

namespace kitezip {

namespace {

constexpr size_t kMaxEntriesAhead = 256;
constexpr uint64_t kMaxBytesAhead = uint64_t{32} << 20;
constexpr uint64_t kMinInflated = 1024;          // about a microsecond of inflating
constexpr uint64_t kMinStored = uint64_t{32} << 10; // about as long for a CRC
// Starting and joining a thread costs about as much as inflating 64 KiB; the
// helper takes about half of what it is given.
constexpr uint64_t kMinHelped = uint64_t{256} << 10;

bool takenJob(const AheadChecker::Job &job)
{
    return job.entry && AheadChecker::takes(*job.entry);
}

} // namespace

bool AheadChecker::takes(const CentralRecord &entry)
{
    return RawChecker::isSmall(entry) && entry.size >= (entry.method == kDeflated ? kMinInflated : kMinStored);
}

bool AheadChecker::worthStarting(uint64_t bytesTaken)
{
    return bytesTaken >= kMinHelped;
}

AheadChecker::AheadChecker(int fd, std::vector<Job> jobs)
    : jobs_(std::move(jobs)), states_(new std::atomic<uint8_t>[jobs_.size()]), verdicts_(jobs_.size()),
      doneByCaller_(jobs_.size(), 0), bytesBefore_(jobs_.size() + 1, 0), raw_(fd)
{
    for (size_t k = 0; k < jobs_.size(); ++k) {
        states_[k].store(Free, std::memory_order_relaxed);
        bytesBefore_[k + 1] = bytesBefore_[k] + (jobs_[k].entry ? jobs_[k].entry->compressedSize : 0);
    }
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

bool AheadChecker::within(size_t k, size_t entries, uint64_t bytes) const
{
    return k < callerAt_ || (k - callerAt_ < entries && bytesBefore_[k] - bytesBefore_[callerAt_] <= bytes);
}

void AheadChecker::advance(size_t k)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callerAt_ = k;
        wake = helperWaits_ && within(helperAt_, kMaxEntriesAhead / 2, kMaxBytesAhead / 2);
    }
    // Waking the helper for every entry would cost more than checking one; it
    // goes on only once the caller has used up half of its lead.
    if (wake)
        changed_.notify_all();
}

bool AheadChecker::waitForRoom(size_t k)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || within(k, kMaxEntriesAhead, kMaxBytesAhead))
        return !stopping_;
    helperWaits_ = true;
    helperAt_ = k;
    changed_.wait(lock, [&] { return stopping_ || within(k, kMaxEntriesAhead / 2, kMaxBytesAhead / 2); });
    helperWaits_ = false;
    return !stopping_;
}

void AheadChecker::run()
{
    for (size_t k = 0; k < jobs_.size(); ++k) {
        if (!takenJob(jobs_[k]))
            continue;
        if (!waitForRoom(k))
            return;
        uint8_t expected = Free;
        if (!states_[k].compare_exchange_strong(expected, Helping, std::memory_order_acq_rel))
            continue;
        try {
            verdicts_[k] = raw_.checkWhole(*jobs_[k].entry, jobs_[k].extent);
        } catch (...) {
            // Out of memory here: the caller checks the entry in bounded chunks.
            verdicts_[k] = Verdict{Verdict::Kind::Defer, {}};
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[k].store(Helped, std::memory_order_release);
            wake = callerWaits_;
        }
        if (wake)
            changed_.notify_all();
    }
}

Verdict AheadChecker::take(size_t k, RawChecker &own)
{
    if (doneByCaller_[k])
        return verdicts_[k];
    if (claim(k))
        return own.checkWhole(*jobs_[k].entry, jobs_[k].extent);
    // The helper is at work on k. Rather than wait, check a later job it has not
    // begun, so both threads stay busy; its verdict waits here until its turn.
    size_t next = k + 1;
    while (states_[k].load(std::memory_order_acquire) != Helped) {
        while (next < jobs_.size() && next - k < kMaxEntriesAhead &&
               (!takenJob(jobs_[next]) || states_[next].load(std::memory_order_relaxed) != Free))
            ++next;
        if (next < jobs_.size() && next - k < kMaxEntriesAhead) {
            if (claim(next)) {
                verdicts_[next] = own.checkWhole(*jobs_[next].entry, jobs_[next].extent);
                doneByCaller_[next] = 1;
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        callerWaits_ = true;
        changed_.wait(lock, [&] { return states_[k].load(std::memory_order_acquire) == Helped; });
        callerWaits_ = false;
    }
    return verdicts_[k];
}

bool AheadChecker::claim(size_t k)
{
    uint8_t expected = Free;
    return states_[k].compare_exchange_strong(expected, Taken, std::memory_order_acq_rel);
}

} // namespace kitezip
