// driver.cpp - runs one engine action from the command line and prints every callback.
//
//   engine_driver LIBDIR zip ARCHIVE ITEMLIST [options]
//   engine_driver LIBDIR unzip ARCHIVE [options]
//
// Options: --action N, --quiet, --no-test-flag, --pattern TEXT (lpszFileSpec; "-" for null), --no-minorcancel,
// --cancel-major N / --cancel-minor N (answer cancel at the Nth call, 1-based),
// --host-name TEXT, --cbsize N, --null-record, --rmdir-at-minor N DIR (remove
// every file in DIR and DIR itself at the Nth minor call), --quick-exit-at-minor N
// (the action runs on a second thread; at its Nth minor call the main thread
// ends the process with quick_exit(0) while the worker waits in the callback),
// --hold-at-minor N (the Nth minor call never returns, for a test to kill the process),
// --hold-after-move N (the Nth major call after a delete began to move bytes in place
// never returns), --cancel-after-move (every major call after that answers cancel),
// --quick-exit-after-move N (held there, and the main thread calls quick_exit),
// --parallel N (N threads at once, thread i on ARCHIVE.i, each with its own
// record; callbacks print nothing and each thread prints "result I CODE").
//
// Output, one line each: "major P ITEM", "minor P ITEM", "state P1 P2", "message ID MB P1 TITLE<TAB>TEXT"
// (line breaks in TEXT as "\n"), "overrun" when a buffer lost its zero, "result CODE".
#include "kitezip.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    long long action = -1; // -1: the side's own action
    bool quiet = false;
    bool testFlag = true;
    bool minorCancel = true;
    const char *pattern = "*.*";
    long cancelMajor = 0;
    long cancelMinor = 0;
    const char *hostName = nullptr;
    long cbSize = -1;
    bool nullRecord = false;
    long rmdirAtMinor = 0;
    const char *rmdirPath = nullptr;
    long quickExitAtMinor = 0;
    long holdAtMinor = 0;
    long parallel = 0;
    long holdAfterMove = 0;   // the Nth major call after a move in place began never returns
    bool cancelAfterMove = false; // every major call after a move in place began answers cancel
    long quickExitAfterMove = 0;  // at the Nth, the main thread ends the process as a closed window does
};

Options opts;
std::atomic<long> majorCalls{0};
std::atomic<long> minorCalls{0};
std::atomic<long> majorsAfterMove{-1}; // -1: no move in place has begun
std::atomic<bool> workerWaiting{false};

void removeDirectory(const char *path)
{
    if (DIR *d = opendir(path)) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((std::string(path) + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(path);
}

int32_t onMajor(void *, const char *item, int32_t percent)
{
    if (opts.parallel)
        return 0;
    std::printf("major %d %s\n", percent, item ? item : "(null)");
    if (majorsAfterMove >= 0) {
        const long n = ++majorsAfterMove;
        if (n == opts.holdAfterMove || n == opts.quickExitAfterMove) {
            std::fflush(stdout);
            workerWaiting = true;
            for (;;)
                pause(); // held until the test kills the process part-way through the move
        }
        if (opts.cancelAfterMove)
            return -1;
    }
    return ++majorCalls == opts.cancelMajor ? -1 : 0;
}

int32_t onMinor(void *, const char *item, int32_t percent)
{
    if (opts.parallel)
        return 0;
    std::printf("minor %d %s\n", percent, item ? item : "(null)");
    const long n = ++minorCalls;
    if (n == opts.rmdirAtMinor)
        removeDirectory(opts.rmdirPath);
    if (n == opts.quickExitAtMinor || n == opts.holdAtMinor) {
        std::fflush(stdout);
        workerWaiting = true;
        for (;;)
            pause(); // held here, as a paused worker would be, until the process ends
    }
    return n == opts.cancelMinor ? -1 : 0;
}

void printEscaped(const char *text)
{
    for (const char *p = text; *p; ++p) {
        if (*p == '\n')
            std::fputs("\\n", stdout);
        else
            std::fputc(*p, stdout);
    }
}

int32_t onMessage(void *, uint16_t id, uint16_t mb, int32_t p1, int32_t p2, char *text, char *title)
{
    if (opts.parallel)
        return 0;
    if (id == KZ_MSGID_STATE) {
        if (p1 == KZ_STATE_MOVING_IN_PLACE)
            majorsAfterMove = 0;
        std::printf("state %d %d\n", p1, p2);
        return 0;
    }
    if (id == KZ_MSGID_QUESTION) {
        std::printf("question %d\n", p1);
        if (p1 == KZ_ASK_HOST_NAME && opts.hostName) {
            std::snprintf(text, KZ_MSG_TEXT_SIZE, "%s", opts.hostName);
            return 1;
        }
        return 0;
    }
    if (std::memchr(text, 0, KZ_MSG_TEXT_SIZE) == nullptr || std::memchr(title, 0, KZ_MSG_TITLE_SIZE) == nullptr)
        std::printf("overrun\n");
    std::printf("message %u %u %d ", id, mb, p1);
    printEscaped(title);
    std::fputc('\t', stdout);
    printEscaped(text);
    std::fputc('\n', stdout);
    return 0;
}

long number(const char *text) { return std::strtol(text, nullptr, 10); }

int runZip(void *lib, const char *archive, const char *items)
{
    auto entry = reinterpret_cast<kz_zip_entry_fn>(dlsym(lib, KZ_ZIP_ENTRY));
    if (!entry)
        return 100;
    kz_zip_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cbSize = opts.cbSize >= 0 ? static_cast<uint32_t>(opts.cbSize) : sizeof cmd;
    cmd.action = opts.action >= 0 ? static_cast<uint32_t>(opts.action) : KZ_ZIP_ACTION_DELETE;
    cmd.zipFormats = opts.quiet ? KZ_QUIET_FLAG : 0;
    cmd.zipSubOptions = (opts.minorCancel ? KZ_ZSO_MINORCANCEL : 0) | KZ_ZSO_SKIPLOCKEDFILES;
    cmd.options = KZ_GROW_EXISTING_FLAG | KZ_INCLUDE_SYS_HIDDEN_FLAG;
    cmd.compFactor = 5;
    cmd.lpszZipFile = archive;
    cmd.lpszItemList = items;
    cmd.majorCallback = onMajor;
    cmd.minorCallback = onMinor;
    cmd.messageCallback = onMessage;
    return entry(opts.nullRecord ? nullptr : &cmd);
}

int runUnzip(void *lib, const char *archive)
{
    auto entry = reinterpret_cast<kz_unzip_entry_fn>(dlsym(lib, KZ_UNZIP_ENTRY));
    if (!entry)
        return 100;
    kz_unzip_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cbSize = opts.cbSize >= 0 ? static_cast<uint32_t>(opts.cbSize) : sizeof cmd;
    cmd.action = opts.action >= 0 ? static_cast<uint32_t>(opts.action) : KZ_UNZIP_ACTION_EXTRACT;
    cmd.options = (opts.quiet ? KZ_QUIET_FLAG : 0) | (opts.testFlag ? KZ_TEST_FLAG : 0) | KZ_RECURSE_FLAG;
    cmd.unzipSubOptions = opts.minorCancel ? KZ_USO_MINORCANCEL : 0;
    cmd.lpszZipFile = archive;
    cmd.lpszFileSpec = opts.pattern;
    cmd.majorCallback = onMajor;
    cmd.minorCallback = onMinor;
    cmd.messageCallback = onMessage;
    return entry(opts.nullRecord ? nullptr : &cmd);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 100;
    const std::string side = argv[2];
    const char *archive = argv[3];
    const char *items = "";
    int next = 4;
    if (side == "zip") {
        if (argc < 5)
            return 100;
        items = argv[4];
        next = 5;
    }
    for (int i = next; i < argc; ++i) {
        const std::string o = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (o == "--action") opts.action = std::strtoll(value, nullptr, 10), ++i;
        else if (o == "--quiet") opts.quiet = true;
        else if (o == "--no-test-flag") opts.testFlag = false;
        else if (o == "--no-minorcancel") opts.minorCancel = false;
        else if (o == "--pattern") opts.pattern = value[0] == '-' && value[1] == 0 ? nullptr : value, ++i;
        else if (o == "--cancel-major") opts.cancelMajor = number(value), ++i;
        else if (o == "--cancel-minor") opts.cancelMinor = number(value), ++i;
        else if (o == "--host-name") opts.hostName = value, ++i;
        else if (o == "--cbsize") opts.cbSize = number(value), ++i;
        else if (o == "--null-record") opts.nullRecord = true;
        else if (o == "--rmdir-at-minor") opts.rmdirAtMinor = number(value), opts.rmdirPath = argv[i + 2], i += 2;
        else if (o == "--quick-exit-at-minor") opts.quickExitAtMinor = number(value), ++i;
        else if (o == "--hold-at-minor") opts.holdAtMinor = number(value), ++i;
        else if (o == "--parallel") opts.parallel = number(value), ++i;
        else if (o == "--hold-after-move") opts.holdAfterMove = number(value), ++i;
        else if (o == "--cancel-after-move") opts.cancelAfterMove = true;
        else if (o == "--quick-exit-after-move") opts.quickExitAfterMove = number(value), ++i;
        else return 100;
    }
    // A test that kills the driver reads its lines as they come; others want speed.
    const bool lines = opts.holdAtMinor || opts.holdAfterMove;
    std::setvbuf(stdout, nullptr, lines ? _IOLBF : _IOFBF, lines ? 0 : 1 << 16);
    const std::string lib = std::string(argv[1]) + (side == "zip" ? "/libkzip.so" : "/libkunzip.so");
    void *handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 100;
    }
    auto run = [&] { return side == "zip" ? runZip(handle, archive, items) : runUnzip(handle, archive); };
    if (opts.parallel > 0) {
        std::vector<std::string> paths;
        for (long i = 0; i < opts.parallel; ++i)
            paths.push_back(std::string(archive) + "." + std::to_string(i));
        std::vector<int> results(paths.size(), -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < paths.size(); ++i)
            threads.emplace_back([&, i] {
                results[i] = side == "zip" ? runZip(handle, paths[i].c_str(), items)
                                           : runUnzip(handle, paths[i].c_str());
            });
        for (auto &t : threads)
            t.join();
        for (size_t i = 0; i < results.size(); ++i)
            std::printf("result %zu %d\n", i, results[i]);
        return 0;
    }
    if (opts.quickExitAtMinor > 0 || opts.quickExitAfterMove > 0) {
        std::thread worker([&] { std::printf("result %d\n", run()); });
        while (!workerWaiting)
            usleep(1000);
        // As the tools do when the window closes mid-job: end from the main thread.
        std::quick_exit(0);
    }
    const int result = run();
    std::printf("result %d\n", result);
    dlclose(handle);
    return 0;
}
