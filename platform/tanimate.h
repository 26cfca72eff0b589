#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

// The error of a clip that cannot be opened; what() is exactly "Cannot open AVI".
class EAnimateError : public std::runtime_error {
public:
    EAnimateError() : std::runtime_error("Cannot open AVI") {}
};

// Built-in clips. aviRecycleFile is the delete clip that the art library (qart) compiles in as
// the resource ":/qart/recycle.avi"; a program that does not link qart cannot open it.
enum TCommonAVI { aviNone, aviRecycleFile };

// The animation control: plays a RIFF AVI clip (uncompressed 8/24-bit or RLE8 frames, no sound),
// centred in the control and transparent, at the clip's own frame rate, over and over.
//
// Frames are counted from 1 to FrameCount(). Playing shows frames 1 to StopFrame() in a loop;
// stopping shows frame 1. Opening a clip sets StopFrame to its last frame; a StopFrame beyond the
// clip plays the whole clip. The control keeps the size it was given and centres the frame in it.
//
// Transparent: every pixel with the colour of the first frame's top-left pixel is left
// unpainted, so the window behind shows through.
class TAnimate : public QWidget {
    Q_OBJECT

public:
    explicit TAnimate(QWidget *parent = nullptr);

    // A path as bytes (a Qt resource path ":/..." works too). Throws EAnimateError; a clip that
    // fails leaves the control without a clip.
    void SetFileName(const std::string &path);
    const std::string &FileName() const { return FFileName; }
    // Throws EAnimateError.
    void SetCommonAVI(TCommonAVI clip);

    // Active true plays (as soon as a clip is open); false stops and shows frame 1.
    void SetActive(bool active);
    bool Active() const { return FActive; }
    void Play() { SetActive(true); }
    void Stop() { SetActive(false); }

    int StopFrame() const { return FStopFrame; }
    void SetStopFrame(int frame);

    bool IsOpen() const { return !FFrames.empty(); }
    int FrameCount() const { return static_cast<int>(FFrames.size()); }
    // The frame on show, 1-based; 0 without a clip.
    int CurrentFrame() const { return IsOpen() ? FCurrent + 1 : 0; }
    QSize FrameSize() const;
    // Milliseconds between frames, from the clip's frame time.
    int FrameInterval() const { return FTimer.interval(); }

signals:
    // The frame on show changed (1-based).
    void frameChanged(int frame);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void OpenPath(const std::string &path);
    void Close();
    void ShowFrame(int index);
    void Advance();
    void UpdatePlayback();
    QRect FrameRect() const;

    std::string FFileName;
    bool FActive = false;
    int FStopFrame = 1;
    int FCurrent = 0;
    std::vector<QImage> FFrames; // keyed: the transparent colour has alpha 0
    QTimer FTimer;
};
