// The flat button: mouse only (no focus, no shortcut from "&"), exact captions, the picture left
// of the caption, and no frame until the mouse is over it.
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
    void clickEmitsAndTakesNoFocus();
    void disabledIgnoresClicks();
    void captionReadsBackExactly_data();
    void captionReadsBackExactly();
    void ampersandMakesNoShortcut();
    void pictureStandsLeftOfCaption();
    void flatUntilHovered();
};

void TstButton::clickEmitsAndTakesNoFocus()
{
    Stage stage;
    QVERIFY(QTest::qWaitForWindowActive(&stage.window));
    QVERIFY(stage.edit->hasFocus());
    QCOMPARE(stage.button->focusPolicy(), Qt::NoFocus);
    QSignalSpy clicked(stage.button, &TToolbarButton97::clicked);
    QTest::mouseClick(stage.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(stage.edit->hasFocus());
    QVERIFY(!stage.button->hasFocus());
    // Tab moves past it: it is never in the focus chain.
    QTest::keyClick(&stage.window, Qt::Key_Tab);
    QVERIFY(!stage.button->hasFocus());
    // Keys the button would answer to if it had the focus do nothing.
    QTest::keyClick(stage.button, Qt::Key_Space);
    QCOMPARE(clicked.count(), 1);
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
