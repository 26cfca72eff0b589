// itemlist.h - which entries a delete takes out.
#pragma once

#include "centraldirectory.h"

#include <string>
#include <string_view>
#include <vector>

namespace kitezip {

// Splits an item list: items in double quotes separated by blanks; an unquoted
// item ends at a blank. "\" counts as "/". Empty items are dropped.
std::vector<std::string> parseItemList(std::string_view list);

struct Selection {
    std::vector<bool> remove;             // remove[i]: entries[i] goes
    size_t removed = 0;                   // how many go
    std::vector<std::string> unmatched;   // the items that matched no entry
};

// Matches every item against every entry name: exactly, as a pattern ("*"
// spans "/", "?" one character), and an item that names a directory entry
// ("dir" or "dir/") takes everything under it as well.
Selection selectEntries(const std::vector<std::string> &items, const std::vector<CentralRecord> &entries);

} // namespace kitezip
