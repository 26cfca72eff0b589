// wildcard.h - the engine's one pattern rule for entry names.
#pragma once

#include <string_view>

namespace kitezip {

// True when name matches pattern: "*" matches any run of characters, "/"
// included, "?" exactly one byte, every other byte itself (case-sensitive).
// Runs in O(pattern * name) at worst, whatever the pattern.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// True when pattern holds "*" or "?".
bool hasWildcard(std::string_view pattern);

} // namespace kitezip
