// actionguard.h - the one place where an action's failures become result codes.
#pragma once

#include "kitezip.h"
#include "messenger.h"

#include <functional>
#include <string>

namespace kitezip {

// Runs action and returns its result. An EngineError is reported to the host
// (a cancel silently) and its code returned; running out of memory gives
// KZ_E_MEMORY, anything else KZ_E_INTERNAL. Nothing escapes.
int guardAction(Messenger &messenger, const std::string &archive, const std::function<kz_result()> &action);

// Runs a whole entry call: no exception crosses the C boundary.
int guardEntry(const std::function<int()> &entry) noexcept;

} // namespace kitezip
