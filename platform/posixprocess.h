// The process's own place and its signal handlers, free of Qt: the launcher shares
// them with the tools and the dialog.
#pragma once

#include <initializer_list>
#include <string>

// The directory of the running program file, as bytes, without a trailing "/"; empty
// when the system cannot say. Never derived from the working directory.
std::string ProgramDirectory();

// Makes handler catch each of signalNumbers, with no flags: a blocking call the signal
// interrupts fails with EINTR instead of restarting, so the caller sees it at once.
void CatchSignals(void (*handler)(int), std::initializer_list<int> signalNumbers);
