// entryname.h - an entry's name as its writer meant it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kitezip {

// The name of an entry in UTF-8, read the way the format and the writers in use
// call for: the stored bytes when flag bit 11 says they are UTF-8; else the name
// of an Info-ZIP Unicode Path field (0x7075) whose CRC matches the stored bytes;
// else the stored bytes when they are valid UTF-8 (as Linux and macOS writers
// store them without the flag); else the stored bytes read as code page 437, the
// code page of DOS and of Windows' own zip writer.
//
// Returns stored itself, a view into extra (the field's name), or converted,
// which then holds the code page 437 reading; converted is left empty otherwise.
std::string_view nameAsMeant(std::string_view stored, uint16_t flags, const uint8_t *extra, size_t extraLen,
                             std::string &converted);

} // namespace kitezip
