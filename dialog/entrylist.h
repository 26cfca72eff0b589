// entrylist.h - an archive's entry names, and which of them a delete's items take out.
#pragma once

#include <string>
#include <vector>

// An entry's name as the archive stores it (bytes: what names it to a delete
// exactly) and as its writer meant it (UTF-8: what a person reads).
struct TEntryName {
    std::string Stored;
    std::string Shown;
};

// The entry names, in the archive's own order, read once no delete is moving the
// archive's bytes in place (wait: for it to end; else throws at once). Throws
// std::runtime_error with a reason when the archive cannot be read.
std::vector<TEntryName> ReadEntryNames(const std::string &archive, bool wait = true);

// For each entry, whether a delete given these items removes it: the same rules
// the engine applies (exact name, "*" and "?", a directory and all under it, then
// the names as meant).
std::vector<bool> EntriesTakenBy(const std::vector<std::string> &items, const std::vector<TEntryName> &names);
