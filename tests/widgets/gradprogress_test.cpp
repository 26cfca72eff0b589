// TGradProgress: the pictures of Major (273 x 13) and Minor (78 x 6) read back pixel by
// pixel, the bevel, the gradient modes, the percent text, and the property rules.
#include "gradprogress.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// The system colours, made distinct so that each one can be told apart in a picture.
const QColor ButtonFace(212, 208, 200);   // clBtnFace, BackColor
const QColor ButtonShadow(128, 128, 128); // clBtnShadow
const QColor ButtonLight(250, 250, 250);  // clBtnHighlight
const QColor Highlight(10, 36, 106);      // first system gradient colour
const QColor MenuFace(236, 233, 216);     // second system gradient colour
const QColor Parent(0, 120, 0);           // the window behind the bars

// Counts the calls of Paint, so that a test can tell whether a property write repainted the bar at
// once. The count also rises when the window is shown or grabbed, so tests set it to 0 just before
// the write they examine and read it before taking a picture.
class CountingBar : public TGradProgress
{
public:
    using TGradProgress::TGradProgress;
    int paints = 0;

protected:
    void Paint(QPainter &canvas) override
    {
        ++paints;
        TGradProgress::Paint(canvas);
    }
};

// A shown window with a known background that owns the bars placed in it. Bars are made with new
// and deleted with the window, so a bar pointer must not outlive its Host.
struct Host
{
    Host()
    {
        QPalette palette = window.palette();
        // Only this window gets Parent as its Window role. The application palette keeps MenuFace
        // there, and the bars' system gradient is still expected to end in MenuFace.
        palette.setColor(QPalette::Window, Parent);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(368, 136);
        window.show();
        // A widget can repaint at once only when it is visible, and the paint counts rest on that.
        // A timeout gives a warning and lets the test go on.
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
    }
    // A bar as the tools' windows set it up, shown.
    CountingBar *Bar(int left, int top, int width, int height)
    {
        auto *bar = new CountingBar(&window);
        bar->SetBounds(left, top, width, height);
        bar->SetUseSystemColors(true);
        bar->SetStartColor(2107544);
        bar->SetEndColor(clSilver);
        bar->show();
        // Lets the first paint happen now, so that setting the count to 0 leaves only later
        // repaints to be counted. That first paint also replaces the two colours written above
        // with the system's, because UseSystemColors is on.
        QCoreApplication::processEvents();
        bar->paints = 0;
        return bar;
    }
    CountingBar *Major() { return Bar(8, 100, 273, 13); }
    CountingBar *Minor() { return Bar(200, 116, 78, 6); }
    // Grabs the bar's rectangle out of the window instead of the bar alone, so pixels the bar
    // leaves unpainted show the Parent colour. Image coordinates are the bar's own, and RGB32
    // makes pixel() return full alpha, as QColor::rgb() does.
    QImage Picture(const TGradProgress *bar)
    {
        return window.grab(bar->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QWidget window;
};

// The gradient colour of column x over a span, worked out in floating point: the fraction
// of 256 rounded, then each channel moved by that many 255ths of its distance.
QColor Oracle(int x, int span, const QColor &from, const QColor &to)
{
    // For column 140 over a span of 273 this is 256 * 140 / 273 = 131.3, so 131. Red from 10 to
    // 236 then moves by 131 * 226 / 255 = 116.1 and becomes 126.
    const long t = std::lround(256.0 * x / span);
    // The distance may be negative, in which case the channel falls. The mask keeps the low byte:
    // with t = 256, a channel from 0 to 255 would reach 256 and come out as 0.
    auto channel = [t](int a, int b) { return static_cast<int>((a + std::lround(t * (b - a) / 255.0)) & 0xFF); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

QString Describe(const QImage &image, int x, int y)
{
    return QString("pixel %1,%2 is %3").arg(x).arg(y).arg(QColor(image.pixel(x, y)).name());
}

// "a-b c-d ...": the runs of columns in row y that differ from the background.
QString Runs(const QImage &image, int y, int from, int to, const QColor &background)
{
    QStringList runs;
    // -1 means that no run is open.
    int start = -1;
    // Goes one column past the end, where "on" is false without a pixel being read, so that a run
    // reaching the last column is closed too.
    for (int x = from; x <= to + 1; ++x) {
        const bool on = x <= to && image.pixel(x, y) != background.rgb();
        if (on && start < 0)
            start = x;
        if (!on && start >= 0) {
            runs << QString("%1-%2").arg(start).arg(x - 1);
            start = -1;
        }
    }
    return runs.join(' ');
}

// Blocks of a given length starting every period columns, from first up to last start.
QString Blocks(int first, int last, int length, int period)
{
    QStringList runs;
    // The end condition is on the start of a block, not its last column: Blocks(3, 136, 5, 7) ends
    // with 136-140. The text has the same form as that of Runs, so the two can be compared
    // directly.
    for (int x = first; x <= last; x += period)
        runs << QString("%1-%2").arg(x).arg(x + length - 1);
    return runs.join(' ');
}

// Which bevel colour the pixel (x, y) of a W x H bar with bevel width b shows, if any:
// rings 1..b, the top-left edge of each (row k and column k) drawn first, then the
// bottom-right edge (column W - k from row k, row H - k from column k) over it.
enum class Edge { None, TopLeft, BottomRight };
Edge BevelEdge(int x, int y, int w, int h, int b)
{
    Edge edge = Edge::None;
    // Rings are counted from 1, so row 0 and column 0 belong to no edge, and a width of 0 gives
    // None everywhere. For 273 x 13 and width 1 this edge takes row 1 from column 1 to 271 and
    // column 1 from row 1 to 11.
    for (int k = 1; k <= b; ++k)
        if ((y == k && x >= k && x <= w - k - 1) || (x == k && y >= k && y <= h - k - 1))
            edge = Edge::TopLeft;
    // For the same bar this edge takes column 272 from row 1 to 12 and row 12 from column 1 to
    // 272. The corners (272, 1) and (1, 12) therefore have the bottom-right colour.
    for (int k = 1; k <= b; ++k)
        if ((x == w - k && y >= k && y <= h - k) || (y == h - k && x >= k && x <= w - k))
            edge = Edge::BottomRight;
    return edge;
}

bool InRuns(int x, const QString &runs)
{
    // SkipEmptyParts makes an empty text mean no runs. Without it the split would give one empty
    // part, and ends[1] would not exist. Both ends of a run are inclusive.
    for (const QString &run : runs.split(' ', Qt::SkipEmptyParts)) {
        const QStringList ends = run.split('-');
        if (x >= ends[0].toInt() && x <= ends[1].toInt())
            return true;
    }
    return false;
}

} // namespace

// Tests the bar from outside, by writing properties and then looking at pixels, paint counts and
// getters. Each table row builds its own Host and bar, so no state passes from one row to the next
// except the application palette set in initTestCase. The expected pictures come from Oracle,
// Blocks and BevelEdge, which work out colours and columns separately from the bar's own drawing
// code.
class GradProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructorDefaults();
    void majorFigures_data();
    void majorFigures();
    void minorRow3_data();
    void minorRow3();
    void bevel_data();
    void bevel();
    void gradientAtLeadingColumn_data();
    void gradientAtLeadingColumn();
    void smoothFill_data();
    void smoothFill();
    void percentText_data();
    void percentText();
    void positionRule_data();
    void positionRule();
    void maxValueRule_data();
    void maxValueRule();
    void bevelWidthRule_data();
    void bevelWidthRule();
    void stepit_data();
    void stepit();
    void repaintRules_data();
    void repaintRules();
    void systemColors();
    void rawColourValues();
    void oddSizesDoNotCrash_data();
    void oddSizesDoNotCrash();
};

// Qt Test calls this once before the other slots, so the bars made later find these colours in the
// application palette.
void GradProgressTest::initTestCase()
{
    QPalette palette = QApplication::palette();
    // The three groups get equal colours, so a picture does not depend on whether the window is
    // active.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Button, ButtonFace);
        palette.setColor(group, QPalette::Dark, ButtonShadow);
        palette.setColor(group, QPalette::Light, ButtonLight);
        palette.setColor(group, QPalette::Highlight, Highlight);
        palette.setColor(group, QPalette::Window, MenuFace);
    }
    QApplication::setPalette(palette);
}

void GradProgressTest::constructorDefaults()
{
    TGradProgress bar;
    QCOMPARE(bar.UseSystemColors(), true);
    QCOMPARE(bar.Smooth(), false);
    QCOMPARE(bar.RelativeGradient(), false);
    QCOMPARE(bar.BevelStyle(), bsLowered);
    QCOMPARE(bar.BevelWidth(), TBevelWidth(1));
    // Both colours are still 0 although UseSystemColors is on: the system colours are taken over
    // during a paint, and this bar is never shown.
    QCOMPARE(bar.StartColor(), TColor(0));
    QCOMPARE(bar.EndColor(), TColor(0));
    QCOMPARE(bar.Position(), 0);
    QCOMPARE(bar.MaxValue(), 100);
    QCOMPARE(bar.Step(), 1);
    QCOMPARE(bar.ShowPercent(), false);
    QCOMPARE(bar.BackColor(), clBtnFace);
    QCOMPARE(bar.Width(), 151);
    QCOMPARE(bar.Height(), 14);
    QCOMPARE(bar.FontColor(), clWhite);
    // A size of 10 points turned into pixels: at 96 dots per inch 960 / 72 = 13.3, so 13.
    QCOMPARE(bar.font().pixelSize(), MulDiv(10, bar.logicalDpiY(), 72));
    QVERIFY(!bar.font().bold() && !bar.font().italic());
}

// F is the scaled fill width MulDiv(position, 273, 100), and E the next gap start at or after it,
// which is the first column no longer filled. Filling starts at column 3, and a gap is two columns
// wide (8 and 9, 15 and 16), which leaves blocks of 5 in a period of 7.
void GradProgressTest::majorFigures_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("runs");
    QTest::newRow("0: nothing") << 0 << QString();
    QTest::newRow("1: F 3, E 8, one block") << 1 << "3-7";
    // 50 * 273 / 100 = 136.5 rounds up to 137, and the next gap start is 141, so the last block is
    // 136-140.
    QTest::newRow("50: F 137, E 141") << 50 << Blocks(3, 136, 5, 7);
    // F is 273 and E 274, but the fill stops at column 269, four short of the width. The block
    // starting at 269 keeps just that column.
    QTest::newRow("100: last block one column at 269") << 100 << Blocks(3, 262, 5, 7) + " 269-269";
}

void GradProgressTest::majorFigures()
{
    QFETCH(int, position);
    QFETCH(QString, runs);
    Host host;
    CountingBar *bar = host.Major();
    bar->SetPosition(position);
    const QImage image = host.Picture(bar);
    QCOMPARE(image.size(), QSize(273, 13));
    // Row 5 lies inside the fill, and columns 2 to 271 are the inner area. A wider range would
    // count the bevel columns as runs.
    QCOMPARE(Runs(image, 5, 2, 271, ButtonFace), runs);
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 273; ++x) {
            QColor expected = ButtonFace;
            // The bar leaves its row 0 and column 0 unpainted, so the window shows through.
            if (x == 0 || y == 0)
                expected = Parent;
            else if (BevelEdge(x, y, 273, 13, 1) == Edge::TopLeft)
                expected = ButtonShadow;
            else if (BevelEdge(x, y, 273, 13, 1) == Edge::BottomRight)
                expected = ButtonLight;
            else if (y >= 3 && y <= 10 && InRuns(x, runs))
                expected = Oracle(x, 273, Highlight, MenuFace);
            if (image.pixel(x, y) != expected.rgb())
                QFAIL(qPrintable(Describe(image, x, y) + ", expected " + expected.name()));
        }
    }
}

// Height 6 gives a period of 3. With two columns for the gap, a block is one column wide: 3, 6, 9
// and so on.
void GradProgressTest::minorRow3_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("runs");
    QTest::newRow("0") << 0 << QString();
    // 0.78 rounds to F = 1, which is a gap start itself, so E is 1 and lies left of column 3,
    // where filling begins.
    QTest::newRow("1: F 1, E 1") << 1 << QString();
    // 1.56 rounds to F = 2 and E becomes 4, which leaves column 3 alone.
    QTest::newRow("2: F 2, E 4") << 2 << "3-3";
    QTest::newRow("50: F 39, E 40") << 50 << Blocks(3, 39, 1, 3);
    // E is 79, but the fill may not pass column 74, four short of the width. The block after 72
    // would start at 75.
    QTest::newRow("100: up to 72") << 100 << Blocks(3, 72, 1, 3);
}

void GradProgressTest::minorRow3()
{
    QFETCH(int, position);
    QFETCH(QString, runs);
    Host host;
    CountingBar *bar = host.Minor();
    bar->SetPosition(position);
    const QImage image = host.Picture(bar);
    QCOMPARE(image.size(), QSize(78, 6));
    QCOMPARE(Runs(image, 3, 2, 76, ButtonFace), runs);
    // Rows 2 to 4 and columns 2 to 76 are the whole inner area of this bar. One row is kept empty
    // above and below the fill, so row 3 is the only one that can show the gradient.
    for (int y = 2; y <= 4; ++y) {
        for (int x = 2; x <= 76; ++x) {
            const bool gradient = y == 3 && InRuns(x, runs);
            const QColor expected = gradient ? Oracle(x, 78, Highlight, MenuFace) : ButtonFace;
            if (image.pixel(x, y) != expected.rgb())
                QFAIL(qPrintable(Describe(image, x, y) + ", expected " + expected.name()));
        }
    }
}

void GradProgressTest::bevel_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("width");
    QTest::newRow("lowered 1") << int(bsLowered) << 1;
    QTest::newRow("raised 1") << int(bsRaised) << 1;
    QTest::newRow("lowered 3") << int(bsLowered) << 3;
    QTest::newRow("raised 2") << int(bsRaised) << 2;
    QTest::newRow("none") << int(bsLowered) << 0;
}

void GradProgressTest::bevel()
{
    QFETCH(int, style);
    QFETCH(int, width);
    Host host;
    // The position stays 0, so nothing is filled and the inner area must be plain ButtonFace.
    CountingBar *bar = host.Bar(10, 10, 40, 20);
    bar->SetBevelStyle(TBevelStyle(style));
    bar->SetBevelWidth(TBevelWidth(width));
    QCOMPARE(int(bar->BevelWidth()), width);
    const QImage image = host.Picture(bar);
    // A raised bar has the light colour at the top left and the shadow at the bottom right; a
    // lowered one has them the other way round.
    const QColor topLeft = style == bsRaised ? ButtonLight : ButtonShadow;
    const QColor bottomRight = style == bsRaised ? ButtonShadow : ButtonLight;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            QColor expected = ButtonFace;  // the empty inner area
            if (x == 0 || y == 0)
                expected = Parent;
            else if (BevelEdge(x, y, 40, 20, width) == Edge::TopLeft)
                expected = topLeft;
            else if (BevelEdge(x, y, 40, 20, width) == Edge::BottomRight)
                expected = bottomRight;
            if (image.pixel(x, y) != expected.rgb())
                QFAIL(qPrintable(Describe(image, x, y) + ", expected " + expected.name()));
        }
    }
}

// At position 50 the fill ends before E = 141. The relative gradient spreads over that rounded-up
// 141, not over the 137 that MulDiv gives.
void GradProgressTest::gradientAtLeadingColumn_data()
{
    QTest::addColumn<bool>("relative");
    QTest::addColumn<int>("span");
    QTest::newRow("absolute: spread over the width") << false << 273;
    QTest::newRow("relative: spread over the fill") << true << 141;
}

void GradProgressTest::gradientAtLeadingColumn()
{
    QFETCH(bool, relative);
    QFETCH(int, span);
    Host host;
    CountingBar *bar = host.Major();
    bar->SetRelativeGradient(relative);
    bar->SetPosition(50);
    const QImage image = host.Picture(bar);
    // Column 140 is the last filled one, since E = 141 is already a gap.
    const QColor leading(image.pixel(140, 5));
    QCOMPARE(leading, Oracle(140, span, Highlight, MenuFace));
    QCOMPARE(QColor(image.pixel(3, 5)), Oracle(3, span, Highlight, MenuFace));
    // A coarse check of the end result that does not use Oracle. Red at column 140 is 126 in
    // absolute mode, where the middle of 10 and 236 is 123, and 235 in relative mode, where the
    // end colour has 236.
    for (auto [from, to, got] : {std::tuple{Highlight.red(), MenuFace.red(), leading.red()},
                                 std::tuple{Highlight.green(), MenuFace.green(), leading.green()},
                                 std::tuple{Highlight.blue(), MenuFace.blue(), leading.blue()}}) {
        if (relative)
            QVERIFY2(std::abs(got - to) <= 2, "relative: the leading edge is nearly the end colour");
        else
            QVERIFY2(std::abs(got - (from + to) / 2) <= 4, "absolute: the leading edge is about the middle");
    }
}

// Without blocks E equals F, so the fill runs from column 3 to F - 1 with no gaps.
void GradProgressTest::smoothFill_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("runs");
    QTest::newRow("0: E 0") << 0 << QString();
    QTest::newRow("1: F 3, E 3") << 1 << QString();
    // 5.46 rounds to F = 5, so columns 3 and 4 are filled. Position 1 gives F = 3 and therefore
    // nothing.
    QTest::newRow("2: F 5, E 5") << 2 << "3-4";
    QTest::newRow("50: F 137") << 50 << "3-136";
    QTest::newRow("100: up to W - 4") << 100 << "3-269";
}

void GradProgressTest::smoothFill()
{
    QFETCH(int, position);
    QFETCH(QString, runs);
    Host host;
    CountingBar *bar = host.Major();
    bar->SetSmooth(true);
    bar->SetPosition(position);
    const QImage image = host.Picture(bar);
    for (int y = 3; y <= 10; ++y)
        QCOMPARE(Runs(image, y, 2, 271, ButtonFace), runs);
    // Rows 2 and 11 are the empty margin between the bevel and the fill.
    QCOMPARE(Runs(image, 2, 2, 271, ButtonFace), QString());
    QCOMPARE(Runs(image, 11, 2, 271, ButtonFace), QString());
}

// The number shown comes from the rounded fill width, not from the position. On the bar 78 wide,
// positions 2 and 3 both give F = 2, and 200 / 78 = 2.56 rounds to 3%. The column "others" holds
// near readings that must not match, among them the position itself.
void GradProgressTest::percentText_data()
{
    QTest::addColumn<bool>("major");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("others");
    QTest::newRow("Minor at 2 reads 3%") << false << 2 << "3%" << QStringList{"2%", "4%", "30%"};
    QTest::newRow("Minor at 3 reads 3%") << false << 3 << "3%" << QStringList{"2%", "4%", "30%"};
    QTest::newRow("Minor at 100") << false << 100 << "100%" << QStringList{"99%", "10%"};
    QTest::newRow("Major at 50 reads 50%") << true << 50 << "50%" << QStringList{"49%", "51%", "5%"};
    QTest::newRow("Major at 0") << true << 0 << "0%" << QStringList{"8%", "6%"};
}

void GradProgressTest::percentText()
{
    QFETCH(bool, major);
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(QStringList, others);
    Host host;
    CountingBar *bar = major ? host.Major() : host.Minor();
    bar->SetPosition(position);
    // The picture without text has to be taken first: it is both the base for the comparison
    // outside the inner area and the ground on which the reference text is drawn.
    const QImage plain = host.Picture(bar);
    bar->SetShowPercent(true);
    const QImage shown = host.Picture(bar);
    // With a bevel of 1 this covers columns 2 to W - 2 and rows 2 to H - 2, the area between the
    // edges. On the bar 6 high that is just three rows, so only a slice of the text can be seen.
    const QRect inner(2, 2, bar->Width() - 3, bar->Height() - 3);

    // Only the inner area changes, and it does change: the text is there, cut to the area.
    QVERIFY(shown != plain);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (!inner.contains(x, y) && shown.pixel(x, y) != plain.pixel(x, y))
                QFAIL(qPrintable("text outside the inner area: " + Describe(shown, x, y)));

    // The same text drawn by Qt centred in the inner area over the plain bar.
    auto reference = [&](const QString &label) {
        // Painting on the copy leaves "plain" as it is for the next label.
        QImage image = plain;
        QPainter painter(&image);
        painter.setFont(bar->font());
        painter.setPen(Qt::white);
        // TextDontClip stops drawText from cutting the text by itself, so this clip rectangle
        // alone decides what is visible.
        painter.setClipRect(inner);
        painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, label);
        return image;
    };
    QCOMPARE(shown, reference(text));
    // Shows that the equality above means something: even in a slice three rows high, the
    // neighbouring numbers must look different.
    for (const QString &other : others)
        QVERIFY2(shown != reference(other), qPrintable("reads like " + other));
}

// A value outside 0 to MaxValue is dropped, so the old position stays. Dropped and unchanged
// values cause no repaint.
void GradProgressTest::positionRule_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("repaints");
    QTest::newRow("in range") << 10 << 50 << 50 << true;
    QTest::newRow("to MaxValue") << 10 << 100 << 100 << true;
    QTest::newRow("to 0") << 10 << 0 << 0 << true;
    QTest::newRow("same value") << 10 << 10 << 10 << false;
    QTest::newRow("-1 dropped") << 10 << -1 << 10 << false;
    QTest::newRow("MaxValue + 1 dropped") << 10 << 101 << 10 << false;
    QTest::newRow("far above dropped, not clamped") << 10 << 5000 << 10 << false;
}

void GradProgressTest::positionRule()
{
    QFETCH(int, start);
    QFETCH(int, write);
    QFETCH(int, expected);
    QFETCH(bool, repaints);
    Host host;
    CountingBar *bar = host.Major();
    bar->SetPosition(start);
    // Writing the start position repaints as well, so the count is cleared between the two writes.
    bar->paints = 0;
    bar->SetPosition(write);
    QCOMPARE(bar->Position(), expected);
    // A repaint happens inside the write, not at some later paint cycle.
    QCOMPARE(bar->paints, repaints ? 1 : 0);
}

void GradProgressTest::maxValueRule_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("expectedPosition");
    QTest::addColumn<bool>("repaints");
    QTest::addColumn<QString>("runs");
    QTest::newRow("below Position pulls it down: drawn full") << 80 << 50 << 50 << true
                                                              << Blocks(3, 262, 5, 7) + " 269-269";
    // 80 * 273 / 160 = 136.5 gives F = 137, the same fill as position 50 of 100.
    QTest::newRow("above Position keeps it") << 80 << 160 << 80 << true << Blocks(3, 136, 5, 7);
    // 80 * 273 / 100 = 218.4 gives F = 218 = 31 * 7 + 1, already a gap start, so the last block is
    // 213-217.
    QTest::newRow("same value") << 80 << 100 << 80 << false << Blocks(3, 213, 5, 7);
    // MulDiv returns -1 for the zero divisor, and the next gap start after -1 is column 1, still
    // left of the first filled column.
    QTest::newRow("0 accepted: F is -1, nothing drawn") << 0 << 0 << 0 << true << QString();
    // The position 30 lies above -5 and is pulled down to it. Then -5 * 273 / -5 = 273 is the full
    // width.
    QTest::newRow("negative accepted: drawn full") << 30 << -5 << -5 << true << Blocks(3, 262, 5, 7) + " 269-269";
}

void GradProgressTest::maxValueRule()
{
    QFETCH(int, position);
    QFETCH(int, maxValue);
    QFETCH(int, expectedPosition);
    QFETCH(bool, repaints);
    QFETCH(QString, runs);
    Host host;
    CountingBar *bar = host.Major();
    bar->SetPosition(position);
    bar->paints = 0;
    bar->SetMaxValue(maxValue);
    QCOMPARE(bar->MaxValue(), maxValue);
    QCOMPARE(bar->Position(), expectedPosition);
    // The count is read before Picture, because the grab paints the bar again. One repaint is
    // expected even when the write changes both MaxValue and Position.
    QCOMPARE(bar->paints, repaints ? 1 : 0);
    QCOMPARE(Runs(host.Picture(bar), 5, 2, 271, ButtonFace), runs);
}

// The cases fit the rule value < width / 2 - 1 in integers: the limit is 9 for a width of 20, so 8
// passes and 9 does not, and 0 for a width of 3, so even 0 is refused. Height plays no part: the
// bar 78 wide takes 10 at a height of 6. A refused value leaves the old width in place but still
// repaints.
void GradProgressTest::bevelWidthRule_data()
{
    QTest::addColumn<int>("barWidth");
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("repaints");
    QTest::newRow("20 wide: 8 accepted") << 20 << 8 << 8 << true;
    QTest::newRow("20 wide: 9 refused, repaints") << 20 << 9 << 1 << true;
    QTest::newRow("20 wide: 10 refused, repaints") << 20 << 10 << 1 << true;
    QTest::newRow("same value") << 20 << 1 << 1 << false;
    QTest::newRow("4 wide: 0 accepted") << 4 << 0 << 0 << true;
    QTest::newRow("3 wide: 0 refused (signed)") << 3 << 0 << 1 << true;
    // 1 is the width a new bar already has, so that row alone expects no repaint.
    for (int value = 0; value <= 10; ++value)
        QTest::addRow("Minor: %d accepted", value) << 78 << value << value << (value != 1);
    QTest::newRow("Minor: 11 is outside 0..10") << 78 << 11 << 1 << true;
}

void GradProgressTest::bevelWidthRule()
{
    QFETCH(int, barWidth);
    QFETCH(int, write);
    QFETCH(int, expected);
    QFETCH(bool, repaints);
    Host host;
    CountingBar *bar = host.Bar(10, 10, barWidth, 6);
    bar->SetBevelWidth(TBevelWidth(write));
    QCOMPARE(int(bar->BevelWidth()), expected);
    QCOMPARE(bar->paints, repaints ? 1 : 0);
}

// The step goes by the same rule as a written position: a sum outside 0 to MaxValue leaves the
// position alone, so 99 + 5 stays at 99 and is not cut to 100.
void GradProgressTest::stepit_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("repaints");
    QTest::newRow("99 + 5 would pass MaxValue") << 99 << 5 << 99 << false;
    QTest::newRow("99 + 1 reaches MaxValue") << 99 << 1 << 100 << true;
    QTest::newRow("negative step moves down") << 5 << -3 << 2 << true;
    QTest::newRow("below 0 does nothing") << 2 << -3 << 2 << false;
    QTest::newRow("step 0 does nothing") << 40 << 0 << 40 << false;
    // The sum 2147483697 lies above the largest int. If it wrapped it would turn negative; the
    // expected outcome is that of any sum above MaxValue, no move and no repaint.
    QTest::newRow("huge step does not wrap") << 50 << 2147483647 << 50 << false;
}

void GradProgressTest::stepit()
{
    QFETCH(int, position);
    QFETCH(int, step);
    QFETCH(int, expected);
    QFETCH(bool, repaints);
    Host host;
    CountingBar *bar = host.Major();
    bar->SetPosition(position);
    bar->SetStep(step);
    bar->paints = 0;
    bar->Stepit();
    QCOMPARE(bar->Position(), expected);
    QCOMPARE(bar->Step(), step);
    QCOMPARE(bar->paints, repaints ? 1 : 0);
}

// Writes to the first four properties do not repaint, so their effect is seen only at the next
// paint. The others repaint once, and only if the value changes.
void GradProgressTest::repaintRules_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("repaints");
    QTest::newRow("UseSystemColors") << "UseSystemColors" << false;
    QTest::newRow("Smooth") << "Smooth" << false;
    QTest::newRow("RelativeGradient") << "RelativeGradient" << false;
    QTest::newRow("Step") << "Step" << false;
    QTest::newRow("BevelStyle changed") << "BevelStyle" << true;
    QTest::newRow("BevelStyle same") << "BevelStyle same" << false;
    QTest::newRow("StartColor changed") << "StartColor" << true;
    QTest::newRow("StartColor same") << "StartColor same" << false;
    QTest::newRow("EndColor changed") << "EndColor" << true;
    QTest::newRow("EndColor same") << "EndColor same" << false;
    QTest::newRow("ShowPercent changed") << "ShowPercent" << true;
    QTest::newRow("ShowPercent same") << "ShowPercent same" << false;
    QTest::newRow("BackColor changed") << "BackColor" << true;
    QTest::newRow("BackColor same") << "BackColor same" << false;
}

void GradProgressTest::repaintRules()
{
    QFETCH(QString, property);
    QFETCH(bool, repaints);
    Host host;
    CountingBar *bar = host.Major();
    // With system colours on, each paint would overwrite StartColor and EndColor, and the "same"
    // rows below would then be writing values that differ.
    bar->SetUseSystemColors(false);  // keeps StartColor and EndColor as written
    bar->SetStartColor(0x112233);
    bar->SetEndColor(0x445566);
    bar->paints = 0;
    if (property == "UseSystemColors") {
        bar->SetUseSystemColors(true);
        QCOMPARE(bar->UseSystemColors(), true);
    } else if (property == "Smooth") {
        bar->SetSmooth(true);
        QCOMPARE(bar->Smooth(), true);
    } else if (property == "RelativeGradient") {
        bar->SetRelativeGradient(true);
        QCOMPARE(bar->RelativeGradient(), true);
    } else if (property == "Step") {
        bar->SetStep(7);
        QCOMPARE(bar->Step(), 7);
    } else if (property == "BevelStyle") {
        bar->SetBevelStyle(bsRaised);
        QCOMPARE(bar->BevelStyle(), bsRaised);
    } else if (property == "BevelStyle same") {
        // Lowered is the style a new bar has. The other "same" rows likewise repeat a default or a
        // value written above.
        bar->SetBevelStyle(bsLowered);
    } else if (property == "StartColor") {
        bar->SetStartColor(0x010203);
        QCOMPARE(bar->StartColor(), TColor(0x010203));
    } else if (property == "StartColor same") {
        bar->SetStartColor(0x112233);
    } else if (property == "EndColor") {
        bar->SetEndColor(clWhite);
        QCOMPARE(bar->EndColor(), clWhite);
    } else if (property == "EndColor same") {
        bar->SetEndColor(0x445566);
    } else if (property == "ShowPercent") {
        bar->SetShowPercent(true);
        QCOMPARE(bar->ShowPercent(), true);
    } else if (property == "ShowPercent same") {
        bar->SetShowPercent(false);
    } else if (property == "BackColor") {
        bar->SetBackColor(clWhite);
        QCOMPARE(bar->BackColor(), clWhite);
    } else if (property == "BackColor same") {
        bar->SetBackColor(clBtnFace);
    } else {
        // Stops a misspelt row name in the table from passing as a write that does not repaint.
        QFAIL("unknown property");
    }
    QCOMPARE(bar->paints, repaints ? 1 : 0);
}

void GradProgressTest::systemColors()
{
    // A bar not shown yet cannot paint: what was written stays until its first paint.
    Host host;
    // Made directly and not through Host::Bar, which would show the bar and let its first paint
    // replace the colours.
    auto *bar = new CountingBar(&host.window);
    bar->hide();
    bar->SetStartColor(2107544);
    QCOMPARE(bar->paints, 0);
    QCOMPARE(bar->StartColor(), TColor(2107544));
    // Every paint of a bar with UseSystemColors replaces both colours with the system's.
    bar->show();
    QCoreApplication::processEvents();
    QVERIFY(bar->paints > 0);
    // A TColor holds red in the low byte, then green, then blue, so (10, 36, 106) becomes
    // 0x6A240A.
    const TColor highlight = TColor(Highlight.red()) | TColor(Highlight.green()) << 8 | TColor(Highlight.blue()) << 16;
    const TColor menu = TColor(MenuFace.red()) | TColor(MenuFace.green()) << 8 | TColor(MenuFace.blue()) << 16;
    QCOMPARE(bar->StartColor(), highlight);
    QCOMPARE(bar->EndColor(), menu);
    // The write changes the value and so repaints at once; that paint puts the system colour back
    // before the getter is read.
    bar->SetEndColor(clSilver);
    QCOMPARE(bar->EndColor(), menu);
    // Without it, the colours written are the colours shown.
    bar->SetUseSystemColors(false);
    bar->SetBounds(8, 100, 273, 13);
    bar->SetStartColor(2107544);
    bar->SetEndColor(clSilver);
    bar->SetPosition(100);
    const QImage image = host.Picture(bar);
    // 2107544 is 0x202898, and read from the low byte that is red 152, green 40, blue 32.
    QCOMPARE(QColor(image.pixel(3, 5)), Oracle(3, 273, QColor(152, 40, 32), QColor(192, 192, 192)));
    QCOMPARE(QColor(image.pixel(269, 5)), Oracle(269, 273, QColor(152, 40, 32), QColor(192, 192, 192)));
}

void GradProgressTest::rawColourValues()
{
    // The gradient takes the raw bits of a system colour value: clBtnFace is red 15.
    Host host;
    CountingBar *bar = host.Major();
    bar->SetUseSystemColors(false);
    bar->SetStartColor(clBtnFace);
    bar->SetEndColor(clBtnFace);
    bar->SetPosition(100);
    const QImage image = host.Picture(bar);
    // Both ends have the same raw bits, so the gradient is one flat colour. Columns 3 and 200 both
    // lie within blocks, the second in 199-203.
    QCOMPARE(QColor(image.pixel(3, 5)), QColor(15, 0, 0));
    QCOMPARE(QColor(image.pixel(200, 5)), QColor(15, 0, 0));
    // While BackColor, a system colour too, is resolved.
    QCOMPARE(QColor(image.pixel(8, 5)), ButtonFace);
}

// Heights 1 and 2 bring the block period down to 0 and 1. At 12 x 4 with a bevel of 4 the inner
// area would start at row 5 and end at row -1, and at width 1 there is nothing but the unpainted
// column 0.
void GradProgressTest::oddSizesDoNotCrash_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("bevel");
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<int>("maxValue");
    QTest::newRow("height 1, blocks") << QSize(50, 1) << 0 << false << 100;
    QTest::newRow("height 2, blocks") << QSize(50, 2) << 0 << false << 100;
    QTest::newRow("inner area inverted") << QSize(12, 4) << 4 << false << 100;
    QTest::newRow("width 1") << QSize(1, 13) << 0 << true << 100;
    QTest::newRow("MaxValue 0, no bevel, smooth") << QSize(40, 10) << 0 << true << 0;
    QTest::newRow("MaxValue 0, no bevel, blocks") << QSize(40, 10) << 0 << false << 0;
}

void GradProgressTest::oddSizesDoNotCrash()
{
    QFETCH(QSize, size);
    QFETCH(int, bevel);
    QFETCH(bool, smooth);
    QFETCH(int, maxValue);
    Host host;
    CountingBar *bar = host.Bar(10, 10, 40, 20);
    // Set while the bar is still 40 wide, since the width decides which bevels are accepted:
    // bevelWidthRule expects even 0 to be refused at a width of 3. The shrinking comes afterwards
    // and keeps the bevel.
    bar->SetBevelWidth(TBevelWidth(bevel));
    bar->SetBounds(10, 10, size.width(), size.height());
    bar->SetSmooth(smooth);
    bar->SetPosition(100);
    // Comes after SetPosition(100): a MaxValue of 0 then pulls the position down to 0. In the
    // other order 100 would be out of range and dropped.
    bar->SetMaxValue(maxValue);
    bar->SetShowPercent(true);
    const QImage image = host.Picture(bar);
    QCOMPARE(image.size(), size);
    // At these sizes too, row 0 and column 0 must stay unpainted.
    for (int x = 0; x < size.width(); ++x)
        QCOMPARE(QColor(image.pixel(x, 0)), Parent);
    for (int y = 0; y < size.height(); ++y)
        QCOMPARE(QColor(image.pixel(0, y)), Parent);
    if (maxValue == 0) {
        // Nothing is filled, and the inner area holds no stray dark outline: only BackColor
        // and the white percent text blended over it.
        for (int y = 1; y < size.height(); ++y)
            for (int x = 1; x < size.width(); ++x) {
                const QColor c(image.pixel(x, y));
                // White text blended over ButtonFace can only raise a channel, so no channel may
                // fall below that of ButtonFace. The rows with MaxValue 0 have no bevel, whose
                // shadow would be darker.
                const bool light = c.red() >= ButtonFace.red() && c.green() >= ButtonFace.green() &&
                                   c.blue() >= ButtonFace.blue();
                QVERIFY2(light, qPrintable(Describe(image, x, y)));
            }
    }
}

// Unlike the arithmetic tests, these need the application object that QTEST_MAIN makes, because
// they create widgets.
QTEST_MAIN(GradProgressTest)
#include "gradprogress_test.moc"
