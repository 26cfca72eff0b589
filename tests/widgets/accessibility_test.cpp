// What Qt's accessibility API reports for the two widgets: a bar's role and value
// against its Position and MaxValue, a label's whole FileName where the screen shows a
// shortened caption.
#include "filelbl.h"
#include "gradprogress.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

// Reads the two widgets through Qt's accessibility interfaces and compares the answers with the
// state set on the widgets. Each test makes its widget a child of a local host, which deletes it,
// and Qt keeps ownership of the queried interfaces. The interface is fetched once and asked again
// after changes, so it has to follow the widget's current state.
class AccessibleTest : public QObject
{
    Q_OBJECT

private slots:
    void barReportsItsValue()
    {
        QWidget host;
        auto *bar = new TGradProgress(&host);
        bar->setAccessibleName(QStringLiteral("Overall progress"));
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::ProgressBar);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Overall progress"));
        QAccessibleValueInterface *value = a->valueInterface();
        QVERIFY(value);
        struct Case { int max; int position; int shown; const char *text; };
        // The rows share one bar, so their order counts: 101 and -1 are refused and leave the 42
        // of the row before. The value is the raw position while the text is a percentage, so 50
        // of 200 reads "25%".
        const Case cases[] = {{100, 0, 0, "0%"}, {100, 42, 42, "42%"}, {100, 101, 42, "42%"},
                              {100, -1, 42, "42%"}, {200, 50, 50, "25%"}, {200, 200, 200, "100%"}};
        for (const Case &c : cases) {
            bar->SetMaxValue(c.max);
            bar->SetPosition(c.position);  // out of range keeps the previous position
            QCOMPARE(value->currentValue().toInt(), c.shown);
            QCOMPARE(value->maximumValue().toInt(), c.max);
            QCOMPARE(value->minimumValue().toInt(), 0);
            QCOMPARE(a->text(QAccessible::Value), QString::fromLatin1(c.text));
        }
        value->setCurrentValue(5);  // read-only: the work sets it, nobody else
        // 200 is the position of the last row.
        QCOMPARE(bar->Position(), 200);
    }

    void labelReportsItsWholeText()
    {
        QWidget host;
        host.resize(400, 100);
        auto *label = new TFileLabel(&host);
        label->SetSeparator("/");
        label->SetBounds(0, 0, 120, 17);
        const std::string path = "/home/somebody/archives/2026/december/backups/weekly/\xc3\xa9t\xc3\xa9.zip";
        label->SetFileName(path);
        // Without a shortened caption the name check below could not tell FileName from Caption.
        QVERIFY2(label->Caption() != path, "the caption should be shortened at this width");
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(label);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::StaticText);
        // The file name is UTF-8, and its accented letters match only if the interface decodes it
        // as such.
        QCOMPARE(a->text(QAccessible::Name), QString::fromUtf8(path.c_str()));
        label->SetFileName("short.zip");
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("short.zip"));
        QAccessibleInterface *parent = QAccessible::queryAccessibleInterface(&host);
        QVERIFY(parent->indexOfChild(a) >= 0);
    }
};

QTEST_MAIN(AccessibleTest)
#include "accessibility_test.moc"
