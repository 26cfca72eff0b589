// textfit.h - putting texts into fixed-size buffers without breaking a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kitezip {

// Copies text into buffer (size bytes, zero included), cut at a UTF-8 character
// boundary when it does not fit; a cut text ends in "..." when there is room.
// The buffer is always zero-terminated. size must be at least 1.
void fitText(std::string_view text, char *buffer, size_t size);

// The longest prefix of text of at most maxBytes that does not split a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// text shortened to at most maxBytes by replacing its middle with "...".
std::string shortenMiddle(std::string_view text, size_t maxBytes);

} // namespace kitezip
