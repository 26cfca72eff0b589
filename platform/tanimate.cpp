/*
 * Decodes a whole AVI clip into memory, then plays it from a timer. OpenPath reads the bytes, has
 * TAviClip parse them and stores the keyed frames; each timeout then runs Advance, which moves
 * FCurrent through ShowFrame and so triggers a repaint. FCurrent counts from 0, while FStopFrame
 * and the signal count from 1. FActive survives a change of clip, so opening one while active
 * starts it at once.
 */
#include "tanimate.h"

#include "taviclip.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int DefaultIntervalMs = 100;
// A clip asking for faster frames than this would only load the main thread.
constexpr int MinIntervalMs = 10;
constexpr int MaxIntervalMs = 10000;

// A clip built into the program (":/...") comes from Qt's resources.
QByteArray ReadResourceClip(const std::string &path)
{
    QFile file(QString::fromUtf8(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        throw EAnimateError();
    QByteArray bytes = file.read(qint64(TAviClip::MaxFileBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        throw EAnimateError();
    return bytes;
}

// A file is opened as the bytes its path is: a folder name that is not UTF-8 would not
// survive a trip through QString.
QByteArray ReadClipFile(const std::string &path)
{
    if (path.empty())
        throw EAnimateError();
    if (path.compare(0, 2, ":/") == 0)
        return ReadResourceClip(path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EAnimateError();
    // One byte more than allowed tells an oversized file from one of the largest size.
    const qsizetype limit = qsizetype(TAviClip::MaxFileBytes) + 1;
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // The request shrinks near the limit, so bytes never grows past it.
        const ssize_t n = read(fd, buffer, std::min<std::size_t>(sizeof buffer, std::size_t(limit - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            throw EAnimateError();
        }
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    close(fd);
    return bytes;
}

int IntervalMs(std::uint32_t microSecPerFrame)
{
    if (microSecPerFrame == 0)
        return DefaultIntervalMs;
    // Adding 500 rounds to the nearest millisecond: 66667 gives 67. The 64-bit sum cannot wrap for
    // large frame times, and 400 gives 0, which the clamp raises to 10.
    const std::uint64_t ms = (std::uint64_t(microSecPerFrame) + 500) / 1000;
    return int(std::clamp<std::uint64_t>(ms, MinIntervalMs, MaxIntervalMs));
}

// Makes every pixel of the key colour fully transparent.
QImage Keyed(const QImage &frame, QRgb key)
{
    QImage keyed = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < keyed.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            // Masking leaves alpha out of the comparison.
            if ((line[x] & RGB_MASK) == (key & RGB_MASK))
                line[x] = 0;
        }
    }
    return keyed;
}

} // namespace

TAnimate::TAnimate(QWidget *parent) : QWidget(parent)
{
    FTimer.setInterval(DefaultIntervalMs);
    connect(&FTimer, &QTimer::timeout, this, &TAnimate::Advance);
}

void TAnimate::SetFileName(const std::string &path)
{
    OpenPath(path);
    // Stored after OpenPath returns, so a path that failed to open is not recorded.
    FFileName = path;
}

void TAnimate::SetCommonAVI(TCommonAVI clip)
{
    FFileName.clear();
    if (clip == aviNone) {
        Close();
        return;
    }
    OpenPath(":/qart/recycle.avi");
}

void TAnimate::OpenPath(const std::string &path)
{
    // Closing first means that a throw further down leaves no clip open.
    Close();
    const QByteArray bytes = ReadClipFile(path);
    try {
        const TAviClip clip({reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())});
        const QRgb key = clip.Frame(0).pixel(0, 0);
        std::vector<QImage> frames;
        frames.reserve(std::size_t(clip.FrameCount()));
        for (int i = 0; i < clip.FrameCount(); ++i)
            frames.push_back(Keyed(clip.Frame(i), key));
        // Frames are moved in once all are decoded; an error halfway leaves FFrames empty.
        FFrames = std::move(frames);
        FTimer.setInterval(IntervalMs(clip.MicroSecPerFrame()));
    } catch (const TAviClip::Error &) {
        throw EAnimateError();
    }
    // This overrides an earlier SetStopFrame, so a caller sets the stop frame after opening.
    FStopFrame = FrameCount();
    FCurrent = 0;
    UpdatePlayback();
    update();
}

void TAnimate::Close()
{
    FTimer.stop();
    FFrames.clear();
    FCurrent = 0;
    update();
}

void TAnimate::SetActive(bool active)
{
    FActive = active;
    // Both a start and a stop begin from the first frame.
    ShowFrame(0);
    UpdatePlayback();
}

void TAnimate::SetStopFrame(int frame)
{
    FStopFrame = std::max(frame, 1);
}

QSize TAnimate::FrameSize() const
{
    return IsOpen() ? FFrames.front().size() : QSize();
}

void TAnimate::UpdatePlayback()
{
    // Starting a running timer restarts its interval, which gives the first frame its full time.
    if (FActive && IsOpen())
        FTimer.start();
    else
        FTimer.stop();
}

void TAnimate::Advance()
{
    // With 5 frames and a stop frame of 3, last is 2 and the indexes run 0, 1, 2, 0. The >= also
    // wraps when the stop frame was lowered below the current one.
    const int last = std::min(FStopFrame, FrameCount()) - 1;
    ShowFrame(FCurrent >= last ? 0 : FCurrent + 1);
}

void TAnimate::ShowFrame(int index)
{
    // An unchanged index emits no signal, so a one-frame clip plays silently.
    if (index == FCurrent || !IsOpen()) {
        FCurrent = index;
        return;
    }
    FCurrent = index;
    update(FrameRect());
    emit frameChanged(index + 1);
}

QRect TAnimate::FrameRect() const
{
    const QSize size = FrameSize();
    // A frame larger than the control gets a negative offset: 140 wide in 100 starts at -20,
    // cropping both sides equally.
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TAnimate::paintEvent(QPaintEvent *)
{
    if (!IsOpen())
        return;
    QPainter painter(this);
    painter.drawImage(FrameRect().topLeft(), FFrames[std::size_t(FCurrent)]);
}
