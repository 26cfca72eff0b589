/*
 * Runs a body on a detached thread that parks itself in Hold while a counter, raised by Suspend
 * and lowered by Resume, is above zero.
 */
#include "tthread.h"

#include <thread>

thread_local TThread *TThread::FCurrent = nullptr;

TThread::TThread(std::function<void()> body)
{
    std::thread([this, body = std::move(body)] {
        FCurrent = this;
        body();
    }).detach();
}

void TThread::Suspend()
{
    std::lock_guard guard(FLock);
    FSuspendCount.fetch_add(1);
}

void TThread::Resume()
{
    {
        std::lock_guard guard(FLock);
        // A Resume without a Suspend leaves the count at 0; at -1, HoldPoint would block the
        // thread.
        if (FSuspendCount.load() > 0)
            FSuspendCount.fetch_sub(1);
    }
    FReleased.notify_all();
}

bool TThread::Held() const
{
    return FSuspendCount.load() > 0;
}

void TThread::Hold()
{
    std::unique_lock guard(FLock);
    FReleased.wait(guard, [this] { return FSuspendCount == 0; });
}
