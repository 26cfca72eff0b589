// The pictures: sizes, colour depth (at most 16 colours, as 4-bit pictures) and transparency.
#include "pictures.h"

#include <QSet>
#include <QtTest>

namespace {

// Fully transparent pixels all count as the one colour 0, whatever red, green and blue they still
// carry, so a see-through background uses up one of the 16 colours.
QSet<QRgb> Colours(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            colours.insert(qAlpha(c) == 0 ? 0u : c);
        }
    return colours;
}

// Counts pixels with alpha 0 only; a partly transparent pixel is not counted.
int Transparent(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            count += qAlpha(argb.pixel(x, y)) == 0;
    return count;
}

} // namespace

class TstPictures : public QObject {
    Q_OBJECT

private slots:
    void pictureSizesAndColours_data();
    void pictureSizesAndColours();
    void programIconIs32Square();
    void openFolderIconIs32Square();
};

void TstPictures::pictureSizesAndColours_data()
{
    QTest::addColumn<QPixmap>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("cancel") << CancelGlyph() << QSize(20, 20);
    QTest::newRow("pause") << PauseGlyph() << QSize(16, 16);
    // The explicit ratio of 1.0 asks for 32 x 32 device pixels whatever the scaling of the screen.
    QTest::newRow("program icon") << ProgramIcon().pixmap(QSize(32, 32), 1.0) << QSize(32, 32);
    QTest::newRow("built-in folder") << BuiltInFolderPicture() << QSize(32, 32);
}

void TstPictures::pictureSizesAndColours()
{
    QFETCH(QPixmap, picture);
    QFETCH(QSize, size);
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), size);
    const QSet<QRgb> colours = Colours(picture.toImage());
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
    // The see-through entry is one of the four, so at least three visible colours are needed.
    QVERIFY(colours.size() >= 4);
    // The background is see-through, and the picture fills a fair part of its square.
    const int clear = Transparent(picture.toImage());
    QVERIFY(clear > 0);
    // The count must stay below 300 of 400 pixels for the 20 x 20 picture, 192 of 256 for 16 x 16
    // and 768 of 1024 for 32 x 32.
    QVERIFY(clear < size.width() * size.height() * 3 / 4);
}

void TstPictures::programIconIs32Square()
{
    const QIcon icon = ProgramIcon();
    QVERIFY(!icon.isNull());
    // The whole list is compared, so an extra size fails just as a missing one does.
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
}

void TstPictures::openFolderIconIs32Square()
{
    const QPixmap folder = OpenFolderIcon();
    QVERIFY(!folder.isNull());
    QCOMPARE(folder.size(), QSize(32, 32));
    QCOMPARE(folder.devicePixelRatio(), 1.0);
    QVERIFY(Transparent(folder.toImage()) < 32 * 32);
}

QTEST_MAIN(TstPictures)
#include "pictures_test.moc"
