// TJobWindow: the progress window and job controller both tools share.
//
// A tool's window class derives from it, creates the six shared controls with
// MakeControls, then its own, and calls FormCreate as the last step. The 800 ms timer
// mirrors ProgressState into the labels and bars, starts the worker once and ends the
// application once the worker has set Finished. Pause holds the worker, Cancel asks it
// to stop. The process around the window (arguments, signals, its end) is jobprocess.
#pragma once

#include "directivefile.h"
#include "jobprocess.h"

#include <QWidget>

#include <memory>
#include <string>

class QTimer;
class TAnimate;
class TFileLabel;
class TGradProgress;
class TThread;
class TToolbarButton97;

class TJobWindow : public QWidget {
    Q_OBJECT

public:
    TFileLabel *Target = nullptr;
    TFileLabel *Source = nullptr;
    TToolbarButton97 *Cancel = nullptr;
    TToolbarButton97 *pause = nullptr;
    TGradProgress *Major = nullptr;
    TGradProgress *Minor = nullptr;
    QTimer *Timer = nullptr;

    void TimerTimer();
    void pauseClick();
    void CancelClick();

    TDirectiveFile &Directive() { return FDirective; }
    TThread *Worker() const { return FWorker.get(); }

    ~TJobWindow() override;

protected:
    explicit TJobWindow(const char *caption);

    // Runs the launch checks, the tool's set-up, opens the directive file and starts
    // the worker. An error on the way is shown by the window's error handler and ends
    // FormCreate there; the window opens all the same.
    void FormCreate();

    // Step 3 of FormCreate: the test tool's window set-up.
    virtual void SetUpWindow() {}
    // Creates the tool's worker thread, running at once.
    virtual std::unique_ptr<TThread> CreateWorker() = 0;
    // The animation that Pause stops and Resume starts.
    virtual TAnimate *Animation() const = 0;

    // Where a file label sits.
    struct TBounds {
        int Left, Top, Width, Height;
    };
    // The six controls both windows have, in creation order (Target, Source, Cancel,
    // pause, Major, Minor), Cancel wired to CancelClick and pause to pauseClick. The
    // tools place only their two file labels differently.
    void MakeControls(const TBounds &target, const TBounds &source);
    void MakeTimer();

    void closeEvent(QCloseEvent *event) override;
    // Escape is a click on Cancel as the button stands: nothing while it is disabled.
    void keyPressEvent(QKeyEvent *event) override;

private:
    TFileLabel *MakeFileLabel(const TBounds &bounds);
    TToolbarButton97 *MakeButton(int left, int top, const char *caption, const QPixmap &glyph);
    TGradProgress *MakeBar(int left, int top, int width, int height);
    void StartWorker();
    void ShowError(const std::string &reason);

    const char *FCaption;
    TDirectiveFile FDirective;
    std::unique_ptr<TThread> FWorker;
    bool FFormCreated = false;
};
