// qZipDeleteDialog ARCHIVE: asks which entries to delete from ARCHIVE and runs
// qzip delete ARCHIVE ITEM...; a cancelled dialog changes nothing (exit code 1).
// qZipDeleteDialog --list [--no-wait] ARCHIVE: writes the entry names, one a line.
#include "deletedialog.h"
#include "displaychoice.h"
#include "entrylist.h"
#include "posixprocess.h"
#include "qutils.h"
#include "writeall.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef QZIP_BIN_RELDIR
#error "QZIP_BIN_RELDIR must be defined by the build"
#endif

extern char **environ;

namespace {

constexpr const char *Usage = "Usage: qZipDeleteDialog ARCHIVE\n"
                              "       qZipDeleteDialog --list [--no-wait] ARCHIVE\n";

// The desktop entry that starts the dialog, and that the window belongs to; on X the
// entry knows its windows by their class, the application name it shares with the
// delete tool.
constexpr const char *DesktopFile = "quillane-zip-delete";
constexpr const char *ApplicationName = "Quillane Zip Delete";

// Beyond this many bytes of items, they travel in a list file, not on the command line.
constexpr std::size_t MaxArgumentBytes = 64 * 1024;

pid_t child = -1;

void PassOn(int signal)
{
    if (child > 0)
        kill(child, signal);
}

// qzip beside this program (the build tree), else where an install puts it.
std::string FindLauncher()
{
    const std::string here = ProgramDirectory();
    if (here.empty())
        return {};
    for (const std::string &candidate : {here + "/qzip", here + "/" QZIP_BIN_RELDIR "/qzip"})
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

// Items that qzip would take for a list file ("@NAME"), or too many for one
// command line, go in a private list file; returns its path, or "" when not needed.
std::string ListFileFor(const std::vector<std::string> &items)
{
    std::size_t bytes = 0;
    bool atSign = false;
    for (const std::string &item : items) {
        bytes += item.size() + 1;
        atSign = atSign || item.front() == '@';
    }
    if (!atSign && bytes <= MaxArgumentBytes)
        return {};
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/qzip-items-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot create a list file: ") + std::strerror(errno));
    std::string text;
    for (const std::string &item : items)
        text += item + "\n";
    const bool ok = WriteAll(fd, text);
    const int error = errno;
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        throw std::runtime_error(std::string("cannot write a list file: ") + std::strerror(error));
    }
    return path;
}

int RunDelete(const std::string &launcher, const std::string &archive, const std::vector<std::string> &items)
{
    const std::string listFile = ListFileFor(items);
    std::vector<std::string> args = {launcher, "delete", archive};
    if (listFile.empty())
        args.insert(args.end(), items.begin(), items.end());
    else
        args.push_back("@" + listFile);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    CatchSignals(PassOn, {SIGINT, SIGTERM, SIGHUP});
    pid_t pid;
    const int spawnError = posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        std::fprintf(stderr, "qZipDeleteDialog: cannot start %s: %s\n", launcher.c_str(), std::strerror(spawnError));
        if (!listFile.empty())
            unlink(listFile.c_str());
        return 1;
    }
    child = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!listFile.empty())
        unlink(listFile.c_str());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The dialog is a question to someone at a screen: without one it cannot run at all.
int NoDisplay()
{
    std::fputs("qZipDeleteDialog: no display can be opened (DISPLAY, WAYLAND_DISPLAY), and the dialog needs one; "
               "without a display, use qzip delete ARCHIVE ITEM...\n",
               stderr);
    return 2;
}

// --list [--no-wait] ARCHIVE: the stored bytes, one name a line: what completes to an
// item that names the entry exactly. Bash completion gives --no-wait: it must not
// block the shell while a delete moves the archive's bytes in place.
int ListEntries(const char *archive, bool wait)
{
    try {
        for (const TEntryName &name : ReadEntryNames(archive, wait))
            std::printf("%s\n", name.Stored.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qZipDeleteDialog: %s: %s\n", archive, e.what());
        return 1;
    }
}

// The entries to offer, or none after a box said why there is nothing to choose from.
std::vector<TEntryName> EntriesToOffer(const std::string &archive, const QString &shownName, const QString &title)
{
    // The delete tool appends ".zip" to a file name without an extension: it
    // would work on another file than the one shown here.
    if (GetsZipAppended(archive)) {
        QMessageBox::critical(nullptr, title,
                              QObject::tr("Cannot delete entries from \"%1\": its name has no extension, so the "
                                          "delete tool would work on \"%1.zip\" instead.")
                                  .arg(shownName));
        return {};
    }
    std::vector<TEntryName> names;
    try {
        names = ReadEntryNames(archive);
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, title,
                              QObject::tr("Cannot read \"%1\": %2.").arg(shownName, QString::fromUtf8(e.what())));
        return {};
    }
    if (names.empty())
        QMessageBox::information(nullptr, title, QObject::tr("\"%1\" holds no entries.").arg(shownName));
    return names;
}

// Asks which entries of archive to delete. Returns 0 with the chosen items, else the
// exit code. The dialog's display connection is closed again on return, before the
// delete runs.
int ChooseItems(int &argc, char **argv, const std::string &archive, const std::string &launcher,
                std::vector<std::string> &items)
{
    QApplication app(argc, argv);
    if (IsHeadless())
        return NoDisplay();  // the display went away before Qt reached it
    QApplication::setApplicationName(QString::fromUtf8(ApplicationName));
    QApplication::setDesktopFileName(QString::fromUtf8(DesktopFile));
    const QString shownName = QFileInfo(QFile::decodeName(archive.c_str())).fileName();
    const QString title = QObject::tr("Delete entries");
    std::vector<TEntryName> names = EntriesToOffer(archive, shownName, title);
    if (names.empty())
        return 1;
    if (launcher.empty()) {
        QMessageBox::critical(nullptr, title, QObject::tr("Cannot find qzip."));
        return 1;
    }
    TDeleteDialog dialog(shownName, std::move(names));
    if (dialog.exec() != QDialog::Accepted)
        return 1;
    items = dialog.Items();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0)
        return ListEntries(argv[2], true);
    if (argc == 4 && std::strcmp(argv[1], "--list") == 0 && std::strcmp(argv[2], "--no-wait") == 0)
        return ListEntries(argv[3], false);
    if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] == '-')) {
        std::fputs(Usage, argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const std::string archive = argv[1];
    const std::string launcher = FindLauncher();
    ChooseQtPlatform();
    if (IsHeadless())
        return NoDisplay();
    std::vector<std::string> items;
    if (const int code = ChooseItems(argc, argv, archive, launcher, items); code != 0)
        return code;
    try {
        return RunDelete(launcher, archive, items);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qZipDeleteDialog: %s\n", e.what());
        return 1;
    }
}
