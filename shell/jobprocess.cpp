#include "jobprocess.h"

#include "displaychoice.h"
#include "messagebox.h"
#include "posixprocess.h"
#include "progressstate.h"
#include "resultchannel.h"
#include "terminalline.h"
#include "tjobwindow.h"

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> arguments;

// SIGTERM and SIGINT end the tool the way closing its window does, but with exit code
// 128 + the signal's number, so a caller can tell an interrupted run from a finished
// one. The handler only writes the number to a pipe; the main thread does the rest.
int signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

void EndOnSignal()
{
    unsigned char byte = 0;
    const ssize_t n = read(signalPipe[0], &byte, 1);
    EndProcess(n == 1 ? 128 + byte : 128 + SIGTERM);
}

void InstallSignalHandlers()
{
    if (pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    CatchSignals(OnSignal, {SIGTERM, SIGINT});
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { EndOnSignal(); });
}

// Without a display, on a terminal, the window's progress stands on standard error's
// last row; a few redraws a second are as many as anyone can read.
constexpr int TerminalLineInterval = 250;  // ms
std::unique_ptr<TTerminalLine> terminalLine;

void StartTerminalLine()
{
    if (!IsHeadless() || !TerminalLineWanted(STDERR_FILENO))
        return;
    terminalLine = std::make_unique<TTerminalLine>(STDERR_FILENO);
    SetHeadlessLineGuard([] { terminalLine->Clear(); });
    auto *timer = new QTimer(qApp);
    timer->setInterval(TerminalLineInterval);
    QObject::connect(timer, &QTimer::timeout,
                     [] { terminalLine->Draw(MajorPercent.load(), TargetText.Get(), SourceText.Get()); });
    timer->start();
}

// Standard error carries the tool's own box lines; Qt's chatter about the session
// (no runtime directory, no theme) would only bury them.
void QuietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

void SetArguments(int argc, char **argv)
{
    arguments.assign(argv, argv + argc);
}

std::string ParamStr(int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < arguments.size() ? arguments[index] : std::string();
}

void EndProcess(int code)
{
    if (terminalLine)
        terminalLine->Clear();
    std::fflush(nullptr);
    std::quick_exit(code);
}

void RunJobTool(int argc, char **argv, const char *caption, const char *desktopFile, TJobWindow *(*create)())
{
    SetArguments(argc, argv);
    OpenResultChannel();  // first: it changes the environment, and no thread exists yet
    ChooseQtPlatform();
    qInstallMessageHandler(QuietQtMessages);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(caption));
    QApplication::setDesktopFileName(QString::fromUtf8(desktopFile));
    InstallSignalHandlers();
    StartTerminalLine();
    TJobWindow *window = create();
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.center() - window->rect().center());
    window->show();
    app.exec();
    // The loop ends when the worker has finished: nothing can reach the window now.
    if (Finished.load(std::memory_order_acquire))
        delete window;
    EndProcess(0);
}
