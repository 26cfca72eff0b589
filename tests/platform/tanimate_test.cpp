// The animation control: opening, frame numbering, the loop to StopFrame, stop, and what a
// grab of the control over a coloured window shows (centring and the see-through colour).
#include "tanimate.h"
#include "taviclip.h"
#include "avifixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace avifixtures;

namespace {

const std::string TestAvi = QZIP_TEST_AVI;
const QRgb Backdrop = qRgb(255, 0, 255);

TAviClip ReadClip(const QString &path)
{
    const QByteArray bytes = ReadFile(path);
    return TAviClip({reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())});
}

// A window filled with one colour holding the control at (10, 10).
struct Stage {
    explicit Stage(QSize control)
    {
        window.resize(control + QSize(20, 20));
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(Backdrop));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        anim = new TAnimate(&window);
        anim->setGeometry(QRect(QPoint(10, 10), control));
    }
    // The window is never shown; grab renders it and its child on request. Format_RGB32 makes the
    // pixels opaque, so they compare directly with qRgb values.
    QImage Grab() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget window;
    TAnimate *anim = nullptr;
};

// Every pixel of the control's area in the grab: the clip frame where it lies inside the
// centred frame and is not the see-through colour, the window's colour everywhere else.
void ComparePixels(const QImage &grab, QRect control, const QImage &frame, QRgb key)
{
    // Half the difference in size, rounded toward zero. A 272 x 60 frame in a 301 x 91 control at
    // (10, 10) starts at (10 + 14, 10 + 15) = (24, 25). In a 231 x 41 control the differences are
    // negative, -41 / 2 = -20 and -19 / 2 = -9, so it starts at (-10, 1) and is cropped on all
    // sides.
    const QPoint origin(control.x() + (control.width() - frame.width()) / 2,
                        control.y() + (control.height() - frame.height()) / 2);
    int framePixels = 0, seeThrough = 0;
    for (int y = control.top(); y <= control.bottom(); ++y) {
        for (int x = control.left(); x <= control.right(); ++x) {
            const QPoint in = QPoint(x, y) - origin;
            QRgb expected = Backdrop;
            if (frame.rect().contains(in)) {
                // Alpha is forced to opaque on both sides, so only the colour decides what is
                // see-through.
                const QRgb c = frame.pixel(in) | 0xff000000u;
                if (c == (key | 0xff000000u))
                    ++seeThrough;
                else {
                    expected = c;
                    ++framePixels;
                }
            }
            // QFAIL returns from this helper only: the test is marked as failed at the first wrong
            // pixel, but its caller carries on.
            if (grab.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4").arg(x).arg(y)
                                     .arg(grab.pixel(x, y), 8, 16).arg(expected, 8, 16)));
        }
    }
    // The counts keep the comparison from passing on an empty case: a frame wholly in the key
    // colour, or one without it, would leave one branch untested.
    QVERIFY(framePixels > 50);
    QVERIFY(seeThrough > 50);
}

// The frames shown while playing, in order, until count of them have been seen.
QList<int> Watch(TAnimate &anim, int count)
{
    // The spy records only signals sent from here on, so callers start playback first and the list
    // begins with the next frame change. A timeout gives an empty list, which no caller expects.
    QSignalSpy spy(&anim, &TAnimate::frameChanged);
    if (!QTest::qWaitFor([&] { return spy.count() >= count; }, 20000))
        return {};
    QList<int> frames;
    for (const QList<QVariant> &args : spy.mid(0, count))
        frames << args.at(0).toInt();
    return frames;
}

} // namespace

class TstAnimate : public QObject {
    Q_OBJECT

private slots:
    void openingSetsStopFrameToLastFrame_data();
    void openingSetsStopFrameToLastFrame();
    void frameIntervalFromHeader_data();
    void frameIntervalFromHeader();
    void playLoopsToStopFrame_data();
    void playLoopsToStopFrame();
    void stopShowsFirstFrame();
    void activeBeforeOpenPlaysOnceOpened();
    void failedOpenLeavesNoClip();
    void drawsCentredAndSeeThrough_data();
    void drawsCentredAndSeeThrough();
    void drawsTheFrameOnShow();
};

void TstAnimate::openingSetsStopFrameToLastFrame_data()
{
    QTest::addColumn<int>("common");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("interval");
    // A common value other than aviNone opens the built-in clip; otherwise path is opened. The
    // first two rows expect the same figures from both sources.
    QTest::newRow("delete clip, built in") << int(aviRecycleFile) << QString() << QSize(272, 60) << 24 << 60;
    QTest::newRow("delete clip, from its file") << int(aviNone) << QStringLiteral(QZIP_RECYCLE_AVI) << QSize(272, 60) << 24 << 60;
    QTest::newRow("test.avi") << int(aviNone) << QStringLiteral(QZIP_TEST_AVI) << QSize(145, 41) << 24 << 70;
}

void TstAnimate::openingSetsStopFrameToLastFrame()
{
    QFETCH(int, common);
    QFETCH(QString, path);
    QFETCH(QSize, frameSize);
    QFETCH(int, frames);
    QFETCH(int, interval);
    TAnimate anim;
    anim.resize(100, 30);
    QCOMPARE(anim.CurrentFrame(), 0);
    // Differs from the clips' 24 frames, so the check after opening shows that opening replaced
    // it. Set again once the clip is open, the same value must stick.
    anim.SetStopFrame(23);
    if (common != aviNone)
        anim.SetCommonAVI(TCommonAVI(common));
    else
        anim.SetFileName(QFile::encodeName(path).toStdString());
    QCOMPARE(anim.FrameCount(), frames);
    QCOMPARE(anim.StopFrame(), frames);
    QCOMPARE(anim.CurrentFrame(), 1);
    QCOMPARE(anim.FrameSize(), frameSize);
    QCOMPARE(anim.FrameInterval(), interval);
    // The control keeps the size it was given.
    QCOMPARE(anim.size(), QSize(100, 30));
    anim.SetStopFrame(23);
    QCOMPARE(anim.StopFrame(), 23);
}

void TstAnimate::frameIntervalFromHeader_data()
{
    QTest::addColumn<quint32>("microSecPerFrame");
    QTest::addColumn<int>("interval");
    // Microseconds become milliseconds, rounded to nearest: 66667 gives 67, where cutting off
    // would give 66. 0 counts as no rate and gives 100, not the lower limit of 10. Other results
    // are held between 10 and 10000. The largest value also catches 32-bit overflow: adding 500 to
    // round would wrap to 499 and end at 10.
    QTest::newRow("33333 us") << quint32(33333) << 33;
    QTest::newRow("66667 us rounds") << quint32(66667) << 67;
    QTest::newRow("left open") << quint32(0) << 100;
    QTest::newRow("1 us is held to 10 ms") << quint32(1) << 10;
    QTest::newRow("20 s is held to 10 s") << quint32(20000000) << 10000;
    QTest::newRow("largest value") << quint32(0xffffffffu) << 10000;
}

void TstAnimate::frameIntervalFromHeader()
{
    QFETCH(quint32, microSecPerFrame);
    QFETCH(int, interval);
    Clip clip;
    clip.compression = 1;
    clip.frameId = "00dc";
    clip.frames = {Bytes({4, 1, 0, 1}), Bytes({4, 2, 0, 1})};
    clip.microSecPerFrame = microSecPerFrame;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rate.avi"));
    QVERIFY(WriteFile(path, Avi(clip)));
    TAnimate anim;
    anim.SetFileName(QFile::encodeName(path).toStdString());
    QCOMPARE(anim.FrameInterval(), interval);
}

void TstAnimate::playLoopsToStopFrame_data()
{
    QTest::addColumn<int>("stopFrame");
    QTest::addColumn<QList<int>>("expected");
    // Lists start at 2 because frame 1 is already showing when play begins. With StopFrame 4, nine
    // entries cover two returns to frame 1. An empty list selects the branch that expects no
    // signal.
    QTest::newRow("StopFrame 4") << 4 << QList<int>{2, 3, 4, 1, 2, 3, 4, 1, 2};
    QTest::newRow("StopFrame 1 shows frame 1 only") << 1 << QList<int>{};
    QTest::newRow("StopFrame past the clip plays it all")
        << 1000 << QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 1, 2};
    QTest::newRow("StopFrame 23, as the delete tool starts")
        << 23 << QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 1, 2};
}

void TstAnimate::playLoopsToStopFrame()
{
    QFETCH(int, stopFrame);
    QFETCH(QList<int>, expected);
    TAnimate anim;
    anim.SetFileName(TestAvi);
    // Must follow SetFileName, since opening sets StopFrame to the last frame and would undo it.
    anim.SetStopFrame(stopFrame);
    anim.Play();
    QVERIFY(anim.Active());
    if (expected.isEmpty()) {
        QSignalSpy spy(&anim, &TAnimate::frameChanged);
        QTest::qWait(10 * anim.FrameInterval());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(anim.CurrentFrame(), 1);
        return;
    }
    QCOMPARE(Watch(anim, int(expected.size())), expected);
}

void TstAnimate::stopShowsFirstFrame()
{
    TAnimate anim;
    anim.SetFileName(TestAvi);
    anim.Play();
    // At least 5 rather than exactly 5, because the poll may miss a frame. Being well past frame 1
    // makes the return to it on Stop visible.
    QVERIFY(QTest::qWaitFor([&] { return anim.CurrentFrame() >= 5; }, 20000));
    anim.Stop();
    QVERIFY(!anim.Active());
    QCOMPARE(anim.CurrentFrame(), 1);
    // Stopped means no further frames.
    QSignalSpy spy(&anim, &TAnimate::frameChanged);
    QTest::qWait(5 * anim.FrameInterval());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(anim.CurrentFrame(), 1);
    // A new start begins at the first frame again.
    anim.Play();
    QCOMPARE(Watch(anim, 3), (QList<int>{2, 3, 4}));
}

void TstAnimate::activeBeforeOpenPlaysOnceOpened()
{
    TAnimate anim;
    // With no clip the frame stays 0, but the request to play is kept: no Play follows, and
    // opening alone starts the frames.
    anim.SetActive(true);
    QCOMPARE(anim.CurrentFrame(), 0);
    anim.SetCommonAVI(aviRecycleFile);
    QCOMPARE(Watch(anim, 2), (QList<int>{2, 3}));
}

void TstAnimate::failedOpenLeavesNoClip()
{
    TAnimate anim;
    anim.SetFileName(TestAvi);
    // The first clip is running when the second open fails. The failure must close it and end its
    // frame changes, not leave it in place.
    anim.Play();
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(EAnimateError, anim.SetFileName(QFile::encodeName(dir.filePath("none.avi")).toStdString()));
    QVERIFY(!anim.IsOpen());
    QCOMPARE(anim.CurrentFrame(), 0);
    QSignalSpy spy(&anim, &TAnimate::frameChanged);
    QTest::qWait(300);
    QCOMPARE(spy.count(), 0);
}

void TstAnimate::drawsCentredAndSeeThrough_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("control");
    QTest::newRow("delete clip in its 272 x 60 place") << QStringLiteral(QZIP_RECYCLE_AVI) << QSize(272, 60);
    QTest::newRow("delete clip in a larger control") << QStringLiteral(QZIP_RECYCLE_AVI) << QSize(301, 91);
    QTest::newRow("delete clip in a smaller control") << QStringLiteral(QZIP_RECYCLE_AVI) << QSize(231, 41);
    QTest::newRow("test.avi in its 145 x 41 place") << QStringLiteral(QZIP_TEST_AVI) << QSize(145, 41);
    QTest::newRow("test.avi in a larger control") << QStringLiteral(QZIP_TEST_AVI) << QSize(200, 80);
}

void TstAnimate::drawsCentredAndSeeThrough()
{
    QFETCH(QString, path);
    QFETCH(QSize, control);
    const TAviClip clip = ReadClip(path);
    Stage stage(control);
    stage.anim->SetFileName(QFile::encodeName(path).toStdString());
    const QImage grab = stage.Grab();
    // Frame counts from 0, so Frame(0) is what the control calls frame 1, shown on opening without
    // Play. Its top-left pixel gives the see-through colour.
    ComparePixels(grab, stage.anim->geometry(), clip.Frame(0), clip.Frame(0).pixel(0, 0));
    // Around the control the window is untouched.
    QCOMPARE(grab.pixel(5, 5), Backdrop);
}

void TstAnimate::drawsTheFrameOnShow()
{
    const TAviClip clip = ReadClip(QStringLiteral(QZIP_RECYCLE_AVI));
    Stage stage(QSize(272, 60));
    stage.anim->SetCommonAVI(aviRecycleFile);
    QImage atTen;
    connect(stage.anim, &TAnimate::frameChanged, stage.anim, [&](int frame) {
        // Grabbing inside the signal catches frame 10 itself, Frame(9) in the clip; after the wait
        // a later one could be showing. The null check keeps the first grab.
        if (frame == 10 && atTen.isNull())
            atTen = stage.Grab();
    });
    stage.anim->Play();
    QVERIFY(QTest::qWaitFor([&] { return !atTen.isNull(); }, 20000));
    // The see-through colour is the first frame's, wherever it appears in later frames.
    ComparePixels(atTen, stage.anim->geometry(), clip.Frame(9), clip.Frame(0).pixel(0, 0));
}

QTEST_MAIN(TstAnimate)
#include "tanimate_test.moc"
