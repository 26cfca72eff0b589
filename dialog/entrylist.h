// entrylist.h - an archive's entry names, and which of them a delete's items take out.
#pragma once

#include <string>
#include <vector>

// The entry names as the archive stores them (bytes), in its own order. Throws
// std::runtime_error with a reason when the archive cannot be read.
std::vector<std::string> ReadEntryNames(const std::string &archive);

// For each entry, whether a delete given these items removes it: the same
// rules the engine applies (exact name, "*" and "?", a directory and all under it).
std::vector<bool> EntriesTakenBy(const std::vector<std::string> &items, const std::vector<std::string> &names);
