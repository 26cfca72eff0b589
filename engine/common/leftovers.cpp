#include "leftovers.h"

#include "textfit.h"
#include "uniquefd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kitezip {

namespace {

constexpr const char *kTemporaryMark = ".kztmp-";
constexpr size_t kRandomLen = 6;

} // namespace

std::string temporaryPrefix(const std::string &baseName)
{
    // Kept within the longest name a folder takes, with the mark and its random part.
    const size_t room = 255 - 1 - std::char_traits<char>::length(kTemporaryMark) - kRandomLen;
    return "." + std::string(utf8Prefix(baseName, room)) + kTemporaryMark;
}

std::vector<std::string> findLeftovers(int dirFd, const std::string &baseName)
{
    std::vector<std::string> found;
    const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return found;
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return found;
    }
    const std::string prefix = temporaryPrefix(baseName);
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kRandomLen || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const UniqueFd file(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Shared is enough to tell: a running delete holds it exclusive.
        if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0)
            found.push_back(name);
    }
    ::closedir(dir);
    return found;
}

} // namespace kitezip
