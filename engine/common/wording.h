// wording.h - turns result codes into the engine's messages.
#pragma once

#include "kitezip.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kitezip {

// How a result is shown: which MsgID and which box.
struct MessageKind {
    uint16_t msgId;
    uint16_t mbType;
};

MessageKind messageKind(kz_result code);

// The full text of the message for code about archive, with detail (a phrase
// without a final full stop, may be empty) where the code takes one. Every text
// starts with "Kitezip " so that a host may cut the engine's name.
std::string wordMessage(kz_result code, std::string_view archive, std::string_view detail);

// The text of an informational message: "Kitezip info: " + sentence.
std::string wordInfo(std::string_view sentence);
// The text of a warning that goes with no result code of its own: "Kitezip warning: " + sentence.
std::string wordWarning(std::string_view sentence);

// A name or path quoted for a message, shortened in the middle when longer than
// maxBytes so that a message always has room for its sentence.
std::string quoted(std::string_view name, size_t maxBytes = 512);

} // namespace kitezip
