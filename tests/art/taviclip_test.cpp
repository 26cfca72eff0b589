// The clip reader: frames decoded from hand-made clips with known pixels, the generated clips
// against an independent Python decoder, and broken inputs that must all fail the same way.
#include "avifixtures.h"
#include "tanimate.h"
#include "taviclip.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace avifixtures;

// Lets a test table carry a Clip in a column and QFETCH take it out again. The macro has to stand
// at global scope, hence the qualified name.
Q_DECLARE_METATYPE(avifixtures::Clip)

namespace {

// Hands over a pointer into bytes and a length, without a copy here. The reference test passes a
// temporary that is gone before the clip is used, so the reader must not depend on the bytes once
// it is constructed.
TAviClip Read(const QByteArray &bytes)
{
    return TAviClip({reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())});
}

// Size, depth and palette stay at the Clip defaults, so the frames given here are for 4 x 3 pixels
// with 16 palette entries.
Clip Rle(std::vector<QByteArray> frames)
{
    Clip c;
    c.compression = 1;
    c.frameId = "00dc";
    c.frames = std::move(frames);
    return c;
}

// Frames must hold complete rows, each padded to four bytes, because nothing is added here. Only
// 8-bit clips get a palette. A negative height makes the first stored row the top one.
Clip Rgb(std::int32_t width, std::int32_t height, std::uint16_t bits, std::vector<QByteArray> frames)
{
    Clip c;
    c.width = width;
    c.height = height;
    c.bits = bits;
    c.paletteSize = bits == 8 ? 16 : 0;
    c.frames = std::move(frames);
    return c;
}

// Overwrites bytes at an offset from the start of the first match of the marker and returns the
// changed copy. The length stays the same, so no size field elsewhere goes stale. Offset 0
// replaces the marker itself, and a negative offset reaches the field in front of it.
QByteArray Patched(QByteArray bytes, const char *after, int offset, const QByteArray &with)
{
    const qsizetype at = bytes.indexOf(after);
    Q_ASSERT(at >= 0);
    bytes.replace(at + offset, with.size(), with);
    return bytes;
}

// Offsets inside the strf chunk's body (the bitmap header), counted from its id.
constexpr int StrfWidth = 8 + 4, StrfHeight = 8 + 8, StrfBits = 8 + 14, StrfCompression = 8 + 16;

// Hashes three bytes per pixel, red, green, blue, from the top row down and without row padding.
// The reference decoder's lines are compared with this text, so its byte order and the lowercase
// hex form must agree with that script.
QString FrameHash(const QImage &frame)
{
    QByteArray rgb;
    rgb.reserve(frame.width() * frame.height() * 3);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y);
            rgb.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        }
    return QString::fromLatin1(QCryptographicHash::hash(rgb, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TstAviReader : public QObject {
    Q_OBJECT

private slots:
    void decodesKnownPixels_data();
    void decodesKnownPixels();
    void generatedClipsMatchReferenceDecoder_data();
    void generatedClipsMatchReferenceDecoder();
    void generatedClipsHaveTheirFormats();
    void brokenClipsCannotBeOpened_data();
    void brokenClipsCannotBeOpened();
    void mutatedClipsNeverCrash();
};

void TstAviReader::decodesKnownPixels_data()
{
    QTest::addColumn<Clip>("clip");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QImage>("expected");

    // RLE8: rows are stored bottom first; the expected pictures are written top first.
    QTest::newRow("rle runs") << Rle({Bytes({4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 4, 4, 0, 1})}) << 0
                              << Expected({"4444", "2233", "1111"});
    // 0, 3 announces three literal pixels, and the 0 after 5, 6, 7 only pads them to an even
    // length. Read as data, it would shift all the codes behind it. The run 1, 8 then completes
    // the bottom row as 5678.
    QTest::newRow("rle literal, odd length padded") << Rle({Bytes({0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 4, 1, 0, 0, 4, 2, 0, 1})})
                                                    << 0 << Expected({"2222", "1111", "5678"});
    // 0, 2, 1, 1 moves one pixel right and one row up from the bottom left corner, so the run of
    // two 9s lands in columns 1 and 2 of the middle row. Skipped pixels keep entry 0.
    QTest::newRow("rle jump") << Rle({Bytes({0, 2, 1, 1, 2, 9, 0, 1})}) << 0 << Expected({"0000", "0990", "0000"});
    QTest::newRow("rle early end keeps the rest") << Rle({Bytes({4, 1, 0, 1})}) << 0 << Expected({"0000", "0000", "1111"});
    // The run of six fills the four pixels of the row and loses the other two instead of wrapping.
    // The end-of-row code then still leads to the start of the next row, where the 5 goes.
    QTest::newRow("rle run past the row is cut") << Rle({Bytes({6, 3, 0, 0, 1, 5, 0, 1})}) << 0
                                                 << Expected({"0000", "5000", "3333"});
    QTest::newRow("rle literal past the row is cut") << Rle({Bytes({0, 6, 1, 2, 3, 4, 5, 6, 0, 1})}) << 0
                                                     << Expected({"0000", "0000", "1234"});
    // The literal promises five pixels but only two bytes follow. None of them is painted, and the
    // run of two 7s before it stays.
    QTest::newRow("rle literal cut short stops") << Rle({Bytes({2, 7, 0, 5, 1, 2})}) << 0
                                                 << Expected({"0000", "0000", "7700"});
    // The second frame jumps two pixels right and one row up and paints a single 5. The 1s around
    // it come from frame 0, so frame 1 can't be decoded from its own chunk alone.
    QTest::newRow("rle delta frame paints over the one before")
        << Rle({Bytes({4, 1, 0, 0, 4, 1, 0, 0, 4, 1, 0, 1}), Bytes({0, 2, 2, 1, 1, 5, 0, 1})}) << 1
        << Expected({"1111", "1151", "1111"});
    QTest::newRow("rle empty chunk repeats") << Rle({Bytes({4, 6, 0, 1}), QByteArray()}) << 1
                                             << Expected({"0000", "0000", "6666"});
    // Uncompressed: rows bottom first, each padded to four bytes.
    QTest::newRow("8-bit, odd width") << Rgb(3, 2, 8, {Bytes({1, 2, 3, 0, 4, 5, 6, 0})}) << 0 << Expected({"456", "123"});
    // The same bytes as in the row above, but the height of -2 swaps the two rows. The reader has
    // to report the height as 2, since it is compared with the picture's.
    QTest::newRow("8-bit, top-down") << Rgb(3, -2, 8, {Bytes({1, 2, 3, 0, 4, 5, 6, 0})}) << 0 << Expected({"123", "456"});
    QTest::newRow("8-bit, second frame") << Rgb(2, 1, 8, {Bytes({1, 2, 0, 0}), Bytes({0xa, 0xb, 0, 0})}) << 1
                                         << Expected({"ab"});
    // Index 200 lies beyond the 16 palette entries, and Expected can only name entries by one hex
    // digit. The null picture tells the test to look for a black pixel instead.
    QTest::newRow("8-bit, index past the palette is black") << Rgb(1, 1, 8, {Bytes({200, 0, 0, 0})}) << 0
                                                            << QImage();
}

void TstAviReader::decodesKnownPixels()
{
    QFETCH(Clip, clip);
    QFETCH(int, frame);
    QFETCH(QImage, expected);
    const TAviClip read = Read(Avi(clip));
    QCOMPARE(read.FrameCount(), int(clip.frames.size()));
    QCOMPARE(read.MicroSecPerFrame(), clip.microSecPerFrame);
    if (expected.isNull()) {
        QCOMPARE(read.Frame(frame).pixel(0, 0), qRgb(0, 0, 0));
        return;
    }
    QCOMPARE(read.Width(), expected.width());
    QCOMPARE(read.Height(), expected.height());
    // Both sides need the same pixel format, as images in different formats do not compare equal.
    QCOMPARE(read.Frame(frame).convertToFormat(QImage::Format_RGB32), expected);
}

void TstAviReader::generatedClipsMatchReferenceDecoder_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("delete clip, RLE8") << QStringLiteral(QZIP_RECYCLE_AVI);
    QTest::newRow("test.avi, uncompressed") << QStringLiteral(QZIP_TEST_AVI);
}

void TstAviReader::generatedClipsMatchReferenceDecoder()
{
    QFETCH(QString, path);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 not installed");
    QProcess reference;
    reference.start(python, {QStringLiteral(AVI_REFERENCE_PY), path});
    QVERIFY(reference.waitForFinished(60000));
    QCOMPARE(reference.exitCode(), 0);
    // The first line holds width, height, frame count and microseconds per frame, and each further
    // line the hash of one frame. The list built below has the same layout, so a differing frame
    // count also shows up as a differing length.
    const QStringList lines = QString::fromLatin1(reference.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

    const TAviClip clip = Read(ReadFile(path));
    QStringList ours{QStringLiteral("%1 %2 %3 %4").arg(clip.Width()).arg(clip.Height()).arg(clip.FrameCount()).arg(clip.MicroSecPerFrame())};
    for (int i = 0; i < clip.FrameCount(); ++i)
        ours << FrameHash(clip.Frame(i));
    QCOMPARE(ours, lines);
}

void TstAviReader::generatedClipsHaveTheirFormats()
{
    const QByteArray recycle = ReadFile(QStringLiteral(QZIP_RECYCLE_AVI));
    const QByteArray test = ReadFile(QStringLiteral(QZIP_TEST_AVI));
    const qsizetype recycleStrf = recycle.indexOf("strf"), testStrf = test.indexOf("strf");
    QVERIFY(recycleStrf > 0 && testStrf > 0);
    // Reads only the lowest byte of the little-endian field, 24 bytes after the start of the strf
    // id.
    QCOMPARE(int(recycle[recycleStrf + StrfCompression]), 1); // RLE8
    QCOMPARE(int(test[testStrf + StrfCompression]), 0);       // none
    QVERIFY(!recycle.contains("auds") && !test.contains("auds"));

    const TAviClip del = Read(recycle);
    QVERIFY(del.Width() <= 272 && del.Height() <= 60);
    QVERIFY(del.FrameCount() >= 24);
    const TAviClip tst = Read(test);
    QVERIFY(tst.Width() <= 145 && tst.Height() <= 41);
    QVERIFY(tst.FrameCount() >= 2);
    // Each frame differs from the one before: the clips move all the way through their flight.
    for (const TAviClip *clip : {&del, &tst}) {
        int still = 0;
        // Counts frames equal to the one before. A quarter of the frame count is allowed, rounded
        // down: 6 for a clip of 24 frames, but none for a clip of 2 or 3.
        for (int i = 1; i < clip->FrameCount(); ++i)
            still += clip->Frame(i) == clip->Frame(i - 1);
        QVERIFY2(still <= clip->FrameCount() / 4, qPrintable(QString::number(still)));
    }
}

void TstAviReader::brokenClipsCannotBeOpened_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("missing");

    const QByteArray recycle = ReadFile(QStringLiteral(QZIP_RECYCLE_AVI));
    const QByteArray test = ReadFile(QStringLiteral(QZIP_TEST_AVI));
    const QByteArray good = Avi(Rle({Bytes({4, 1, 0, 1})}));
    QVERIFY(!recycle.isEmpty() && !test.isEmpty());

    // This row and the next carry the same empty bytes; the flag decides whether a file is written
    // at all.
    QTest::newRow("missing file") << QByteArray() << true;
    QTest::newRow("empty file") << QByteArray() << false;
    // The RIFF header takes 12 bytes, so 11 cuts into it and 12 leaves nothing behind it. The last
    // cut drops a single byte from the end.
    for (qsizetype cut : {qsizetype(4), qsizetype(11), qsizetype(12), qsizetype(100), qsizetype(1200),
                          recycle.size() / 2, recycle.size() - 1})
        QTest::addRow("delete clip cut at %lld", qlonglong(cut)) << recycle.left(cut) << false;
    QTest::newRow("test.avi cut in its index") << test.left(test.size() - 10) << false;
    // The clip ends with its only frame, 4, 1, 0, 1. Without the last two bytes the frame, the
    // movie list and the RIFF chunk all claim more than is there.
    QTest::newRow("hand-made clip cut in its frame") << good.left(good.size() - 2) << false;
    QTest::newRow("RIFX, not RIFF") << Patched(good, "RIFF", 0, "RIFX") << false;
    QTest::newRow("a WAVE file") << Patched(good, "AVI ", 0, "WAVE") << false;
    QTest::newRow("text") << QByteArray("This is not a clip at all, only some words.") << false;
    QTest::newRow("RLE4 compression") << Patched(good, "strf", StrfCompression, Le32(2)) << false;
    QTest::newRow("MJPG compression") << Patched(good, "strf", StrfCompression, QByteArray("MJPG")) << false;
    QTest::newRow("16-bit frames") << Patched(Avi(Rgb(1, 1, 8, {Bytes({1, 0, 0, 0})})), "strf", StrfBits, Le16(16)) << false;
    QTest::newRow("RLE8 with 24 bits") << Patched(good, "strf", StrfBits, Le16(24)) << false;
    QTest::newRow("width 0") << Patched(good, "strf", StrfWidth, Le32(0)) << false;
    QTest::newRow("width negative") << Patched(good, "strf", StrfWidth, Le32(std::uint32_t(-5))) << false;
    QTest::newRow("width 100000") << Patched(good, "strf", StrfWidth, Le32(100000)) << false;
    QTest::newRow("height 0") << Patched(good, "strf", StrfHeight, Le32(0)) << false;
    QTest::newRow("height -100000") << Patched(good, "strf", StrfHeight, Le32(std::uint32_t(-100000))) << false;
    // Offset 8 is the start of the strf body, where the bitmap header states its own size,
    // normally 40. The body is 104 bytes long here: 40 for the header and 64 for the palette.
    QTest::newRow("bitmap header size past its chunk") << Patched(good, "strf", 8, Le32(4000)) << false;
    QTest::newRow("RIFF size 4 GiB") << Patched(good, "RIFF", 4, Le32(0xffffffffu)) << false;
    // The size of a list stands directly before its type, so -4 from "movi" reaches it.
    QTest::newRow("movie list size 4 GiB") << Patched(good, "movi", -4, Le32(0xfffffff0u)) << false;
    {
        // Frames of 4096 x 4096 cost 64 MiB each once decoded; the clip is a few hundred bytes.
        Clip huge = Rle(std::vector<QByteArray>(6, Bytes({0, 1})));
        // Six such frames come to 384 MiB, though each chunk holds nothing but a valid end code.
        huge.width = huge.height = 4096;
        QTest::newRow("frames too large to decode") << Avi(huge) << false;
    }
    {
        Clip sound = Rle({Bytes({4, 1, 0, 1})});
        sound.audioStream = true;
        QTest::newRow("with a sound stream") << Avi(sound) << false;
    }
    QTest::newRow("no frames") << Avi(Rle({})) << false;
    {
        Clip other = Rle({Bytes({4, 1, 0, 1})});
        // The digits name stream 1, while the header declares only stream 0.
        other.frameId = "01dc";
        QTest::newRow("frames of another stream only") << Avi(other) << false;
    }
    // Two rows of three pixels need 8 bytes with padding, and this frame has 5. Unlike an RLE8
    // frame that ends early, it makes the whole clip unreadable.
    QTest::newRow("uncompressed frame cut short") << Avi(Rgb(3, 2, 8, {Bytes({1, 2, 3, 0, 4})})) << false;
    QTest::newRow("no header list") << Patched(good, "hdrl", 0, "junk") << false;
}

void TstAviReader::brokenClipsCannotBeOpened()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, missing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("clip.avi"));
    if (!missing)
        QVERIFY(WriteFile(path, bytes));

    TAnimate anim;
    anim.SetFileName(QFile::encodeName(QStringLiteral(QZIP_TEST_AVI)).toStdString());
    // A good clip is opened first, so the checks at the end also prove that a failed change of
    // file closes the clip that was open before.
    QVERIFY(anim.IsOpen());
    QString error;
    try {
        anim.SetFileName(QFile::encodeName(path).toStdString());
    } catch (const EAnimateError &e) {
        error = QString::fromUtf8(e.what());
    }
    // When nothing is thrown, error is still empty and this comparison fails, so a broken clip
    // that opens is caught too.
    QCOMPARE(error, QStringLiteral("Cannot open AVI"));
    QVERIFY(!anim.IsOpen());
    QCOMPARE(anim.FrameCount(), 0);
}

// Random damage to small clips: each either reads or fails with the reader's error.
void TstAviReader::mutatedClipsNeverCrash()
{
    // Between them the seeds cover RLE8 runs, literals, jumps and a second frame, 8-bit rows with
    // a palette, and 24-bit rows of 6 bytes padded to 8.
    const std::vector<QByteArray> seeds = {
        Avi(Rle({Bytes({4, 1, 0, 0, 0, 3, 5, 6, 7, 0, 0, 2, 1, 1, 2, 9, 0, 1}), Bytes({0, 2, 1, 1, 1, 5, 0, 1})})),
        Avi(Rgb(3, 2, 8, {Bytes({1, 2, 3, 0, 4, 5, 6, 0})})),
        Avi(Rgb(2, 2, 24, {Bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0})})),
    };
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    QRandomGenerator random(20261216);
    int opened = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seeds[std::size_t(round) % seeds.size()];
        const int edits = 1 + int(random.bounded(4));
        for (int e = 0; e < edits; ++e) {
            const int at = int(random.bounded(bytes.size()));
            switch (random.bounded(3)) {
            case 0: bytes[at] = char(random.bounded(256)); break;
            case 1: bytes[at] = char(random.bounded(2) ? 0xff : 0); break;
            default: bytes.truncate(at); break;
            }
            // A cut at position 0 leaves nothing to edit, and the next round would pick a position
            // in an empty array. The empty input still goes to the reader.
            if (bytes.isEmpty())
                break;
        }
        try {
            const TAviClip clip = Read(bytes);
            QVERIFY(clip.FrameCount() > 0 && clip.Width() > 0 && clip.Height() > 0);
            // Asks for the last frame as well, so damage in the frame data is exercised and not
            // only damage in the headers.
            QCOMPARE(clip.Frame(clip.FrameCount() - 1).size(), QSize(clip.Width(), clip.Height()));
            ++opened;
        } catch (const TAviClip::Error &) {
            // Only the reader's own error counts as a refusal; another exception type would leave
            // the loop and fail the test.
            ++refused;
        }
    }
    // Both outcomes occur, so the damage reached the parts that matter.
    QVERIFY(opened > 0);
    QVERIFY(refused > 0);
}

QTEST_MAIN(TstAviReader)
#include "taviclip_test.moc"
