// archivefile.h - opening an archive for reading, refusing what is not a plain file.
#pragma once

#include "uniquefd.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace kitezip {

struct ArchiveFile {
    UniqueFd fd;
    struct stat status {};
    uint64_t size() const { return static_cast<uint64_t>(status.st_size); }
};

// Opens path read-only. Throws KZ_E_NO_ARCHIVE for an empty path or a missing
// file, KZ_E_OPEN for a directory, a device, a pipe or a file it may not read.
// A pipe or a device is never read from, so it cannot make the engine wait.
ArchiveFile openArchive(const std::string &path);

} // namespace kitezip
