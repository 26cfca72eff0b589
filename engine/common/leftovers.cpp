#include "leftovers.h"

#include "textfit.h"
#include "uniquefd.h"

#include <cstring>

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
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

namespace {

// The names in the folder that carry the temporary mark.
std::vector<std::string> markedNames(int dirFd)
{
    std::vector<std::string> names;
    const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return names;
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return names;
    }
    while (const dirent *e = ::readdir(dir)) {
        if (std::strstr(e->d_name, kTemporaryMark) != nullptr)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

// A test of many archives in one folder would read the whole folder once for each.
// The last folder's marked names are kept while its modification time stays; it is
// trusted only once it lies a second back, since a name made within the same clock
// tick may leave it unchanged.
std::vector<std::string> markedNamesKept(int dirFd)
{
    struct Kept {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtime{};
        std::vector<std::string> names;
        bool valid = false;
    };
    static std::mutex mutex;
    static Kept kept;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        return markedNames(dirFd);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (kept.valid && kept.dev == st.st_dev && kept.ino == st.st_ino && kept.mtime.tv_sec == st.st_mtim.tv_sec &&
            kept.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return kept.names;
    }
    std::vector<std::string> names = markedNames(dirFd);
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && st.st_mtim.tv_sec + 1 < now.tv_sec) {
        const std::lock_guard<std::mutex> lock(mutex);
        kept = {st.st_dev, st.st_ino, st.st_mtim, names, true};
    }
    return names;
}

} // namespace

std::vector<std::string> findLeftovers(int dirFd, const std::string &baseName, bool keepScan)
{
    std::vector<std::string> found;
    const std::string prefix = temporaryPrefix(baseName);
    for (const std::string &name : keepScan ? markedNamesKept(dirFd) : markedNames(dirFd)) {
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
    return found;
}

} // namespace kitezip
