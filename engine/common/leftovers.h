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
std::vector<std::string> findLeftovers(int dirFd, const std::string &baseName);

// What a reader of the archive at realPath finds beside it: the temporary files that
// no running delete holds, and whether its journal may be there (false only when the
// folder's names, read while the folder was as it is now, lack it). A test of many
// archives in one folder reads the folder once, not once an archive.
struct BesideArchive {
    std::vector<std::string> leftovers;
    bool journalMayExist = true;
};
BesideArchive lookBeside(const std::string &realPath);

} // namespace kitezip
