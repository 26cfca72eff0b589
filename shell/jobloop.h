// The worker's job loop, the same in both tools: read a job, run it, and at the end
// close the directive file and set Finished as the very last act.
//
// An input/output error on the directive file is fatal here: its box is shown on the
// main thread and the process ends with exit code 1, Finished never set.
#pragma once

#include "directivefile.h"

#include <functional>
#include <string>

void RunJobLoop(TDirectiveFile &directive, const std::string &caption, const std::function<bool()> &readNextJob,
                const std::function<void()> &runJob);

// Called on the worker right after it has set Finished, so the window need not wait for
// its next tick to end. Set once, on the main thread, before the worker starts.
void SetFinishedNotifier(std::function<void()> notifier);

// The text of the fatal box for a failed directive file operation.
std::string FatalDirectiveText(const EInOutError &error);
