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
    std::lock_guard guard(lock);
    ++suspendCount;
}

void TThread::Resume()
{
    {
        std::lock_guard guard(lock);
        if (suspendCount > 0)
            --suspendCount;
    }
    released.notify_all();
}

bool TThread::Held() const
{
    std::lock_guard guard(lock);
    return suspendCount > 0;
}

void TThread::HoldPoint()
{
    if (currentThread)
        currentThread->Hold();
}

void TThread::Hold()
{
    std::unique_lock guard(lock);
    released.wait(guard, [this] { return suspendCount == 0; });
}
