/*
 * Runs jobs on the calling thread until a cancel is pending or readNextJob returns false, then
 * closes the directive, stores Finished and calls the notifier, in that order.
 */
#include "jobloop.h"

#include "messagebox.h"
#include "progressstate.h"
#include "tthread.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::function<void()> finishedNotifier;
}

void SetFinishedNotifier(std::function<void()> notifier)
{
    finishedNotifier = std::move(notifier);
}

std::string FatalDirectiveText(const EInOutError &error)
{
    return std::string("The directive file could not be read: ") + error.what() + ".";
}

void RunJobLoop(TDirectiveFile &directive, const std::string &caption, const std::function<bool()> &readNextJob,
                const std::function<void()> &runJob)
{
    try {
        for (;;) {
            TThread::HoldPoint();  // a job boundary: Pause takes effect here too
            // Tested after the hold, so a cancel made during a pause stops the loop before another
            // line is read.
            if (CancelRequested.load() || !readNextJob())
                break;
            runJob();
        }
        directive.Close();
    } catch (const EInOutError &error) {
        ShowMessageBox(caption, FatalDirectiveText(error), TMsgIcon::Error);
        // _Exit flushes no stdio buffers.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    Finished.store(true, std::memory_order_release);
    if (finishedNotifier)
        finishedNotifier();
}
