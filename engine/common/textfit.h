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

// The length of the well-formed UTF-8 character at the start of text (no
// overlong forms, surrogates or code points past U+10FFFF), or 0 when there is none.
size_t utf8CharLength(std::string_view text);

// True when all of text is well-formed UTF-8.
bool validUtf8(std::string_view text);

// A name as one line of a message, readable as that name alone: control characters
// (C0, DEL, C1), the double quote and bytes that are not UTF-8 are escaped ("\n",
// "\t", "\r", "\"", "\x01", "\x82", "\u0085"), every other character is kept. Longer
// than maxBytes, its middle becomes "..."; no character or escape is split.
std::string escapedName(std::string_view name, size_t maxBytes);

} // namespace kitezip
