// Drives a real qZipDelete window in this process (Qt's offscreen platform) with
// mouse clicks on its buttons, and checks the controller's states as it goes.
//
//   window_driver states DIRECTIVE     walks every state and transition, then cancels
//   window_driver pausemany DIRECTIVE  pauses and resumes many times, then lets the run end
//   window_driver lockwait DIRECTIVE   an archive locked by the caller: the Source label says
//                                      so ("waiting" on stdout), until the caller lets go
//   window_driver lockcancel DIRECTIVE the same, then Cancel clicked during the wait
//
// Exit code 0 when every check held; the archives are checked by the caller.
#include "filelbl.h"
#include "gradprogress.h"
#include "progressstate.h"
#include "qdeletezip.h"
#include "tanimate.h"
#include "tthread.h"
#include "ttoolbarbutton97.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTest>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const std::string &what)
{
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

struct State {
    const char *name;
    const char *pauseCaption;
    const char *cancelCaption;
    bool cancelEnabled;
    bool animating;
    bool held;
};

void Expect(const State &s)
{
    TZipDelete &w = *ZipDelete;
    const std::string at = std::string(" in state ") + s.name;
    Check(w.pause->Caption() == s.pauseCaption, "pause caption " + w.pause->Caption() + at);
    Check(w.Cancel->Caption() == s.cancelCaption, "Cancel caption " + w.Cancel->Caption() + at);
    Check(w.Cancel->isEnabled() == s.cancelEnabled, "Cancel enabled" + at);
    Check(w.anim->Active() == s.animating, "animation" + at);
    Check(w.Worker() && w.Worker()->Held() == s.held, "worker held" + at);
    Check(!w.pause->hasFocus() && !w.Cancel->hasFocus(), "a button took the focus" + at);
    // A screen reader names each button by what it shows.
    for (TToolbarButton97 *button : {w.pause, w.Cancel}) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(button);
        Check(a && a->role() == QAccessible::PushButton, "button role" + at);
        Check(a && a->text(QAccessible::Name).toStdString() == button->Caption(),
              "button name " + (a ? a->text(QAccessible::Name).toStdString() : std::string()) + at);
    }
}

// The bars and the labels as a screen reader finds them in the window: what they are,
// what they are called, the bars' values and the labels' whole texts.
void ExpectAccessible(const std::string &when)
{
    TZipDelete &w = *ZipDelete;
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&w);
    Check(window != nullptr, "no interface for the window " + when);
    const std::pair<TGradProgress *, const char *> bars[] = {{w.Major, "Overall progress"}, {w.Minor, "Item progress"}};
    for (const auto &[bar, name] : bars) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(bar);
        const std::string what = std::string(" of ") + name + " " + when;
        Check(a && a->role() == QAccessible::ProgressBar, "bar role" + what);
        if (!a)
            continue;
        Check(window && window->indexOfChild(a) >= 0, "bar not among the window's children" + what);
        Check(a->text(QAccessible::Name) == QLatin1String(name), "bar name" + what);
        QAccessibleValueInterface *value = a->valueInterface();
        Check(value && value->currentValue().toInt() == bar->Position() && value->maximumValue().toInt() == 100 &&
                  value->minimumValue().toInt() == 0,
              "bar value" + what);
        Check(a->text(QAccessible::Value) == QString::number(bar->Position()) + QLatin1Char('%'), "bar text" + what);
    }
    for (TFileLabel *label : {w.Target, w.Source}) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(label);
        Check(a && a->role() == QAccessible::StaticText, "label role " + when);
        Check(a && a->text(QAccessible::Name).toStdString() == label->FileName(),
              "label name " + (a ? a->text(QAccessible::Name).toStdString() : std::string()) + " " + when);
    }
}

void Click(TToolbarButton97 *button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QTest::qWait(50);
}

// A held worker reports nothing: the state it shows stays as it is.
void ExpectStalled()
{
    QTest::qWait(300);  // the worker reaches its next hold point
    const int major = MajorPercent.load();
    const std::string source = SourceText.Get();
    QTest::qWait(900);
    Check(MajorPercent.load() == major && SourceText.Get() == source, "the held worker went on");
}

bool WaitFinished(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!Finished.load() && clock.elapsed() < ms)
        QTest::qWait(50);
    return Finished.load();
}

void WalkStates()
{
    const State running{"Running", "Pause", "Cancel", true, true, false};
    const State paused{"Paused", "Resume", "Cancel", false, false, true};
    const State cancelling{"Cancelling", "Pause", "Wait...", false, true, false};
    const State cancellingPaused{"Cancelling, paused", "Resume", "Wait...", false, false, true};
    const State cancellingResumed{"Cancelling, resumed", "Pause", "Wait...", true, true, false};
    TZipDelete &w = *ZipDelete;

    while (MajorPercent.load() == 0 && !Finished.load())
        QTest::qWait(20);  // the first job is under way
    Expect(running);
    ExpectAccessible("while running");
    Check(w.anim->StopFrame() == 23 && w.anim->FrameCount() > 23, "the first run loops frames 1 to 23");
    Click(w.pause);
    Expect(paused);
    Check(w.anim->CurrentFrame() == 1, "a stopped animation shows its first frame");
    ExpectStalled();
    Click(w.Cancel);  // disabled while paused: nothing happens
    Check(!CancelRequested.load(), "a disabled Cancel cancelled");
    Expect(paused);
    Click(w.pause);
    Expect(running);
    Check(w.anim->StopFrame() == w.anim->FrameCount(), "a restart loops the whole clip");
    Click(w.pause);
    Click(w.pause);
    Expect(running);
    Click(w.Cancel);
    Check(CancelRequested.load(), "Cancel did not request a cancel");
    Expect(cancelling);
    Click(w.pause);
    Expect(cancellingPaused);
    Click(w.pause);
    Expect(cancellingResumed);
    Click(w.Cancel);
    Expect(cancelling);
    Check(CancelRequested.load(), "the cancel request went away");
    Check(WaitFinished(60000), "the cancelled run did not finish");
    QTest::qWait(900);  // a tick shows the last values
    Check(!w.Target->FileName().empty(), "the archive label is empty at the end");
    ExpectAccessible("at the end");
}

void PauseMany()
{
    TZipDelete &w = *ZipDelete;
    for (int i = 0; i < 60 && !Finished.load(); ++i) {
        Click(w.pause);
        QTest::qWait(i % 7);
        Click(w.pause);
    }
    Check(w.pause->Caption() == "Pause", "the captions lost a Resume");
    Check(!w.Worker()->Held(), "the worker stayed held after a matching Resume");
    Check(WaitFinished(120000), "the run did not finish after the pauses");
}

// Waits until the Source label, as the window shows it, says the archive is in use.
bool WaitForLockText(int ms)
{
    TZipDelete &w = *ZipDelete;
    QElapsedTimer clock;
    clock.start();
    while (w.Source->FileName() != LockWaitText && !Finished.load() && clock.elapsed() < ms)
        QTest::qWait(50);
    return w.Source->FileName() == LockWaitText;
}

void LockWait(bool cancel)
{
    TZipDelete &w = *ZipDelete;
    Check(WaitForLockText(60000), "the Source label never said the archive is in use: " + w.Source->FileName());
    const int shown = QFontMetrics(w.Source->font()).horizontalAdvance(QString::fromUtf8(LockWaitText));
    Check(shown <= w.Source->width(), "the wait's text is cut off: " + std::to_string(shown) + " pixels in " +
                                          std::to_string(w.Source->width()));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w.Source);
    Check(a && a->text(QAccessible::Name).toStdString() == LockWaitText, "the label's whole text for a screen reader");
    QTest::qWait(2000);  // the wait goes on as long as the lock is held
    Check(w.Source->FileName() == LockWaitText && !Finished.load(), "the wait ended while the lock was held");
    if (cancel) {
        Click(w.Cancel);
        Check(CancelRequested.load(), "Cancel did not request a cancel during the wait");
    } else {
        std::printf("waiting\n");
        std::fflush(stdout);
    }
    Check(WaitFinished(60000), "the run did not finish once the wait was over");
    QTest::qWait(900);  // a tick shows the last values
    Check(w.Source->FileName() != LockWaitText, "the Source label still says the archive is in use");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    char *toolArgs[] = {argv[0], const_cast<char *>(QZIP_LAUNCH_TOKEN), argv[2]};
    SetArguments(3, toolArgs);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto *window = new TZipDelete;
    window->show();
    if (mode == "states")
        WalkStates();
    else if (mode == "pausemany")
        PauseMany();
    else if (mode == "lockwait" || mode == "lockcancel")
        LockWait(mode == "lockcancel");
    else
        return 2;
    Check(!CancelRequested.load() || mode == "states" || mode == "lockcancel", "a cancel appeared from nowhere");
    std::fflush(nullptr);
    std::quick_exit(failures ? 1 : 0);
}
