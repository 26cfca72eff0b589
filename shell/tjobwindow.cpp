#include "tjobwindow.h"

#include "accessibility.h"
#include "displaychoice.h"
#include "filelbl.h"
#include "gradprogress.h"
#include "jobloop.h"
#include "messagebox.h"
#include "pictures.h"
#include "progressstate.h"
#include "tanimate.h"
#include "tthread.h"
#include "ttoolbarbutton97.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QTimer>

#ifndef QZIP_LAUNCH_TOKEN
#error "QZIP_LAUNCH_TOKEN must be defined by the build"
#endif

namespace {

constexpr int ClientWidth = 368;
constexpr int ClientHeight = 136;
constexpr TColor BarStartColor = 2107544;  // red 152, green 40, blue 32

// "MS Sans Serif" 8 pt where the system has it, else the default sans-serif face.
QFont WindowFont()
{
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    if (QFontInfo(font).family() != font.family()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(8);
    }
    return font;
}

} // namespace

TJobWindow::TJobWindow(const char *caption) : FCaption(caption)
{
    setWindowTitle(QString::fromUtf8(caption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFont(WindowFont());
    // The window itself holds the focus until the first Tab: Qt would otherwise hand it
    // to the first button, and a stray Space would press it.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
    InstallWidgetAccessibility();
    setWindowIcon(ProgramIcon());
}

TJobWindow::~TJobWindow() = default;

void TJobWindow::MakeControls(const TBounds &target, const TBounds &source)
{
    Target = MakeFileLabel(target);
    Source = MakeFileLabel(source);
    Cancel = MakeButton(288, 77, "Cancel", CancelGlyph());
    pause = MakeButton(288, 101, "Pause", PauseGlyph());
    Major = MakeBar(8, 100, 273, 13);
    Minor = MakeBar(200, 116, 78, 6);
    connect(Cancel, &TToolbarButton97::clicked, this, &TJobWindow::CancelClick);
    connect(pause, &TToolbarButton97::clicked, this, &TJobWindow::pauseClick);
}

TFileLabel *TJobWindow::MakeFileLabel(const TBounds &bounds)
{
    auto *label = new TFileLabel(this);
    label->SetBounds(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
    label->SetDirection(drFromLeft);
    // Archive paths and entry names both use "/".
    label->SetSeparator("/");
    return label;
}

TToolbarButton97 *TJobWindow::MakeButton(int left, int top, const char *text, const QPixmap &glyph)
{
    auto *button = new TToolbarButton97(this);
    button->setGeometry(left, top, 73, 22);
    button->SetCaption(text);
    button->SetGlyph(glyph);
    return button;
}

TGradProgress *TJobWindow::MakeBar(int left, int top, int width, int height)
{
    auto *bar = new TGradProgress(this);
    bar->SetBounds(left, top, width, height);
    bar->SetUseSystemColors(true);
    bar->SetSmooth(false);
    bar->SetRelativeGradient(false);
    bar->SetBevelStyle(bsLowered);
    bar->SetBevelWidth(1);
    bar->SetStartColor(BarStartColor);
    bar->SetEndColor(clSilver);
    bar->SetPosition(0);
    bar->SetMaxValue(100);
    bar->SetStep(1);
    bar->SetShowPercent(false);
    bar->SetBackColor(clBtnFace);
    QFont font = bar->font();
    font.setPixelSize(13);
    bar->setFont(font);
    bar->SetFontColor(clWhite);
    return bar;
}

void TJobWindow::MakeTimer()
{
    Timer = new QTimer(this);
    Timer->setInterval(800);
    connect(Timer, &QTimer::timeout, this, &TJobWindow::TimerTimer);
    Timer->start();
}

void TJobWindow::ShowError(const std::string &reason)
{
    ShowMessageBox(FCaption, reason + ".", TMsgIcon::Error);
}

void TJobWindow::FormCreate()
{
    if (ParamStr(1) != QZIP_LAUNCH_TOKEN) {
        ShowMessageBox(DefaultBoxTitle, "For internal use only.", TMsgIcon::None);
        EndProcess(0);
    }
    if (!DirectiveExists(ParamStr(2))) {
        ShowMessageBox(DefaultBoxTitle, "Directive(s) not found.", TMsgIcon::None);
        EndProcess(1);
    }
    // The bars say nothing on screen about what they measure; a screen reader needs it.
    Major->setAccessibleName(QStringLiteral("Overall progress"));
    Minor->setAccessibleName(QStringLiteral("Item progress"));
    try {
        SetUpWindow();
        FDirective.Open(ParamStr(2));
        StartWorker();
    } catch (const std::exception &error) {
        // The window's error handler: the reason in a box, and FormCreate ends here.
        // The box runs its own loop: a tick that comes while it is up must start
        // nothing, or the worker's fatal box would open on top of this one.
        ShowError(error.what());
    }
    // Only now is the window created: from here on a tick may start the worker.
    FFormCreated = true;
}

void TJobWindow::StartWorker()
{
    if (!StartPending)
        return;
    StartPending = false;
    // The worker's last act wakes a tick at once instead of leaving the end to the next
    // timer tick; qApp outlives every tick, as the process ends inside RunJobTool.
    SetFinishedNotifier([this] { QMetaObject::invokeMethod(qApp, [this] { TimerTimer(); }, Qt::QueuedConnection); });
    FWorker = CreateWorker();
}

void TJobWindow::TimerTimer()
{
    if (!FFormCreated)
        return;
    Major->SetPosition(MajorPercent.load());
    Minor->SetPosition(MinorPercent.load());
    Source->SetFileName(SourceText.Get());
    Target->SetFileName(TargetText.Get());
    if (Finished.load(std::memory_order_acquire))
        QApplication::quit();
    StartWorker();
}

void TJobWindow::pauseClick()
{
    if (pause->Caption() == "Pause") {
        Cancel->setEnabled(false);
        Animation()->Stop();
        if (FWorker)
            FWorker->Suspend();
        pause->SetCaption("Resume");
    } else {
        Cancel->setEnabled(true);
        // A restart loops the whole clip: the StopFrame a window starts with counts only
        // for its first run, since opening the clip set it to the last frame.
        if (Animation()->IsOpen())
            Animation()->SetStopFrame(Animation()->FrameCount());
        Animation()->Play();
        if (FWorker)
            FWorker->Resume();
        pause->SetCaption("Pause");
    }
}

void TJobWindow::CancelClick()
{
    Cancel->SetCaption("Wait...");
    Cancel->setEnabled(false);
    CancelRequested.store(true);
}

void TJobWindow::keyPressEvent(QKeyEvent *event)
{
    // Keys come here from the window itself and from a focused button, which keeps only
    // Space and Return. The button decides: a disabled Cancel (paused, or already asked)
    // ignores the click.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && Cancel) {
        Cancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TJobWindow::closeEvent(QCloseEvent *event)
{
    // No confirmation: a running or held job is abandoned where it stands.
    event->accept();
    EndProcess(0);
}
