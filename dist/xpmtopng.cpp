// xpmtopng XPM PNG: writes the program icon's XPM picture as a PNG for the icon theme.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("Usage: xpmtopng XPM PNG\n", stderr);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QImage image(QString::fromLocal8Bit(argv[1]), "XPM");
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "xpmtopng: cannot turn %s into %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
