// MulDiv and the block pattern, as tables of cases.
#include "gradprogress.h"

#include <QTest>

#include <climits>

// Checks the integer arithmetic behind the progress bar without making a widget. Qt Test runs each
// _data function first to fill a table, then calls the slot of the same name once per row, where
// QFETCH takes the columns by name. The three functions form a chain: MulDiv scales a position to
// a fill width, NextBlockBoundary moves that width on to the next gap start, and IsBlockGap tells
// which columns are gap starts.
class ArithTest : public QObject
{
    Q_OBJECT

private slots:
    void mulDiv_data();
    void mulDiv();
    void blockGap_data();
    void blockGap();
    void nextBlockBoundary_data();
    void nextBlockBoundary();
};

void ArithTest::mulDiv_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 6 << 7 << 3 << 14;
    QTest::newRow("rounds down below half") << 1 << 4 << 10 << 0;
    // The exact quotient is rounded to the nearest integer, halves away from zero by the sign of
    // the result: 5 / -2 is -2.5 and gives -3, while -5 / -2 is 2.5 and gives 3.
    QTest::newRow("half rounds up") << 1 << 1 << 2 << 1;
    QTest::newRow("negative half rounds away from zero") << -1 << 1 << 2 << -1;
    QTest::newRow("negative divisor half") << 5 << 1 << -2 << -3;
    QTest::newRow("both negative half") << -5 << 1 << -2 << 3;
    QTest::newRow("-2.5 by product") << -5 << 1 << 2 << -3;
    // A zero divisor and a result outside int both give -1. That is also an ordinary result, as
    // -100 / 78 = -1.28 below shows, so the value alone does not tell them apart.
    QTest::newRow("zero divisor") << 5 << 5 << 0 << -1;
    QTest::newRow("zero over zero") << 0 << 5 << 0 << -1;
    // The product of 10,000,000,000 does not fit in 32 bits although the quotient does.
    QTest::newRow("64-bit product") << 100000 << 100000 << 100000 << 100000;
    QTest::newRow("overflow") << INT_MAX << 2 << 1 << -1;
    QTest::newRow("negative overflow") << INT_MIN << 2 << 1 << -1;
    QTest::newRow("INT_MIN fits") << INT_MIN << 1 << 1 << INT_MIN;
    QTest::newRow("Major fill at 1") << 1 << 273 << 100 << 3;
    QTest::newRow("Major fill at 50") << 50 << 273 << 100 << 137;
    QTest::newRow("Minor fill at 2") << 2 << 78 << 100 << 2;
    QTest::newRow("Minor fill at 3") << 3 << 78 << 100 << 2;
    QTest::newRow("Minor percent of 2 px") << 2 << 100 << 78 << 3;
    QTest::newRow("percent of -1 at 78") << -1 << 100 << 78 << -1;
    QTest::newRow("percent of -1 at 273") << -1 << 100 << 273 << 0;
    QTest::newRow("gradient step") << 131 << 160 << 255 << 82;
}

void ArithTest::mulDiv()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, expected);
    QCOMPARE(MulDiv(a, b, c), expected);
}

void ArithTest::blockGap_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("gaps");     // columns 0..20 that are a gap start
    // The period is 3 * height / 5 in integers: 39 / 5 = 7, 18 / 5 = 3, 42 / 5 = 8. From column 1
    // on, a gap starts every period columns.
    QTest::newRow("Major, period 7") << true << 13 << QList<int>{1, 8, 15};
    QTest::newRow("Minor, period 3") << true << 6 << QList<int>{1, 4, 7, 10, 13, 16, 19};
    QTest::newRow("default height, period 8") << true << 14 << QList<int>{1, 9, 17};
    QTest::newRow("period 1: every column") << true << 2
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    QTest::newRow("period 0: every column") << true << 1
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    QTest::newRow("disabled") << false << 13 << QList<int>{};
}

void ArithTest::blockGap()
{
    QFETCH(bool, enabled);
    QFETCH(int, height);
    QFETCH(QList<int>, gaps);
    QList<int> found;
    for (int x = 0; x <= 20; ++x)
        if (IsBlockGap(enabled, x, height))
            found << x;
    QCOMPARE(found, gaps);
    // Left of column 1 the remainder is negative and never 0 for a period above 1.
    QCOMPARE(IsBlockGap(enabled, -3, height), enabled && 3 * height / 5 <= 1);
}

void ArithTest::nextBlockBoundary_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("expected");
    QTest::newRow("Major at 0") << true << 0 << 13 << 1;
    QTest::newRow("Major at 3") << true << 3 << 13 << 8;
    // The next gap start after 137 is 141 = 20 * 7 + 1. A column that is a gap start itself is
    // returned unchanged.
    QTest::newRow("Major at 137") << true << 137 << 13 << 141;
    QTest::newRow("Major at 141 stays") << true << 141 << 13 << 141;
    QTest::newRow("Major at 273") << true << 273 << 13 << 274;
    QTest::newRow("Minor at 2") << true << 2 << 6 << 4;
    QTest::newRow("Minor at 78") << true << 78 << 6 << 79;
    QTest::newRow("negative x") << true << -1 << 13 << 1;
    QTest::newRow("smooth returns x") << false << 137 << 13 << 137;
    QTest::newRow("smooth negative") << false << -1 << 13 << -1;
    // Height 1 gives period 0, so column 5 counts as a gap start at once and the search ends
    // there.
    QTest::newRow("height 1 does not hang") << true << 5 << 1 << 5;
}

void ArithTest::nextBlockBoundary()
{
    QFETCH(bool, enabled);
    QFETCH(int, x);
    QFETCH(int, height);
    QFETCH(int, expected);
    QCOMPARE(NextBlockBoundary(enabled, x, height), expected);
}

// No application object is made, as the slots call plain functions only. The moc include is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(ArithTest)
#include "gradprogress_arith_test.moc"
