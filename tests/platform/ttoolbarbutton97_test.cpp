// The flat button: a click takes no focus, Tab does, Space and Return press it, its focus
// frame shows in every look; no shortcut from "&", exact captions, the picture left of the
// caption, and no frame until the mouse is over it.
#include "pictures.h"
#include "ttoolbarbutton97.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

const QRgb Backdrop = qRgb(200, 210, 220);

// A window with a text field that has the focus and one button.
struct Stage {
    Stage()
    {
        window.resize(200, 80);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(Backdrop));
        palette.setColor(QPalette::Button, QColor(Backdrop));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        edit = new QLineEdit(&window);
        edit->setGeometry(8, 8, 100, 20);
        button = new TToolbarButton97(&window);
        button->setGeometry(8, 40, 73, 22);
        button->SetCaption("Cancel");
        button->SetGlyph(CancelGlyph());
        window.show();
        window.activateWindow();
        edit->setFocus();
    }
    QImage GrabButton() { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget window;
    QLineEdit *edit = nullptr;
    TToolbarButton97 *button = nullptr;
};

bool IsGlyphRed(QRgb c) { return qRed(c) > 150 && qGreen(c) < 140 && qBlue(c) < 140; }
bool IsTextDark(QRgb c) { return qRed(c) < 120 && qAbs(qRed(c) - qGreen(c)) < 20 && qAbs(qGreen(c) - qBlue(c)) < 20; }

} // namespace

class TstButton : public QObject {
    Q_OBJECT

private slots:
    void clickTakesNoFocusTabDoes();
    void spaceAndReturnPressTheFocusedButton();
    void focusFrameInEveryLook();
    void disabledIgnoresClicks();
    void captionReadsBackExactly_data();
    void captionReadsBackExactly();
    void ampersandMakesNoShortcut();
    void pictureStandsLeftOfCaption();
    void flatUntilHovered();
};

void TstButton::clickTakesNoFocusTabDoes()
{
    Stage stage;
    QVERIFY(QTest::qWaitForWindowActive(&stage.window));
    QVERIFY(stage.edit->hasFocus());
    QCOMPARE(stage.button->focusPolicy(), Qt::TabFocus);
    QSignalSpy clicked(stage.button, &TToolbarButton97::clicked);
    QTest::mouseClick(stage.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(stage.edit->hasFocus());
    QVERIFY(!stage.button->hasFocus());
    QTest::keyClick(&stage.window, Qt::Key_Tab);
    QVERIFY(stage.button->hasFocus());
    QCOMPARE(clicked.count(), 1);  // reaching it presses nothing
}

// Records the keys that reach the window past the button; QTest's presses of the
// modifiers themselves are left out.
class KeyRecorder : public QObject {
public:
    QList<int> keys;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Shift && key != Qt::Key_Meta)
            keys.append(key);
        return false;
    }
};

void TstButton::spaceAndReturnPressTheFocusedButton()
{
    Stage stage;
    QVERIFY(QTest::qWaitForWindowActive(&stage.window));
    stage.button->setFocus(Qt::TabFocusReason);
    QVERIFY(stage.button->hasFocus());
    KeyRecorder window;
    stage.window.installEventFilter(&window);
    QSignalSpy clicked(stage.button, &TToolbarButton97::clicked);
    // {key, modifiers, clicks it makes}
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
    } table[] = {
        {Qt::Key_Space, Qt::NoModifier, 1},  {Qt::Key_Return, Qt::NoModifier, 1},
        {Qt::Key_Enter, Qt::KeypadModifier, 1}, {Qt::Key_Escape, Qt::NoModifier, 0},
        {Qt::Key_P, Qt::NoModifier, 0},      {Qt::Key_Space, Qt::ControlModifier, 0},
        {Qt::Key_Return, Qt::AltModifier, 0}, {Qt::Key_Down, Qt::NoModifier, 0},
    };
    for (const auto &row : table) {
        const int before = clicked.count();
        window.keys.clear();
        QTest::keyClick(stage.button, row.key, row.modifiers);
        QCOMPARE(clicked.count() - before, row.clicks);
        // What the button does not take goes on to the window (Escape cancels there).
        QCOMPARE(window.keys, row.clicks ? QList<int>() : QList<int>{row.key});
        QVERIFY(stage.button->hasFocus());
    }
    // A key held down presses once.
    const int before = clicked.count();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), false);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(stage.button, &first);
    QApplication::sendEvent(stage.button, &repeat);
    QApplication::sendEvent(stage.button, &repeat);
    QCOMPARE(clicked.count() - before, 1);
    // A disabled button cannot keep the focus, and presses nothing.
    stage.button->setEnabled(false);
    QTest::keyClick(stage.button, Qt::Key_Space);
    QCOMPARE(clicked.count() - before, 1);
}

void TstButton::focusFrameInEveryLook()
{
    Stage stage;
    QVERIFY(QTest::qWaitForWindowActive(&stage.window));
    const struct {
        const char *look;
        bool hovered, down;
    } looks[] = {{"flat", false, false}, {"raised", true, false}, {"pressed", true, true}};
    for (const auto &look : looks) {
        stage.button->setAttribute(Qt::WA_UnderMouse, look.hovered);
        stage.button->setDown(look.down);
        stage.edit->setFocus();
        const QImage plain = stage.GrabButton();
        stage.button->setFocus(Qt::TabFocusReason);
        QVERIFY(stage.button->hasFocus());
        const QImage focused = stage.GrabButton();
        // The frame runs two pixels inside the edge, all round, and changes nothing else.
        int onFrame = 0;
        const int right = plain.width() - 3, bottom = plain.height() - 3;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) == focused.pixel(x, y))
                    continue;
                const bool frame = ((x == 2 || x == right) && y >= 2 && y <= bottom) ||
                                   ((y == 2 || y == bottom) && x >= 2 && x <= right);
                QVERIFY2(frame, qPrintable(QStringLiteral("%1: (%2, %3)").arg(look.look).arg(x).arg(y)));
                ++onFrame;
            }
        // Dotted: every other pixel of the frame's length, give or take the corners.
        const int length = 2 * (right - 2) + 2 * (bottom - 2);
        QVERIFY2(onFrame > length / 3, qPrintable(QStringLiteral("%1: %2 of %3").arg(look.look).arg(onFrame).arg(length)));
    }
}

void TstButton::disabledIgnoresClicks()
{
    Stage stage;
    QSignalSpy clicked(stage.button, &TToolbarButton97::clicked);
    stage.button->setEnabled(false);
    QTest::mouseClick(stage.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 0);
    stage.button->setEnabled(true);
    QTest::mouseClick(stage.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TstButton::captionReadsBackExactly_data()
{
    QTest::addColumn<QByteArray>("caption");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Cancel") << QByteArray("Cancel") << QStringLiteral("Cancel");
    QTest::newRow("Wait...") << QByteArray("Wait...") << QStringLiteral("Wait...");
    QTest::newRow("Resume") << QByteArray("Resume") << QStringLiteral("Resume");
    QTest::newRow("ampersand") << QByteArray("&Cancel") << QStringLiteral("&&Cancel");
    QTest::newRow("double ampersand") << QByteArray("a && b") << QStringLiteral("a &&&& b");
    QTest::newRow("UTF-8") << QByteArray("P\xc3\xa4use") << QString::fromUtf8("P\xc3\xa4use");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TstButton::captionReadsBackExactly()
{
    QFETCH(QByteArray, caption);
    QFETCH(QString, shown);
    TToolbarButton97 button;
    button.SetCaption("something else");
    button.SetCaption(caption.toStdString());
    QCOMPARE(QByteArray::fromStdString(button.Caption()), caption);
    QCOMPARE(button.text(), shown);
}

void TstButton::ampersandMakesNoShortcut()
{
    // Qt gives a button the mnemonic of its text as a shortcut: a plain tool button with
    // "&Pause" answers to Alt+P. Ours shows "&" as it stands and has no shortcut at all.
    QToolButton plain;
    plain.setText(QStringLiteral("&Pause"));
    QCOMPARE(plain.shortcut(), QKeySequence(QStringLiteral("Alt+P")));
    for (const char *caption : {"&Cancel", "&Pause", "Wait...", "a&&b&c"}) {
        TToolbarButton97 button;
        button.SetCaption(caption);
        QCOMPARE(button.shortcut(), QKeySequence());
        QCOMPARE(QKeySequence::mnemonic(button.text()), QKeySequence());
    }
}

void TstButton::pictureStandsLeftOfCaption()
{
    Stage stage;
    QCOMPARE(stage.button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(stage.button->iconSize(), QSize(20, 20));
    const QImage image = stage.GrabButton();
    int glyphRight = -1, glyphPixels = 0, textLeft = image.width(), textPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (IsGlyphRed(c)) {
                glyphRight = qMax(glyphRight, x);
                ++glyphPixels;
            } else if (IsTextDark(c) && x > 2 && x < image.width() - 3 && y > 2 && y < image.height() - 3) {
                textLeft = qMin(textLeft, x);
                ++textPixels;
            }
        }
    QVERIFY(glyphPixels > 20);
    QVERIFY(textPixels > 10);
    QVERIFY2(glyphRight < textLeft, qPrintable(QStringLiteral("%1 %2").arg(glyphRight).arg(textLeft)));
}

void TstButton::flatUntilHovered()
{
    Stage stage;
    QVERIFY(stage.button->autoRaise());
    // Away from the mouse the edges of the button are the window's own colour.
    const QImage flat = stage.GrabButton();
    for (int y = 0; y < flat.height(); ++y) {
        QCOMPARE(flat.pixel(0, y), Backdrop);
        QCOMPARE(flat.pixel(flat.width() - 1, y), Backdrop);
    }
    // With the mouse over it, a frame appears.
    stage.button->setAttribute(Qt::WA_UnderMouse, true);
    const QImage raised = stage.GrabButton();
    int framed = 0;
    for (int y = 0; y < raised.height(); ++y)
        framed += raised.pixel(0, y) != Backdrop;
    QVERIFY(framed > raised.height() / 2);
}

QTEST_MAIN(TstButton)
#include "ttoolbarbutton97_test.moc"
