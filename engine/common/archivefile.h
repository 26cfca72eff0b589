// archivefile.h - opening an archive for reading, refusing what is not a plain file.
#pragma once

#include "uniquefd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kitezip {

struct ArchiveFile {
    UniqueFd fd;
    struct stat status {};
    // A split archive's volumes: the ones before the last, which fd holds, and
    // where each volume starts in the archive they make together.
    std::vector<UniqueFd> volumes;
    std::vector<uint64_t> diskStarts;
    uint64_t joinedSize = 0;
    std::unique_ptr<JoinedReads> joined; // last: it goes before the descriptors it reads
    uint64_t size() const { return joined ? joinedSize : static_cast<uint64_t>(status.st_size); }
};

// Opens path read-only. Throws KZ_E_NO_ARCHIVE for an empty path or a missing
// file, KZ_E_OPEN for a directory, a device, a pipe or a file it may not read.
// A pipe or a device is never read from, so it cannot make the engine wait.
ArchiveFile openArchive(const std::string &path);

// The path of the file open as fd, with no link in it, as the kernel knows it (path,
// which names it, when the kernel cannot say); empty when neither tells.
std::string realPathOf(int fd, const std::string &path);

// The file a test reads for path: for a volume of a split archive (NAME.z01,
// NAME.z02, ...) the set's last volume NAME.zip, else path. Throws KZ_E_OPEN
// for a volume whose NAME.zip is missing.
std::string lastVolume(const std::string &path);

// Opens a split archive of disks volumes from its last one, NAME.zip
// (zip -s writes NAME.z01, NAME.z02, ..., NAME.zip): reads through the returned
// file's fd then read the volumes in order as one file. Throws KZ_E_OPEN
// naming a volume that is missing or cannot be read.
ArchiveFile openSplitArchive(const std::string &lastPath, uint32_t disks);

} // namespace kitezip
