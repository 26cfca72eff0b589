// tempregistry.h - every named temporary file of the process, removed when it ends.
//
// The tools end with quick_exit(0) on their main thread when the user closes the
// window mid-job, while the worker may still be inside kzip. A handler
// registered with at_quick_exit (and atexit) removes every named temporary file
// then. Creating a named file and the commit (link, rename) run under the same
// lock as the handler, so the handler sees a commit finished or not begun, and
// once it has run no new file is created and no commit begins.
#pragma once

#include <functional>
#include <string>

namespace kitezip {

class TempRegistry {
public:
    // Runs step under the lock. Returns false without running it when the
    // process is ending.
    static bool locked(const std::function<void()> &step);

    // Records dirFd/name (the caller holds the lock, inside locked()). The
    // registry keeps its own duplicate of dirFd.
    static void add(int dirFd, const std::string &name);
    // Forgets dirFd/name once the file is renamed or removed (inside locked()).
    static void remove(int dirFd, const std::string &name);
};

} // namespace kitezip
