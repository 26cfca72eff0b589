// TFileLabel: splitting, fitting with a fixed 6-pixel measure, the recompute triggers,
// and the caption as drawn.
#include "filelbl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Every character 6 pixels wide; counts the measurements, each one a text measured.
class SixPixelLabel : public TFileLabel
{
public:
    using TFileLabel::TFileLabel;
    // Makes the expected captions independent of the installed fonts. The length is taken from the
    // decoded text, so a two-byte accented letter still counts as one character of 6 pixels.
    int TextWidth(const std::string &text) const override
    {
        ++measured;
        return 6 * static_cast<int>(QString::fromUtf8(text.c_str()).size());
    }
    // Mutable because TextWidth is const. Tests set it to 0 and then look whether an action made
    // the label measure.
    mutable int measured = 0;
};

// A shown window with its own background colour, to hold the labels.
struct Host
{
    // Returns once the window is exposed or the wait has run out, so tests normally start on a
    // window that is really on screen. The green background is the exact colour that
    // drawsOneClippedLine takes for "nothing drawn".
    Host()
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(0, 120, 0));
        palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(400, 100);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
    }
    // Labels created with this window as parent are deleted with it, which is why the tests never
    // delete them.
    QWidget window;
};

// The caption a fresh label without a parent computes for the given state. The triggers test also
// uses it as the reference for a label that reached the same state step by step.
std::string Fit(const std::string &name, const std::string &separator, int width, TDirection direction)
{
    SixPixelLabel label;
    label.SetSeparator(separator);
    label.SetDirection(direction);
    label.SetBounds(0, 0, width, 17);
    label.SetFileName(name);
    return label.Caption();
}

// 32 characters, so 192 pixels in a SixPixelLabel.
const char *const Worked = "C:/Data/Reports/2020/summary.txt";

} // namespace

class FileLabelTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests. A slot with the suffix _data runs before its
    // namesake and fills the rows that QFETCH reads.
    void splitText_data();
    void splitText();
    void hasDrive_data();
    void hasDrive();
    void workedTable_data();
    void workedTable();
    void cases_data();
    void cases();
    void triggers_data();
    void triggers();
    void emptyNameMeasuresNothing();
    void realFontMeasure();
    void drawsOneClippedLine();
    void accelChar();
};

void FileLabelTest::splitText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("plain") << "a/b/c" << "/" << QStringList{"a", "b", "c"};
    QTest::newRow("no separator") << "abc" << "/" << QStringList{"abc"};
    // Empty text still gives one part, an empty one, so the list never comes back without a new
    // entry.
    QTest::newRow("empty text") << "" << "/" << QStringList{""};
    QTest::newRow("empty separator") << "a/b" << "" << QStringList{"a/b"};
    // Empty parts are kept: four separators make five parts, so joining them again gives the
    // original text.
    QTest::newRow("leading, doubled, trailing") << "/a//b/" << "/" << QStringList{"", "a", "", "b", ""};
    // The search goes from left to right, so of the three colons the first two separate and the
    // third stays with "c".
    QTest::newRow("long separator") << "a::b:::c" << "::" << QStringList{"a", "b", ":c"};
    QTest::newRow("backslash") << "C:\\x\\y.zip" << "\\" << QStringList{"C:", "x", "y.zip"};
}

void FileLabelTest::splitText()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, parts);
    // SplitText appends: what the list held stays in front.
    std::vector<std::string> list{"kept"};
    std::vector<std::string> &same = SplitText(text.toStdString(), separator.toStdString(), list);
    // Compares addresses: the returned reference is the caller's list, not another one with equal
    // content.
    QCOMPARE(&same, &list);
    QStringList got;
    for (const std::string &part : list)
        got << QString::fromStdString(part);
    QCOMPARE(got, QStringList{"kept"} + parts);
}

// What counts is the first part of the name: it has to end in a colon with at least one character
// before it. In "a:b/x.txt" that part is "a:b", and behind a leading separator it is empty, so
// neither has a drive.
void FileLabelTest::hasDrive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("drive");
    QTest::newRow("C:") << "C:/Data/x.txt" << true;
    QTest::newRow("ftp:") << "ftp:/pub/x.txt" << true;
    QTest::newRow("drive alone") << "C:" << true;
    QTest::newRow("colon alone") << ":/pub/x.txt" << false;
    QTest::newRow("no colon") << "docs/x.txt" << false;
    QTest::newRow("colon inside") << "a:b/x.txt" << false;
    QTest::newRow("leading separator") << "/C:/x.txt" << false;
}

void FileLabelTest::hasDrive()
{
    QFETCH(QString, name);
    QFETCH(bool, drive);
    SixPixelLabel label;
    label.SetSeparator("/");
    label.SetFileName(name.toStdString());
    QCOMPARE(label.HasDrive(), drive);
}

void FileLabelTest::workedTable_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("fromLeft");
    QTest::addColumn<QString>("fromRight");
    const QString whole = Worked;
    QTest::newRow("300") << 300 << whole << whole;
    // A name exactly as wide as the label still counts as fitting.
    QTest::newRow("192 exactly wide") << 192 << whole << whole;
    // One pixel less and a directory has to go. Either direction leaves 31 characters, or 186
    // pixels: from the left "Data" is replaced by the dots, from the right "2020".
    QTest::newRow("191") << 191 << "C:/.../Reports/2020/summary.txt" << "C:/Data/Reports/.../summary.txt";
    QTest::newRow("186") << 186 << "C:/.../Reports/2020/summary.txt" << "C:/Data/Reports/.../summary.txt";
    QTest::newRow("185") << 185 << "C:/.../2020/summary.txt" << "C:/Data/.../summary.txt";
    // 23 characters make 138 pixels, so a row that keeps a directory may fill the label
    // completely.
    QTest::newRow("138 candidate exactly fits") << 138 << "C:/.../2020/summary.txt" << "C:/Data/.../summary.txt";
    QTest::newRow("137") << 137 << "C:/.../summary.txt" << "C:/.../summary.txt";
    QTest::newRow("109") << 109 << "C:/.../summary.txt" << "C:/.../summary.txt";
    // "C:/.../summary.txt" is 18 characters, exactly 108 pixels, and is refused here though it is
    // taken at 109. Unlike the rows with a directory, this one has to be narrower than the label.
    QTest::newRow("108 drive row not strictly narrower") << 108 << ".../summary.txt" << ".../summary.txt";
    QTest::newRow("91") << 91 << ".../summary.txt" << ".../summary.txt";
    // The same strict rule: ".../summary.txt" takes 90 pixels and is used only from 91 on.
    QTest::newRow("90 ellipsis row not strictly narrower") << 90 << "summary.txt" << "summary.txt";
    QTest::newRow("66") << 66 << "summary.txt" << "summary.txt";
    // The last part is the shortest caption there is. At 66 pixels it does not fit into 20, but it
    // is returned whole and clipped when painted.
    QTest::newRow("20 cut off when drawn") << 20 << "summary.txt" << "summary.txt";
}

void FileLabelTest::workedTable()
{
    QFETCH(int, width);
    QFETCH(QString, fromLeft);
    QFETCH(QString, fromRight);
    QCOMPARE(QString::fromStdString(Fit(Worked, "/", width, drFromLeft)), fromLeft);
    QCOMPARE(QString::fromStdString(Fit(Worked, "/", width, drFromRight)), fromRight);
}

void FileLabelTest::cases_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("fromLeft");
    QTest::addColumn<QString>("fromRight");
    // Directories are kept from one end until the first one that does not fit. "C:/a/.../b/c.txt"
    // would need only 96 pixels, but reaching it would mean skipping the long directory and going
    // on behind it.
    QTest::newRow("walk stops at first misfit, 120") << "C:/a/verylongdirectoryname/b/c.txt" << "/" << 120
                                                     << "C:/.../b/c.txt" << "C:/a/.../c.txt";
    QTest::newRow("walk stops at first misfit, 196") << "C:/a/verylongdirectoryname/b/c.txt" << "/" << 196
                                                     << "C:/.../b/c.txt" << "C:/a/.../c.txt";
    // From the right, "docs/.../report.pdf" would take 114 pixels, more than the 110 there are, so
    // no directory stays.
    QTest::newRow("no drive") << "docs/2020/q1/report.pdf" << "/" << 110 << ".../q1/report.pdf" << ".../report.pdf";
    QTest::newRow("exactly as wide as the label") << "abc/defghi" << "/" << 60 << "abc/defghi" << "abc/defghi";
    // The last part is the empty text behind the final separator, and it is kept like any file
    // name. That is why the caption ends in a separator.
    QTest::newRow("trailing separator") << "C:/Data/Reports/" << "/" << 60 << "C:/.../" << "C:/.../";
    // The two empty parts in front count as directories. From the right they are kept first, which
    // leaves "//" before the dots; from the left they are the first to go.
    QTest::newRow("leading and doubled separators") << "//server/share/dir/file.txt" << "/" << 100
                                                    << ".../dir/file.txt" << "//.../file.txt";
    // Without a separator the name is a single part, so there is nothing to replace by dots.
    QTest::newRow("empty separator: whole, cut off") << "C:/Data/Reports/2020/summary.txt" << "" << 100
                                                     << Worked << Worked;
    QTest::newRow("no separator in a long name") << "averyveryverylongname.txt" << "/" << 60
                                                 << "averyveryverylongname.txt" << "averyveryverylongname.txt";
    // The ellipsis is "..." and the whole separator " > ".
    QTest::newRow("long separator") << "C: > one > two > three > leaf" << " > " << 160
                                    << "C: > ... > three > leaf" << "C: > one > ... > leaf";
    QTest::newRow("long separator, tight") << "C: > one > two > three > leaf" << " > " << 100
                                           << "C: > ... > leaf" << "C: > ... > leaf";
    QTest::newRow("ftp: counts as a drive") << "ftp:/pub/linux/kernel/file.tgz" << "/" << 150
                                            << "ftp:/.../kernel/file.tgz" << "ftp:/pub/.../file.tgz";
    // A lone colon is treated like a directory: from the left it is dropped, where "ftp:" stays in
    // front of the dots. The result is 25 characters, exactly the 150 pixels of the label.
    QTest::newRow("colon alone is no drive") << ":/pub/linux/kernel/file.tgz" << "/" << 150
                                             << ".../linux/kernel/file.tgz" << ":/pub/linux/.../file.tgz";
    QTest::newRow("backslash separator") << "C:\\Data\\Reports\\2020\\summary.txt" << "\\" << 138
                                         << "C:\\...\\2020\\summary.txt" << "C:\\Data\\...\\summary.txt";
}

void FileLabelTest::cases()
{
    QFETCH(QString, name);
    QFETCH(QString, separator);
    QFETCH(int, width);
    QFETCH(QString, fromLeft);
    QFETCH(QString, fromRight);
    const std::string n = name.toStdString(), s = separator.toStdString();
    QCOMPARE(QString::fromStdString(Fit(n, s, width, drFromLeft)), fromLeft);
    QCOMPARE(QString::fromStdString(Fit(n, s, width, drFromRight)), fromRight);
}

// The column recomputes says whether the action measures text, splits whether it changes the
// parts. Only a new name or separator does both. Setting an equal name, separator or direction
// costs nothing, but SetBounds measures even with unchanged bounds. Painting, showing and colours
// must not measure.
void FileLabelTest::triggers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("recomputes");
    QTest::addColumn<bool>("splits");
    QTest::newRow("same name") << "same name" << false << false;
    QTest::newRow("new name") << "new name" << true << true;
    QTest::newRow("same separator") << "same separator" << false << false;
    QTest::newRow("new separator") << "new separator" << true << true;
    QTest::newRow("same direction") << "same direction" << false << false;
    QTest::newRow("new direction") << "new direction" << true << false;
    QTest::newRow("SetBounds unchanged") << "SetBounds unchanged" << true << false;
    QTest::newRow("SetWidth") << "SetWidth" << true << false;
    QTest::newRow("own font") << "own font" << true << false;
    QTest::newRow("parent font") << "parent font" << true << false;
    QTest::newRow("repaint") << "repaint" << false << false;
    QTest::newRow("grab") << "grab" << false << false;
    QTest::newRow("hide and show") << "hide and show" << false << false;
    QTest::newRow("palette") << "palette" << false << false;
}

void FileLabelTest::triggers()
{
    QFETCH(QString, action);
    QFETCH(bool, recomputes);
    QFETCH(bool, splits);
    Host host;
    auto *label = new SixPixelLabel(&host.window);
    label->SetSeparator("/");
    label->SetBounds(8, 8, 150, 17);
    label->SetFileName(Worked);
    label->show();
    // Events still pending from the set-up are handled here, before the counter is reset;
    // otherwise their measuring would be charged to the action.
    QCoreApplication::processEvents();
    const std::vector<std::string> partsBefore = label->Parts();
    const std::string captionBefore = label->Caption();
    // The starting point at 150 pixels: this caption takes 138, and with "Reports" it would take
    // 186.
    QCOMPARE(QString::fromStdString(captionBefore), QString("C:/.../2020/summary.txt"));
    label->measured = 0;

    // The changed values really alter the parts: the new name has another year, and the new
    // separator "a" occurs inside "Data" and "summary".
    if (action == "same name")
        label->SetFileName(Worked);
    else if (action == "new name")
        label->SetFileName("C:/Data/Reports/2021/summary.txt");
    else if (action == "same separator")
        label->SetSeparator("/");
    else if (action == "new separator")
        label->SetSeparator("a");
    else if (action == "same direction")
        label->SetDirection(drFromLeft);
    else if (action == "new direction")
        label->SetDirection(drFromRight);
    else if (action == "SetBounds unchanged")
        label->SetBounds(8, 8, 150, 17);
    else if (action == "SetWidth")
        label->SetWidth(186);
    else if (action == "own font") {
        QFont font = label->font();
        // pixelSize is -1 for a font set in points. The fixed 20 then stands in, since adding 3 to
        // -1 would ask for a tiny font.
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 3 : 20);
        label->setFont(font);
    } else if (action == "parent font") {
        // The label has no font of its own in this row, so Qt passes the window's new font down to
        // it.
        QFont font = host.window.font();
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 3 : 20);
        host.window.setFont(font);
    } else if (action == "repaint")
        label->Repaint();
    else if (action == "grab")
        (void)host.window.grab();
    else if (action == "hide and show") {
        label->hide();
        label->show();
        QCoreApplication::processEvents();
    } else if (action == "palette") {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::yellow);
        label->setPalette(palette);
        QCoreApplication::processEvents();
    } else
        QFAIL("unknown action");

    // Only whether anything was measured is compared; how many measurements a recompute takes is
    // left open.
    QCOMPARE(label->measured > 0, recomputes);
    QCOMPARE(label->Parts() != partsBefore, splits);
    // Each recompute lands on what the algorithm gives for the new state.
    const std::string expected = Fit(label->FileName(), label->Separator(), label->Width(), label->Direction());
    QCOMPARE(QString::fromStdString(label->Caption()), QString::fromStdString(expected));
}

void FileLabelTest::emptyNameMeasuresNothing()
{
    SixPixelLabel label;
    label.SetBounds(0, 0, 5, 17);
    label.SetFileName("C:/x");
    // Going from a name to none also checks that the old caption is cleared. The counter is reset
    // afterwards so that the first name's measurements do not count.
    label.SetFileName("");
    label.measured = 0;
    for (int width : {0, 10, 1000}) {
        label.SetBounds(0, 0, width, 17);
        // Switches in each round, so it is always a real change and not one the label may ignore
        // as equal.
        label.SetDirection(label.Direction() == drFromLeft ? drFromRight : drFromLeft);
        label.SetSeparator(width % 2 ? "/" : "\\");
        QCOMPARE(label.Caption(), std::string());
    }
    QCOMPARE(label.measured, 0);
}

void FileLabelTest::realFontMeasure()
{
    // Measured in the label's own font: what fits in a small font no longer fits in a big one.
    Host host;
    auto *label = new TFileLabel(&host.window);
    label->SetSeparator("/");
    QFont small = label->font();
    small.setPixelSize(10);
    label->setFont(small);
    const std::string name = "home/user/archive.zip";
    const int wide = QFontMetrics(small).horizontalAdvance(QString::fromStdString(name));
    QCOMPARE(label->TextWidth(name), wide);
    QCOMPARE(label->TextWidth(""), 0);
    // Exactly the name's width at 10 pixels, so the whole name just fits and a larger font has to
    // shorten it.
    label->SetBounds(0, 0, wide, 17);
    label->SetFileName(name);
    QCOMPARE(QString::fromStdString(label->Caption()), QString::fromStdString(name));
    QFont big = small;
    big.setPixelSize(12);
    label->setFont(big);
    QVERIFY(label->TextWidth(name) > wide);
    const QString caption = QString::fromStdString(label->Caption());
    // How many directories remain depends on the installed font, so only the two ends are fixed.
    // The name has no drive, hence the dots come first.
    QVERIFY2(caption.startsWith(".../") && caption.endsWith("/archive.zip"), qPrintable(caption));
    QVERIFY(QFontMetrics(big).horizontalAdvance(caption) <= wide);
}

namespace {

// The label's area of the window, and a margin around it, as drawn.
QImage Render(Host &host, TFileLabel *label, int margin)
{
    QCoreApplication::processEvents();
    // One fixed format makes the pixels comparable with qRgb values and the images with each
    // other, whatever format the grab delivers.
    return host.window.grab(label->geometry().adjusted(-margin, -margin, margin, margin)).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

void FileLabelTest::drawsOneClippedLine()
{
    Host host;
    auto *label = new TFileLabel(&host.window);
    // 60 pixels in height leave room below the first line, so a text that wrapped would leave ink
    // there and fail.
    label->SetBounds(20, 10, 60, 60);
    label->SetFileName("a very long name without any backslash that cannot fit");
    label->show();
    const int margin = 5;
    const QImage image = Render(host, label, margin);
    const QRgb background = qRgb(0, 120, 0);
    const int lineHeight = QFontMetrics(label->font()).height();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Image coordinates: the label's corner lies at (margin, margin), and the frame around
            // it belongs to the window.
            const bool inside = x >= margin && x < margin + 60 && y >= margin && y < margin + 60;
            const bool drawn = image.pixel(x, y) != background;
            if (!inside || y >= margin + lineHeight) {
                if (drawn)
                    QFAIL(qPrintable(QString("ink at %1,%2 outside the first line of the label").arg(x).arg(y)));
            } else if (drawn) {
                ++ink;
            }
        }
    }
    // The loop above would also pass if nothing were drawn at all, so some ink is required.
    QVERIFY(ink > 20);
    // Drawn from the left edge: some ink in the first few columns of the line.
    bool leftInk = false;
    for (int y = margin; y < margin + lineHeight; ++y)
        for (int x = margin; x < margin + 4; ++x)
            leftInk = leftInk || image.pixel(x, y) != background;
    QVERIFY(leftInk);
}

void FileLabelTest::accelChar()
{
    // With ShowAccelChar "&&" draws one "&": the same pixels as "&" drawn without it.
    Host host;
    auto *doubled = new TFileLabel(&host.window);
    doubled->SetBounds(10, 10, 120, 17);
    doubled->SetFileName("Tom && Jerry");
    auto *plain = new TFileLabel(&host.window);
    plain->SetBounds(10, 40, 120, 17);
    plain->SetShowAccelChar(false);
    plain->SetFileName("Tom & Jerry");
    auto *raw = new TFileLabel(&host.window);
    raw->SetBounds(10, 70, 120, 17);
    raw->SetShowAccelChar(false);
    raw->SetFileName("Tom && Jerry");
    // This label never sets the property, so the check also fixes that it is on by default.
    QVERIFY(doubled->ShowAccelChar());
    const QImage a = Render(host, doubled, 0), b = Render(host, plain, 0), c = Render(host, raw, 0);
    QCOMPARE(a, b);
    // Without the property both characters are drawn. The difference shows that the equality above
    // comes from joining "&&" and not from blank or identical drawings.
    QVERIFY(a != c);
}

// The Q_OBJECT class is defined in this .cpp, so moc's output for it has to be included here,
// behind the class.
QTEST_MAIN(FileLabelTest)
#include "filelbl_test.moc"
