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
    ++FSuspendCount;
}

void TThread::Resume()
{
    {
        std::lock_guard guard(FLock);
        if (FSuspendCount > 0)
            --FSuspendCount;
    }
    FReleased.notify_all();
}

bool TThread::Held() const
{
    std::lock_guard guard(FLock);
    return FSuspendCount > 0;
}

void TThread::HoldPoint()
{
    if (currentThread)
        currentThread->Hold();
}

void TThread::Hold()
{
    std::unique_lock guard(FLock);
    FReleased.wait(guard, [this] { return FSuspendCount == 0; });
}
