// TJobWindow: the progress window and job controller both tools share.
//
// A tool's window class derives from it, creates its controls in its constructor in
// creation order (the helpers below give them their common settings) and calls
// FormCreate as the last step. The 800 ms timer mirrors ProgressState into the labels
// and bars, starts the worker once and ends the application once the worker has set
// Finished. Pause holds the worker, Cancel asks it to stop.
#pragma once

#include "directivefile.h"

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
    // The application's command-line arguments as bytes, copied before Qt sees them.
    static void SetArguments(int argc, char **argv);
    static std::string ParamStr(int index);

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

    TDirectiveFile &Directive() { return directive; }
    TThread *Worker() const { return worker.get(); }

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

    TFileLabel *MakeFileLabel(int left, int top, int width, int height, const char *separator);
    TToolbarButton97 *MakeButton(int left, int top, const char *caption, const QPixmap &glyph);
    TGradProgress *MakeBar(int left, int top, int width, int height);
    void MakeTimer();
    // Cancel to CancelClick, pause to pauseClick.
    void BindButtons();

    void closeEvent(QCloseEvent *event) override;

private:
    void StartWorker();
    void ShowError(const std::string &reason);

    const char *caption;
    TDirectiveFile directive;
    std::unique_ptr<TThread> worker;
    bool formCreated = false;
};

// Starts a tool: picks Qt's platform, creates the window with create(), runs the
// message loop and ends the process. Returns nothing: the process always ends here.
[[noreturn]] void RunJobTool(int argc, char **argv, const char *caption, TJobWindow *(*create)());

// Ends the process at once with the given code, without tearing down the window: the
// worker may still be inside the engine, and the engine cleans up after itself.
[[noreturn]] void EndProcess(int code);
