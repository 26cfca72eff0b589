// String helpers of the delete tool.
#pragma once

#include <string>

// The file name part of a path: the text after its last "/", "\" or ":".
std::string ExtractFileNamePart(const std::string &path);

// The file name part without its extension text: the first occurrence of the text from
// the name's last "." on is removed (for ordinary names, the extension at the end).
std::string ExtractBaseName(const std::string &path);

// True when the delete tool appends ".zip" to path: its file name part has no extension.
bool GetsZipAppended(const std::string &path);
