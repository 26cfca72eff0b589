// repeatednames.h - the names that more than one entry of an archive holds.
#pragma once

#include "centralrecord.h"

#include <string>
#include <vector>

namespace kitezip {

// The names held by more than one of entries, each once (as shown), in their
// order. Some writers (Python's zipfile among them) add a second entry of a name
// instead of replacing the first; readers take the archive as it stands, and a
// test names them as a remark. Fast at a million entries: no allocation per name.
std::vector<std::string> repeatedNames(const std::vector<CentralRecord> &entries);

} // namespace kitezip
