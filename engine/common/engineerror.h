// engineerror.h - the one way a failure travels inside the engine.
#pragma once

#include "kitezip.h"

#include <stdexcept>
#include <string>

namespace kitezip {

// Thrown wherever an action cannot go on; the entry catches it, and one function
// (wordMessage) turns its code and detail into the text the host sees.
class EngineError : public std::runtime_error {
public:
    EngineError(kz_result code, std::string detail)
        : std::runtime_error(detail), code_(code), detail_(std::move(detail)) {}
    kz_result code() const noexcept { return code_; }
    const std::string &detail() const noexcept { return detail_; }

private:
    kz_result code_;
    std::string detail_;
};

// The system's reason for errno value err, as a short phrase.
std::string systemReason(int err);

} // namespace kitezip
