// leftovers.h - temporary files a crashed delete left beside an archive.
//
// A delete's new archive, while it has a name, is ".<archive name>.kztmp-XXXXXX" in
// the archive's folder, and the delete holds an exclusive flock on it from its making
// to its rename. One that nobody holds is what a crash left behind.
#pragma once

#include <string>
#include <vector>

namespace kitezip {

// The start of every temporary name of the archive baseName.
std::string temporaryPrefix(const std::string &baseName);

// The temporary files of baseName in the folder dirFd that no running delete holds.
// keepScan: the folder's names may come from an earlier call's reading of it while
// the folder is unchanged (for a reader that only names them).
std::vector<std::string> findLeftovers(int dirFd, const std::string &baseName, bool keepScan = false);

} // namespace kitezip
