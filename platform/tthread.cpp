#include "tthread.h"

#include <thread>

namespace {
thread_local TThread *currentThread = nullptr;
}

TThread::TThread(std::function<void()> body)
{
    std::thread([this, body = std::move(body)] {
        currentThread = this;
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
        if (FSuspendCount.load() > 0)
            FSuspendCount.fetch_sub(1);
    }
    FReleased.notify_all();
}

bool TThread::Held() const
{
    return FSuspendCount.load() > 0;
}

void TThread::HoldPoint()
{
    if (currentThread)
        currentThread->Hold();
}

void TThread::Hold()
{
    // A Suspend that lands just after this look is met at the next hold point.
    if (FSuspendCount.load() == 0)
        return;
    std::unique_lock guard(FLock);
    FReleased.wait(guard, [this] { return FSuspendCount == 0; });
}
