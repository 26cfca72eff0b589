// Writes pictures of both widgets as PNG files into the folder given as the argument:
// each picture at its own size and enlarged four times, so that single pixels can be seen.
// Every file is read back and compared with what was drawn; the exit code says whether
// all of them were written faithfully.
#include "filelbl.h"
#include "gradprogress.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

// Draws the widgets in small windows, grabs them as images and writes each image to disk and back.
// The path is the same for each picture: main calls Window, Bar or Labels, which fills a Sheet and
// passes its window to Picture, and the returned QImage goes on to Save. A Sheet lives just as
// long as the function that builds the picture; its window is the parent of the widgets and
// deletes them with itself, so the image is what remains. The results of Save are gathered into
// the exit code.
struct Sheet
{
    explicit Sheet(QSize size)
    {
        window.resize(size);
        window.setAutoFillBackground(true);
        window.show();
    }
    // The window owns the bar, so the returned pointer is good only while the Sheet lives. The
    // caller may go on changing the bar until Picture is called.
    TGradProgress *Bar(int left, int top, int width, int height, int position)
    {
        auto *bar = new TGradProgress(&window);
        bar->SetBounds(left, top, width, height);
        bar->SetStartColor(2107544);
        bar->SetEndColor(clSilver);
        bar->SetPosition(position);
        bar->show();
        return bar;
    }
    TFileLabel *Label(int left, int top, int width, TDirection direction, const std::string &separator,
                      const std::string &name)
    {
        auto *label = new TFileLabel(&window);
        label->SetBounds(left, top, width, 17);
        label->SetDirection(direction);
        label->SetSeparator(separator);
        label->SetFileName(name);
        label->show();
        return label;
    }
    QWidget window;
};

bool Save(const QDir &folder, const QString &name, const QImage &image)
{
    // FastTransformation takes the nearest pixel and blends nothing: a 281 x 21 picture becomes
    // 1124 x 84, with each pixel a plain 4 x 4 square.
    const QImage big = image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (const auto &[file, picture] : {std::pair{name + ".png", image}, std::pair{name + "-x4.png", big}}) {
        const QString path = folder.filePath(file);
        if (!picture.save(path, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return false;
        }
        // Both sides are brought to RGB32 because the comparison also looks at the format, and the
        // PNG reader may choose another one. A file that cannot be read gives a null image, which
        // differs from the picture and ends in the same error.
        const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
        if (back != picture.convertToFormat(QImage::Format_RGB32)) {
            std::fprintf(stderr, "%s does not read back as drawn\n", qPrintable(path));
            return false;
        }
    }
    std::printf("%s\n", qPrintable(folder.filePath(name + ".png")));
    return true;
}

QImage Picture(QWidget &window, const QRect &area)
{
    // Handles the events still pending from showing the window and its widgets before the grab.
    QCoreApplication::processEvents();
    return window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// The progress part of the delete tool's window: two labels and both bars in place.
QImage Window()
{
    Sheet sheet(QSize(368, 136));
    sheet.Label(8, 80, 273, drFromLeft, "/", "/home/quillane/archives/2026/december/backup-of-projects.zip");
    sheet.Label(8, 116, 185, drFromLeft, "/", "src/widgets/tests/resources/images/gradient.png");
    sheet.Bar(8, 100, 273, 13, 62);
    sheet.Bar(200, 116, 78, 6, 40);
    return Picture(sheet.window, sheet.window.rect());
}

QImage Bar(int width, int height, const std::function<void(TGradProgress *)> &setUp)
{
    // Leaves four pixels of window on each side. A 273 x 13 bar at (4, 4) gets a window of 281 x
    // 21, and the adjusted geometry below covers exactly that window.
    Sheet sheet(QSize(width + 8, height + 8));
    TGradProgress *bar = sheet.Bar(4, 4, width, height, 0);
    // The bar is already shown at position 0 here. Settings that cause no repaint of their own,
    // such as SetSmooth, still appear, since grab paints the widgets anew.
    setUp(bar);
    return Picture(sheet.window, bar->geometry().adjusted(-4, -4, 4, 4));
}

// One label per width and direction, stacked, for the worked example's name.
QImage Labels(TDirection direction)
{
    const std::string name = "C:/Data/Reports/2020/summary.txt";
    const int widths[] = {240, 200, 180, 150, 120, 100, 70, 50};
    // Eight rows of 20 pixels with 2 above and 2 below: the tops run from 2 to 142, and the last
    // label, 17 high, stays within the 164. The 8 has to follow the number of widths.
    Sheet sheet(QSize(250, 20 * 8 + 4));
    int top = 2;
    for (int width : widths) {
        sheet.Label(4, top, width, direction, "/", name);
        top += 20;
    }
    return Picture(sheet.window, sheet.window.rect());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: widgets_gallery_test FOLDER\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also makes missing parent folders and succeeds if the folder is already there.
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "could not make %s\n", argv[1]);
        return 1;
    }
    // In the lines that follow, Save stands to the left of "&& ok", so later pictures are still
    // written after one has failed, while ok stays false once it is false.
    bool ok = Save(folder, "window", Window());
    for (int position : {0, 1, 50, 100})
        ok = Save(folder, QString("major-%1").arg(position),
                  Bar(273, 13, [position](TGradProgress *bar) { bar->SetPosition(position); })) && ok;
    for (int position : {0, 3, 50, 100})
        ok = Save(folder, QString("minor-%1").arg(position),
                  Bar(78, 6, [position](TGradProgress *bar) { bar->SetPosition(position); })) && ok;
    ok = Save(folder, "major-50-relative", Bar(273, 13, [](TGradProgress *bar) {
             bar->SetRelativeGradient(true);
             bar->SetPosition(50);
         })) && ok;
    ok = Save(folder, "major-50-smooth", Bar(273, 13, [](TGradProgress *bar) {
             bar->SetSmooth(true);
             bar->SetPosition(50);
         })) && ok;
    ok = Save(folder, "major-50-percent", Bar(273, 13, [](TGradProgress *bar) {
             bar->SetPosition(50);
             bar->SetShowPercent(true);
         })) && ok;
    ok = Save(folder, "minor-3-percent", Bar(78, 6, [](TGradProgress *bar) {
             bar->SetPosition(3);
             bar->SetShowPercent(true);
         })) && ok;
    ok = Save(folder, "raised-bevel-3", Bar(151, 20, [](TGradProgress *bar) {
             bar->SetBevelStyle(bsRaised);
             bar->SetBevelWidth(3);
             bar->SetPosition(70);
         })) && ok;
    ok = Save(folder, "labels-from-left", Labels(drFromLeft)) && ok;
    ok = Save(folder, "labels-from-right", Labels(drFromRight)) && ok;
    return ok ? 0 : 1;
}
