// kzbench - runs one engine action on one or more archives, for the benchmark.
//
//   kzbench test ARCHIVE...         unzip action 8, test, quiet, every entry
//   kzbench delete ARCHIVE ITEM...  zip action 2, quiet
//
// The engine is bound the way the tools bind it: dlopen by the absolute path of
// the library beside this program, never through the search path. The records
// carry the tools' own settings, so the engine does the work it does for them. Nothing is
// printed unless the engine sends a message. The exit code is the engine's result
// (for several archives, the first that is not KZ_OK); the driver's own failures
// use codes above the engine's list.
#include "kitezip.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 64;        // bad command line
constexpr int kExitUnavailable = 69;  // the engine library or its entry is missing

struct LibraryCloser {
    void operator()(void *handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

std::string programDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// Loads NAME from beside the program and looks up ENTRY; reports and returns
// null when either is missing.
void *bindEntry(Library &library, const char *name, const char *entry)
{
    const std::string dir = programDirectory();
    if (dir.empty()) {
        std::fprintf(stderr, "kzbench: cannot find its own directory\n");
        return nullptr;
    }
    const std::string path = dir + "/" + name;
    library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        std::fprintf(stderr, "kzbench: could not load %s: %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    void *fn = dlsym(library.get(), entry);
    if (!fn)
        std::fprintf(stderr, "kzbench: could not load %s function from %s\n", entry, path.c_str());
    return fn;
}

// Progress is taken and ignored, as a host that never cancels would; the engine
// still does all the work of reporting it, so the cost is part of the measure.
int32_t onStatus(void *, const char *, int32_t)
{
    return 0;
}

int32_t onMessage(void *, uint16_t msgId, uint16_t, int32_t p1, int32_t, char *text, char *title)
{
    if (msgId == KZ_MSGID_QUESTION) {
        if (p1 != KZ_ASK_HOST_NAME)
            return 0;
        std::snprintf(text, KZ_MSG_TEXT_SIZE, "kzbench");
        return 1;
    }
    std::fprintf(stderr, "%s: %s\n", title, text);
    return 0;
}

int32_t onRename(void *, char *)
{
    return 0;
}

template <typename Cmd>
void setCallbacks(Cmd &cmd)
{
    cmd.majorCallback = onStatus;
    cmd.minorCallback = onStatus;
    cmd.messageCallback = onMessage;
    cmd.renameCallback = onRename;
}

int testArchives(const std::vector<const char *> &archives)
{
    Library library;
    auto entry = reinterpret_cast<kz_unzip_entry_fn>(bindEntry(library, "libkunzip.so", KZ_UNZIP_ENTRY));
    if (!entry)
        return kExitUnavailable;
    int first = KZ_OK;
    for (const char *archive : archives) {
        kz_unzip_cmd cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.cbSize = sizeof cmd;
        cmd.action = KZ_UNZIP_ACTION_EXTRACT;
        cmd.options = KZ_TEST_FLAG | KZ_QUIET_FLAG | KZ_RECURSE_FLAG;
        cmd.unzipSubOptions = KZ_USO_MINORCANCEL;
        cmd.lpszZipFile = archive;
        cmd.lpszFileSpec = "*.*";
        setCallbacks(cmd);
        const int result = entry(&cmd);
        if (first == KZ_OK)
            first = result;
    }
    return first;
}

// The engine's item list: each item in double quotes, separated by blanks, so
// that names with blanks stay whole.
std::string itemList(const std::vector<const char *> &items)
{
    std::string list;
    for (const char *item : items) {
        if (!list.empty())
            list += ' ';
        list += '"';
        list += item;
        list += '"';
    }
    return list;
}

int deleteItems(const char *archive, const std::vector<const char *> &items)
{
    Library library;
    auto entry = reinterpret_cast<kz_zip_entry_fn>(bindEntry(library, "libkzip.so", KZ_ZIP_ENTRY));
    if (!entry)
        return kExitUnavailable;
    const std::string list = itemList(items);
    kz_zip_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cbSize = sizeof cmd;
    cmd.action = KZ_ZIP_ACTION_DELETE;
    cmd.zipFormats = KZ_QUIET_FLAG;
    cmd.zipSubOptions = KZ_ZSO_MINORCANCEL | KZ_ZSO_SKIPLOCKEDFILES;
    cmd.options = KZ_GROW_EXISTING_FLAG | KZ_INCLUDE_SYS_HIDDEN_FLAG;
    cmd.compFactor = 5;
    cmd.lpszZipFile = archive;
    cmd.lpszItemList = list.c_str();
    setCallbacks(cmd);
    return entry(&cmd);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: kzbench test ARCHIVE...\n"
                 "       kzbench delete ARCHIVE ITEM...\n");
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string action = argv[1];
    if (action == "test")
        return testArchives(std::vector<const char *>(argv + 2, argv + argc));
    if (action == "delete" && argc >= 4)
        return deleteItems(argv[2], std::vector<const char *>(argv + 3, argv + argc));
    return usage();
}
