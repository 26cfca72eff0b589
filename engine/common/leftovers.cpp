#include "leftovers.h"

#include "journal.h"
#include "textfit.h"
#include "uniquefd.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

constexpr std::string_view kJournalEnd = ".kzjournal";

bool isJournalName(std::string_view name)
{
    return name.size() > kJournalEnd.size() && name.substr(name.size() - kJournalEnd.size()) == kJournalEnd;
}

// The names in the folder that a delete leaves beside an archive: its temporary files
// and its journals. Reads dirFd's folder through a descriptor of its own.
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
        if (std::strstr(e->d_name, kTemporaryMark) != nullptr || isJournalName(e->d_name))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

// The temporary names of baseName among names.
std::vector<std::string> temporaryNames(const std::vector<std::string> &names, const std::string &baseName)
{
    std::vector<std::string> found;
    const std::string prefix = temporaryPrefix(baseName);
    for (const std::string &name : names)
        if (name.size() == prefix.size() + kRandomLen && name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(name);
    return found;
}

// Those of names, files in the folder dirFd, that no running delete holds.
std::vector<std::string> unheld(int dirFd, const std::vector<std::string> &names)
{
    std::vector<std::string> found;
    for (const std::string &name : names) {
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

// A test of many archives in one folder would read the whole folder once for each.
// The last folder's marked names are kept while its modification time stays; they
// are trusted only once it lies a second back, since a name made within the same
// clock tick may leave it unchanged. Nothing when the folder cannot be read.
std::optional<std::vector<std::string>> markedNamesKept(const std::string &folder)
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
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (kept.valid && kept.dev == st.st_dev && kept.ino == st.st_ino && kept.mtime.tv_sec == st.st_mtim.tv_sec &&
            kept.mtime.tv_nsec == st.st_mtim.tv_nsec)
            return kept.names;
    }
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names = markedNames(dir.get());
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && st.st_mtim.tv_sec + 1 < now.tv_sec) {
        const std::lock_guard<std::mutex> lock(mutex);
        kept = {st.st_dev, st.st_ino, st.st_mtim, names, true};
    }
    return names;
}

} // namespace

std::vector<std::string> findLeftovers(int dirFd, const std::string &baseName)
{
    return unheld(dirFd, temporaryNames(markedNames(dirFd), baseName));
}

BesideArchive lookBeside(const std::string &realPath)
{
    BesideArchive beside;
    const size_t slash = realPath.rfind('/');
    if (slash == std::string::npos)
        return beside;
    const std::string folder = slash == 0 ? "/" : realPath.substr(0, slash);
    const std::string baseName = realPath.substr(slash + 1);
    const std::optional<std::vector<std::string>> names = markedNamesKept(folder);
    if (!names)
        return beside;
    beside.journalMayExist = std::find(names->begin(), names->end(), journalName(baseName)) != names->end();
    const std::vector<std::string> temporary = temporaryNames(*names, baseName);
    if (temporary.empty())
        return beside;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        beside.leftovers = unheld(dir.get(), temporary);
    return beside;
}

} // namespace kitezip
