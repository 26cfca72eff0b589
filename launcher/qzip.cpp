// qzip: the launcher. It writes a directive file for one of the tools, starts the tool
// beside it with the launch token, removes the directive file whatever happens, and
// returns the tool's exit code.
//
//   qzip delete ARCHIVE ITEM... [+ ARCHIVE ITEM...]
//   qzip test ARCHIVE...
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef QZIP_LAUNCH_TOKEN
#error "QZIP_LAUNCH_TOKEN must be defined by the build"
#endif

extern char **environ;

namespace {

constexpr const char *Usage =
    "Usage: qzip delete ARCHIVE ITEM... [+ ARCHIVE ITEM...]\n"
    "       qzip test ARCHIVE...\n"
    "       qzip --help\n"
    "\n"
    "delete  deletes the named entries from each archive with qZipDelete. An item names\n"
    "        an entry exactly, or is a pattern (* any run, ? one character); an item that\n"
    "        names a directory deletes everything under it. A lone + starts the next\n"
    "        archive. An archive whose file name has no extension gets \".zip\" appended.\n"
    "test    tests each archive with qZipTest and reports the damaged ones.\n"
    "\n"
    "The tool shows a progress window (or writes its messages to standard error when\n"
    "there is no display). The exit code is the tool's: 0 when the run ended normally\n"
    "or was cancelled, 1 when it could not run.\n";

constexpr char CtrlZ = 26;

struct Job {
    const char *tool;
    std::vector<std::string> lines;
};

pid_t child = -1;
volatile sig_atomic_t stopRequested = 0;

void OnSignal(int signal)
{
    stopRequested = 1;
    if (child > 0)
        kill(child, signal);
}

bool Carriable(const std::string &text)
{
    return text.find('\r') == std::string::npos && text.find(CtrlZ) == std::string::npos;
}

// Turns the arguments into directive lines; an empty string is a usage error, other
// failures are reported here and give false.
bool BuildJob(int argc, char **argv, Job &job, std::string &error)
{
    const std::string verb = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (verb == "test") {
        if (args.empty())
            return false;
        job.tool = "qZipTest";
        job.lines = args;
    } else if (verb == "delete") {
        job.tool = "qZipDelete";
        bool archiveNext = true;
        for (const std::string &arg : args) {
            if (arg == "+") {
                if (archiveNext)
                    return false;
                job.lines.push_back("$");
                archiveNext = true;
                continue;
            }
            if (!archiveNext && arg == "$") {
                error = "an item cannot be \"$\": the directive file uses that line to end a block";
                return false;
            }
            // The engine reads its item list as quoted items with nothing escaped: a
            // quote inside an item would end it there and start others ("x\" \"*"
            // would delete everything).
            if (!archiveNext && arg.find('"') != std::string::npos) {
                error = "an item cannot contain a double quote: the engine's item list has no way to carry one";
                return false;
            }
            job.lines.push_back(arg);
            archiveNext = false;
        }
        if (job.lines.empty() || archiveNext)
            return false;
    } else {
        return false;
    }
    for (const std::string &line : job.lines)
        if (!Carriable(line)) {
            error = "a name with a carriage return or a Ctrl-Z character cannot be passed to the tool";
            return false;
        }
    return true;
}

std::string TempDirectory()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] == '/' ? dir : "/tmp";
}

bool WriteAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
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

std::string ProgramDirectory()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};  // never "." : the tool would be whatever the working directory holds
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

int RunTool(const std::string &tool, const std::string &directive)
{
    const std::string token = QZIP_LAUNCH_TOKEN;
    std::vector<char *> argv = {const_cast<char *>(tool.c_str()), const_cast<char *>(token.c_str()),
                                const_cast<char *>(directive.c_str()), nullptr};
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    pid_t pid;
    const int spawnError = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        std::fprintf(stderr, "qzip: cannot start %s: %s\n", tool.c_str(), std::strerror(spawnError));
        return 1;
    }
    child = pid;
    if (stopRequested)
        kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "qzip: lost %s: %s\n", tool.c_str(), std::strerror(errno));
            return 1;
        }
    }
    child = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    Job job;
    std::string error;
    if (argc < 3 || !BuildJob(argc, argv, job, error)) {
        if (!error.empty())
            std::fprintf(stderr, "qzip: %s\n", error.c_str());
        else
            std::fputs(Usage, stderr);
        return 2;
    }
    const std::string directive = WriteDirective(job);
    if (directive.empty())
        return 1;
    const std::string programDirectory = ProgramDirectory();
    if (programDirectory.empty()) {
        std::fprintf(stderr, "qzip: cannot find the directory it was started from\n");
        unlink(directive.c_str());
        return 1;
    }
    const int code = RunTool(programDirectory + "/" + job.tool, directive);
    unlink(directive.c_str());
    return code;
}
