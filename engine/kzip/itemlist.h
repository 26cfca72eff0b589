// itemlist.h - which entries a delete takes out.
#pragma once

#include "centraldirectory.h"

#include <string>
#include <string_view>
#include <vector>

namespace kitezip {

// Splits an item list: items in double quotes separated by blanks; an unquoted
// item ends at a blank. Items stay as typed ("\" included); an empty quoted
// item ("") is kept as an empty item, so that it can be reported.
std::vector<std::string> parseItemList(std::string_view list);

struct Selection {
    std::vector<bool> remove;             // remove[i]: entries[i] goes
    size_t removed = 0;                   // how many go
    std::vector<std::string> unmatched;   // the items that matched no entry, as typed
};

// Which entries the items name. An item names an entry exactly as stored, or
// with "\" read as "/"; an item with "*" or "?" is a pattern ("*" spans "/",
// "?" one character); an item naming a directory ("dir" or "dir/") takes every
// entry under it, whether or not the archive holds an entry for the directory.
// Every entry of a repeated name goes.
//
// An item that takes no entry by the stored names is tried against the names as
// their writers meant them (CentralRecord::shownName), both in Unicode's composed
// form: "café.txt" typed takes "caf\x82.txt" stored in code page 437 and a
// "café.txt" stored decomposed. An item that takes entries by their stored names
// takes only those, so names differing only in encoding or form stay apart. Cost: plain items are looked up (by hash,
// folders in sorted names), only patterns are tried against every entry.
Selection selectEntries(const std::vector<std::string> &items, const std::vector<CentralRecord> &entries);

} // namespace kitezip
