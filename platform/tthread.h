// A worker thread that the main thread can hold and release.
//
// Linux cannot suspend one thread of a process safely, so Suspend does not stop the
// thread where it stands: the thread stops at its next HoldPoint() (a progress report
// or a job boundary), where it holds no lock and nothing of the engine. The main thread
// never waits for the worker here: Suspend and Resume only count and signal.
//
// Suspend and Resume are counted, so each Suspend needs one Resume. Both are harmless
// after the thread body has ended. The thread is never joined: the process end
// reclaims it, and nothing may wait for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class TThread {
public:
    // Starts the body at once on a new thread.
    explicit TThread(std::function<void()> body);
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;
    ~TThread() = default;

    void Suspend();
    void Resume();
    bool Held() const;  // a Suspend is outstanding

    // Called on any thread; blocks a TThread's own thread while it is suspended and
    // returns at once everywhere else. Inline: the worker passes one several times
    // an entry, and an unheld thread should pay no more than two loads for it.
    static void HoldPoint()
    {
        // A Suspend that lands just after this look is met at the next hold point.
        if (TThread *self = FCurrent; self && self->FSuspendCount.load() != 0)
            self->Hold();
    }

private:
    void Hold();

    static thread_local TThread *FCurrent;  // the TThread whose body runs on this thread

    mutable std::mutex FLock;
    std::condition_variable FReleased;
    // Changed only under FLock; read without it on the way through a hold point, which
    // the worker passes several times an entry: an unheld thread takes no lock there.
    std::atomic<int> FSuspendCount{0};
};
