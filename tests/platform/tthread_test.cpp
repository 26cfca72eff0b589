// TThread's hold and release: a suspended worker stops at its next hold point and goes
// on after the matching Resume, suspends are counted, and hold points on other threads
// never block. The tsan build runs it under ThreadSanitizer as well.
#include "tthread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

int failures = 0;

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// Waits until the counter has stopped moving: the worker is held.
long Settled(const std::atomic<long> &counter)
{
    long last = counter.load();
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(20ms);
        const long now = counter.load();
        if (now == last)
            return now;
        last = now;
    }
    return -1;
}

bool MovesOn(const std::atomic<long> &counter, long from)
{
    for (int i = 0; i < 1000 && counter.load() == from; ++i)
        std::this_thread::sleep_for(10ms);
    return counter.load() != from;
}

// A worker that passes a hold point, then counts, until told to stop.
struct Worker {
    std::atomic<long> counter{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    TThread thread{[this] {
        while (!stop.load()) {
            TThread::HoldPoint();
            counter.fetch_add(1);
            std::this_thread::sleep_for(100us);
        }
        done.store(true);
    }};

    void Finish()
    {
        stop.store(true);
        while (!done.load())
            std::this_thread::sleep_for(1ms);
    }
};

void HoldAndRelease()
{
    Worker w;
    Check(MovesOn(w.counter, 0), "the worker runs");
    w.thread.Suspend();
    Check(w.thread.Held(), "Held after Suspend");
    const long held = Settled(w.counter);
    Check(held >= 0, "a suspended worker stops");
    std::this_thread::sleep_for(200ms);
    Check(w.counter.load() == held, "a suspended worker stays stopped");
    w.thread.Resume();
    Check(!w.thread.Held(), "not Held after Resume");
    Check(MovesOn(w.counter, held), "a resumed worker goes on");
    w.Finish();
}

void SuspendsAreCounted()
{
    Worker w;
    w.thread.Suspend();
    w.thread.Suspend();
    const long held = Settled(w.counter);
    w.thread.Resume();
    Check(w.thread.Held(), "one Resume for two Suspends still holds");
    std::this_thread::sleep_for(200ms);
    Check(w.counter.load() == held, "the worker stays held until the last Resume");
    w.thread.Resume();
    Check(MovesOn(w.counter, held), "the last Resume releases");
    // A Resume too many is harmless: the next Suspend still holds.
    w.thread.Resume();
    w.thread.Suspend();
    Check(w.thread.Held(), "Suspend holds after an unmatched Resume");
    Check(Settled(w.counter) >= 0, "and the worker stops");
    w.thread.Resume();
    w.Finish();
}

void OtherThreadsNeverBlock()
{
    Worker w;
    w.thread.Suspend();
    std::atomic<bool> passed{false};
    std::thread other([&] {
        TThread::HoldPoint();  // not a TThread: returns at once
        passed.store(true);
    });
    other.join();
    Check(passed.load(), "a hold point on another thread returns");
    TThread::HoldPoint();
    w.thread.Resume();
    w.Finish();
}

void ManyPausesWhileRunning()
{
    Worker w;
    for (int i = 0; i < 2000; ++i) {
        w.thread.Suspend();
        if (i % 7 == 0)
            std::this_thread::yield();
        (void)w.thread.Held();
        w.thread.Resume();
    }
    Check(!w.thread.Held(), "balanced pairs leave the worker free");
    const long now = w.counter.load();
    Check(MovesOn(w.counter, now), "the worker still runs");
    w.Finish();
    // After its body has ended, Suspend and Resume are harmless.
    w.thread.Suspend();
    w.thread.Resume();
}

} // namespace

int main()
{
    HoldAndRelease();
    SuspendsAreCounted();
    OtherThreadsNeverBlock();
    ManyPausesWhileRunning();
    std::printf("%s\n", failures ? "FAILED" : "all passed");
    return failures ? 1 : 0;
}
