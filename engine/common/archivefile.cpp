#include "archivefile.h"

#include "engineerror.h"
#include "textfit.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace kitezip {

std::string realPathOf(int fd, const std::string &path)
{
    // One call where realpath() makes one for each part of the path.
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    constexpr std::string_view kGone = " (deleted)";
    if (n > 0 && static_cast<size_t>(n) < sizeof link && link[0] == '/') {
        const std::string_view seen(link, static_cast<size_t>(n));
        // The kernel marks a removed file so; a name of that ending is asked the long way.
        if (seen.size() < kGone.size() || seen.substr(seen.size() - kGone.size()) != kGone)
            return std::string(seen);
    }
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string found = real;
    std::free(real);
    return found;
}

ArchiveFile openArchive(const std::string &path)
{
    if (path.empty())
        throw EngineError(KZ_E_NO_ARCHIVE, {});
    ArchiveFile file;
    // O_NONBLOCK: opening a pipe with no writer must not wait.
    file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd) {
        const int err = errno;
        if (err == ENOENT)
            throw EngineError(KZ_E_NO_ARCHIVE, {});
        if (err == ENOTDIR)
            throw EngineError(KZ_E_NO_ARCHIVE, "a part of its path is not a directory");
        throw EngineError(KZ_E_OPEN, systemReason(err));
    }
    if (::fstat(file.fd.get(), &file.status) != 0)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    if (S_ISDIR(file.status.st_mode))
        throw EngineError(KZ_E_OPEN, "it is a directory");
    if (!S_ISREG(file.status.st_mode))
        throw EngineError(KZ_E_OPEN, "it is not a regular file");
    // Reads from a plain file never block; blocking mode keeps later reads simple.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    return file;
}

namespace {

// NAME.z01 for disk 0 of a set whose last volume is NAME.zip; Info-ZIP goes on
// with three digits past .z99.
std::string volumeName(const std::string &lastPath, uint32_t disk)
{
    char ext[16];
    std::snprintf(ext, sizeof ext, ".z%02u", disk + 1);
    return lastPath.substr(0, lastPath.size() - 4) + ext;
}

bool endsWithZip(const std::string &path)
{
    if (path.size() < 4 || path[path.size() - 4] != '.')
        return false;
    const std::string ext = path.substr(path.size() - 3);
    return (ext[0] | 0x20) == 'z' && (ext[1] | 0x20) == 'i' && (ext[2] | 0x20) == 'p';
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string lastVolume(const std::string &path)
{
    // NAME.zNN: two digits or more after ".z".
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos || path.size() - dot < 4 ||
        (path[dot + 1] | 0x20) != 'z')
        return path;
    for (size_t i = dot + 2; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9')
            return path;
    const std::string last = path.substr(0, dot) + ".zip";
    struct stat st {};
    if (::stat(last.c_str(), &st) == 0)
        return last;
    // A volume whose set has no last volume: the archive cannot be read from it.
    if (errno == ENOENT && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        throw EngineError(KZ_E_OPEN, "its volume " + escapedName(baseName(last), 512) + " is missing");
    return path;
}

ArchiveFile openSplitArchive(const std::string &lastPath, uint32_t disks)
{
    if (!endsWithZip(lastPath) || disks < 2)
        throw EngineError(KZ_E_OPEN, "it is a volume of a split archive whose other volumes have no names to be found by");
    ArchiveFile file = openArchive(lastPath);
    std::vector<JoinedReads::Part> parts;
    uint64_t start = 0;
    for (uint32_t disk = 0; disk + 1 < disks; ++disk) {
        const std::string name = volumeName(lastPath, disk);
        ArchiveFile volume;
        try {
            volume = openArchive(name);
        } catch (const EngineError &e) {
            if (e.code() == KZ_E_NO_ARCHIVE)
                throw EngineError(KZ_E_OPEN, "its volume " + escapedName(baseName(name), 512) + " is missing");
            throw EngineError(KZ_E_OPEN, "its volume " + escapedName(baseName(name), 512) + " cannot be read" +
                                             (e.detail().empty() ? "" : ": " + e.detail()));
        }
        file.diskStarts.push_back(start);
        parts.push_back({volume.fd.get(), volume.size()});
        start += volume.size();
        file.volumes.push_back(std::move(volume.fd));
    }
    file.diskStarts.push_back(start);
    parts.push_back({file.fd.get(), static_cast<uint64_t>(file.status.st_size)});
    file.joinedSize = start + static_cast<uint64_t>(file.status.st_size);
    file.joined = std::make_unique<JoinedReads>(file.fd.get(), std::move(parts));
    return file;
}

} // namespace kitezip
