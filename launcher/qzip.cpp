// qzip: the launcher. It writes a directive file for one of the tools, starts the tool
// with the launch token, removes the directive file whatever happens, and ends with an
// exit code a script can act on: the tool's own when it did not end normally, else 1
// when the tool reported a failed archive through the result channel, else 0.
//
//   qzip delete ARCHIVE ITEM... [+ ARCHIVE ITEM...]     (an ITEM @FILE reads items from FILE)
//   qzip test ARCHIVE...
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "posixprocess.h"
#include "resultchannel.h"
#include "writeall.h"

#ifndef QZIP_LAUNCH_TOKEN
#error "QZIP_LAUNCH_TOKEN must be defined by the build"
#endif
#ifndef QZIP_TOOLS_RELDIR
#error "QZIP_TOOLS_RELDIR must be defined by the build"
#endif
#ifndef QZIP_VERSION
#error "QZIP_VERSION must be defined by the build"
#endif

extern char **environ;

namespace {

constexpr const char *Usage =
    "Usage: qzip delete ARCHIVE ITEM... [+ ARCHIVE ITEM...]\n"
    "       qzip delete ARCHIVE\n"
    "       qzip test ARCHIVE...\n"
    "       qzip --help | --version\n"
    "\n"
    "delete  deletes the named entries from each archive with qZipDelete. An item names\n"
    "        an entry exactly, or is a pattern (* any run, ? one character); an item that\n"
    "        names a directory deletes everything under it. An item @FILE stands for the\n"
    "        items in FILE, one per line, taken as they stand (an entry whose name begins\n"
    "        with @ is named there). A lone + starts the next archive. An archive whose\n"
    "        file name has no extension gets \".zip\" appended. An archive alone only\n"
    "        finishes a delete of it that was interrupted while it worked in place.\n"
    "test    tests each archive with qZipTest and reports the damaged ones.\n"
    "\n"
    "The tool shows a progress window (or writes its messages to standard error when\n"
    "there is no display). Exit codes: 0 when everything was done (or the run was\n"
    "cancelled; an archive whose entries could only partly be checked, such as encrypted\n"
    "ones, counts as sound); 1 when an archive was missing, not a zip or damaged, could\n"
    "not be rewritten, an item matched nothing, or the tool could not run; 2 for a usage\n"
    "error; 128 + the signal's number when the run was interrupted (130, 143).\n";

constexpr char CtrlZ = 26;

struct Job {
    const char *tool;
    std::vector<std::string> lines;
};

pid_t child = -1;
volatile sig_atomic_t stopRequested = 0;  // the signal that asked us to stop, or 0

void OnSignal(int signal)
{
    stopRequested = signal;
    if (child > 0)
        kill(child, signal);
}

bool Carriable(const std::string &text)
{
    return text.find('\r') == std::string::npos && text.find(CtrlZ) == std::string::npos;
}

// Reads the items of an @FILE item: one per line, a line feed ends a line (a carriage
// return before it belongs to the line end), empty lines are skipped.
bool ReadListFile(const std::string &path, std::vector<std::string> &items, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the list file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // Editors on Windows start a UTF-8 file with a byte-order mark; it is no part of a name.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            items.push_back(line);
    }
    if (in.bad()) {
        error = "cannot read the list file " + path;
        return false;
    }
    return true;
}

// Checks one item and appends it to the block.
bool AddItem(const std::string &item, Job &job, std::string &error)
{
    if (item == "$") {
        error = "an item cannot be \"$\": the directive file uses that line to end a block";
        return false;
    }
    // The engine reads its item list as quoted items with nothing escaped: a quote
    // inside an item would end it there and start others ("x\" \"*" would delete
    // everything).
    if (item.find('"') != std::string::npos) {
        error = "an item cannot contain a double quote: the engine's item list has no way to carry one";
        return false;
    }
    job.lines.push_back(item);
    return true;
}

// One item argument into the block: the items of an @FILE, else the item itself;
// items counts them.
bool AddItemArgument(const std::string &arg, Job &job, std::size_t &items, std::string &error)
{
    std::vector<std::string> listed;
    if (arg.size() > 1 && arg[0] == '@') {
        if (!ReadListFile(arg.substr(1), listed, error))
            return false;
    } else {
        listed.push_back(arg);
    }
    for (const std::string &item : listed)
        if (!AddItem(item, job, error))
            return false;
    items += listed.size();
    return true;
}

// An empty variable in a script: the tool would make "./.zip" of it.
int EmptyArchive(std::string &error)
{
    error = "an archive name is empty; nothing was done";
    return 2;
}

// qzip test ARCHIVE...: each archive one line.
int BuildTestJob(const std::vector<std::string> &args, Job &job, std::string &error)
{
    if (args.empty())
        return 2;
    for (const std::string &arg : args)
        if (arg.empty())
            return EmptyArchive(error);
    job.tool = "qZipTest";
    job.lines = args;
    return 0;
}

// qzip delete ARCHIVE ITEM... [+ ARCHIVE ITEM...]: per archive a block of its line, its
// items (those of an @FILE read in) and "$" between blocks.
int BuildDeleteJob(const std::vector<std::string> &args, Job &job, std::string &error)
{
    job.tool = "qZipDelete";
    if (args.empty())
        return 2;
    // An archive alone: a block without items, which finishes an interrupted delete only.
    if (args.size() == 1 && args[0] != "+") {
        if (args[0].empty())
            return EmptyArchive(error);
        job.lines.push_back(args[0]);
        return 0;
    }
    std::string archive;    // the archive of the block being read; empty before one
    std::size_t items = 0;  // items of that block so far
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (archive.empty()) {
            if (arg == "+")
                return 2;
            if (arg.empty())
                return EmptyArchive(error);
            archive = arg;
            items = 0;
            job.lines.push_back(arg);
            continue;
        }
        if (arg == "+") {
            if (items == 0) {
                error = "no items to delete from " + archive;
                return 2;
            }
            if (i + 1 == args.size()) {
                error = "\"+\" after the items of " + archive + " names no further archive";
                return 2;
            }
            job.lines.push_back("$");
            archive.clear();
            continue;
        }
        if (!AddItemArgument(arg, job, items, error))
            return 2;
    }
    if (items == 0) {
        error = "no items to delete from " + archive;
        return 2;
    }
    return 0;
}

// Turns the arguments into directive lines. Returns 0, or the exit code after the
// failure was put into error (an empty error with 2 means: show the usage).
int BuildJob(int argc, char **argv, Job &job, std::string &error)
{
    const std::string verb = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    int code = 2;
    if (verb == "test")
        code = BuildTestJob(args, job, error);
    else if (verb == "delete")
        code = BuildDeleteJob(args, job, error);
    if (code != 0)
        return code;
    for (const std::string &line : job.lines)
        if (!Carriable(line)) {
            error = "a name with a carriage return or a Ctrl-Z character cannot be passed to the tool";
            return 2;
        }
    return 0;
}

std::string TempDirectory()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] == '/' ? dir : "/tmp";
}

// Writes the directive file (mode 0600, locked while it is written); returns its path
// or an empty string after reporting the failure.
std::string WriteDirective(const Job &job)
{
    std::string path = TempDirectory() + "/qzip-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "qzip: cannot create the directive file in %s: %s\n", TempDirectory().c_str(),
                     std::strerror(errno));
        return {};
    }
    path = name.data();
    std::string text;
    for (const std::string &line : job.lines)
        text += line + "\r\n";
    const bool ok = flock(fd, LOCK_EX) == 0 && WriteAll(fd, text) && flock(fd, LOCK_UN) == 0;
    const int error = errno;
    if (close(fd) != 0 || !ok) {
        std::fprintf(stderr, "qzip: cannot write the directive file %s: %s\n", path.c_str(), std::strerror(error));
        unlink(path.c_str());
        return {};
    }
    return path;
}

bool IsProgram(const std::string &path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The tool beside the launcher (the build tree), else in the program folder of an
// installation, which lies at a fixed place relative to the launcher's own folder.
// Paths are bytes; never PATH, never the working directory.
std::string FindTool(const std::string &programDirectory, const char *tool)
{
    const std::string beside = programDirectory + "/" + tool;
    if (IsProgram(beside))
        return beside;
    const std::string installed = programDirectory + "/" + QZIP_TOOLS_RELDIR + "/" + tool;
    if (IsProgram(installed))
        return installed;
    std::fprintf(stderr, "qzip: cannot find %s beside qzip or in %s/%s\n", tool, programDirectory.c_str(),
                 QZIP_TOOLS_RELDIR);
    return {};
}

// The tool's environment: ours, with the result channel named by us alone.
std::vector<std::string> ToolEnvironment(int channel)
{
    const std::string prefix = std::string(ResultChannelVariable) + "=";
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            env.emplace_back(*entry);
    env.push_back(prefix + std::to_string(channel));
    return env;
}

// What the result channel said: failure lines, and the outcome line of each archive the
// tool got through.
struct Results {
    std::size_t failures = 0;
    std::size_t sound = 0, damaged = 0, partial = 0, unreadable = 0;  // a test's archives
    std::size_t rewritten = 0;                                        // a delete's, with entries out
    unsigned long long deleted = 0;                                   // entries deleted in all
    bool any = false;                                                 // any outcome at all
};

void CountLine(const std::string &line, Results &results)
{
    const std::size_t mark = std::strlen(OutcomeMark);
    if (line.compare(0, mark, OutcomeMark) != 0) {
        ++results.failures;
        return;
    }
    const std::size_t blank = line.find(' ', mark);
    const std::string word = line.substr(mark, blank == std::string::npos ? std::string::npos : blank - mark);
    const unsigned long long count =
        blank == std::string::npos ? 0 : std::strtoull(line.c_str() + blank + 1, nullptr, 10);
    results.any = true;
    if (word == "sound")
        ++results.sound;
    else if (word == "damaged")
        ++results.damaged;
    else if (word == "partial")
        ++results.partial;
    else if (word == "unreadable")
        ++results.unreadable;
    else if (word == "deleted" && count > 0) {
        ++results.rewritten;
        results.deleted += count;
    }
}

// Reads the result channel to its end (the tool's exit closes it).
Results ReadResults(int fd)
{
    Results results;
    std::string line;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            CountLine(line, results);
            line.clear();
        }
    }
    return results;
}

std::string Counted(unsigned long long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The last word on a terminal: what the tool got through, in one line.
std::string SummaryLine(const char *tool, const Results &results)
{
    if (std::strcmp(tool, "qZipTest") == 0) {
        const std::size_t tested = results.sound + results.damaged + results.partial + results.unreadable;
        std::string line = Counted(tested, "archive", "archives") + " tested";
        const char *separator = ": ";
        for (const auto &[n, word] : {std::pair{results.sound, "sound"}, std::pair{results.damaged, "damaged"},
                                      std::pair{results.partial, "partly checked"},
                                      std::pair{results.unreadable, "unreadable"}}) {
            if (n == 0)
                continue;
            line += separator + std::to_string(n) + " " + word;
            separator = ", ";
        }
        return line;
    }
    std::string line = results.deleted == 0 ? std::string("no entries deleted")
                                            : Counted(results.deleted, "entry", "entries") + " deleted from " +
                                                  Counted(results.rewritten, "archive", "archives");
    if (results.failures > 0)
        line += "; " + Counted(results.failures, "archive", "archives") + " failed";
    return line;
}

int RunTool(const std::string &tool, const std::string &directive)
{
    const std::string token = QZIP_LAUNCH_TOKEN;
    std::vector<char *> argv = {const_cast<char *>(tool.c_str()), const_cast<char *>(token.c_str()),
                                const_cast<char *>(directive.c_str()), nullptr};
    CatchSignals(OnSignal, {SIGINT, SIGTERM, SIGHUP});

    // Only the write end goes to the tool; the read end stays here.
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0 || fcntl(channel[1], F_SETFD, 0) != 0) {
        std::fprintf(stderr, "qzip: cannot open the result channel: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<std::string> env = ToolEnvironment(channel[1]);
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid;
    const int spawnError = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), envp.data());
    close(channel[1]);
    if (spawnError != 0) {
        close(channel[0]);
        std::fprintf(stderr, "qzip: cannot start %s: %s\n", tool.c_str(), std::strerror(spawnError));
        return 1;
    }
    child = pid;
    if (stopRequested)
        kill(pid, stopRequested);  // it came before the tool existed: pass it on now
    const Results results = ReadResults(channel[0]);
    const std::size_t failures = results.failures;
    close(channel[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "qzip: lost %s: %s\n", tool.c_str(), std::strerror(errno));
            return 1;
        }
    }
    child = -1;
    if (WIFSIGNALED(status)) {
        // Only an INT or TERM that we passed on is an interrupted run; any other signal
        // (an abort, a crash, a kill) means the tool could not do its work.
        const int signal = WTERMSIG(status);
        if (signal == stopRequested && (signal == SIGINT || signal == SIGTERM))
            return 128 + signal;
        const char *abbrev = sigabbrev_np(signal);
        const std::string name = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
        std::fprintf(stderr, "qzip: %s ended abnormally: killed by %s (%s)\n", tool.substr(tool.rfind('/') + 1).c_str(),
                     name.c_str(), strsignal(signal));
        return 1;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0)
        return code;
    // Only a person at a terminal reads it; a script's standard error gets nothing new,
    // and a background job says nothing, as a write there could stop it.
    if (results.any && isatty(STDERR_FILENO) && tcgetpgrp(STDERR_FILENO) == getpgrp())
        std::fprintf(stderr, "%s\n", SummaryLine(tool.substr(tool.rfind('/') + 1).c_str(), results).c_str());
    return failures > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qzip %s\n", QZIP_VERSION);
        return 0;
    }
    Job job;
    std::string error;
    const int usage = argc < 2 ? 2 : BuildJob(argc, argv, job, error);
    if (usage != 0) {
        if (!error.empty())
            std::fprintf(stderr, "qzip: %s\n", error.c_str());
        else
            std::fputs(Usage, stderr);
        return usage;
    }
    const std::string programDirectory = ProgramDirectory();
    if (programDirectory.empty()) {
        std::fprintf(stderr, "qzip: cannot find the directory it was started from\n");
        return 1;
    }
    const std::string tool = FindTool(programDirectory, job.tool);
    if (tool.empty())
        return 1;
    const std::string directive = WriteDirective(job);
    if (directive.empty())
        return 1;
    const int code = RunTool(tool, directive);
    unlink(directive.c_str());
    return code;
}
