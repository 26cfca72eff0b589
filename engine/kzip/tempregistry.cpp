#include "tempregistry.h"

#include "engineerror.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kitezip {

namespace {

struct Registered {
    int dirFd;
    std::string name;
    dev_t dev;
    ino_t ino;
};

struct Registry {
    std::mutex mutex;
    std::list<Registered> files;
    bool ending = false;
};

// Never destroyed: the handler may run while static destructors of other
// libraries are going, and a worker thread may still be inside the engine.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

void removeAll()
{
    Registry &r = registry();
    // Left locked on purpose: the process is ending, and a worker that comes to
    // create or commit must wait for the end instead of starting anything.
    r.mutex.lock();
    r.ending = true;
    for (const Registered &file : r.files)
        ::unlinkat(file.dirFd, file.name.c_str(), 0);
    r.files.clear();
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::at_quick_exit(removeAll);
        std::atexit(removeAll);
    });
}

} // namespace

bool TempRegistry::locked(const std::function<void()> &step)
{
    installHandlers();
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.ending)
        return false;
    step();
    return true;
}

void TempRegistry::add(int dirFd, const std::string &name)
{
    const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        throw EngineError(KZ_E_WRITE, "keeping track of the temporary file failed: " + systemReason(errno));
    struct stat st {};
    ::fstat(own, &st);
    registry().files.push_back({own, name, st.st_dev, st.st_ino});
}

void TempRegistry::remove(int dirFd, const std::string &name)
{
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        return;
    auto &files = registry().files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->name == name && it->dev == st.st_dev && it->ino == st.st_ino) {
            ::close(it->dirFd);
            files.erase(it);
            return;
        }
    }
}

} // namespace kitezip
