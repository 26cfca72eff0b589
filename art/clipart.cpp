/*
 * Paints two short animations with QPainter and turns them into palette indices. For each frame a
 * function takes a fresh Canvas, draws its figures from back to front, ends the painter and passes
 * the image to ToIndices, which maps each pixel through Nearest. The figure helpers leave their
 * last pen and brush set on the shared painter, so a helper sets what it needs before it draws.
 * Moving figures are placed by changing the painter's transform between save and restore.
 */
#include "clipart.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <climits>

namespace {

// The clip palette. The background colour appears nowhere in the drawings, so the animation
// control can treat it as see-through.
enum Ink : std::uint8_t {
    // The values index Palette, so the order here must match the order of the colours there.
    Background, Black, White, Silver, Gray, DarkGray, PaperLine, FolderFace, FolderLight, FolderDark,
    BinFace, BinLight, BinDark, LensGlass, LensRim, Handle, CheckGreen, CheckDark, InkCount
};

const std::vector<QRgb> &Palette()
{
    // Background comes first because index 0 is the see-through colour of TClipArt.
    static const std::vector<QRgb> palette = {
        qRgb(0, 128, 128),   qRgb(0, 0, 0),       qRgb(255, 255, 255), qRgb(192, 192, 192), qRgb(128, 128, 128),
        qRgb(64, 64, 64),    qRgb(96, 120, 200),  qRgb(240, 200, 64),  qRgb(255, 232, 150), qRgb(168, 128, 24),
        qRgb(150, 170, 180), qRgb(210, 224, 230), qRgb(80, 96, 110),   qRgb(200, 232, 255), qRgb(40, 40, 60),
        qRgb(140, 72, 24),   qRgb(0, 176, 48),    qRgb(0, 96, 24),
    };
    return palette;
}

QColor C(Ink ink) { return QColor(Palette()[ink]); }

// Drawing is done without smoothing, so nearly every pixel carries a palette colour already;
// the few that a transformed pen leaves a shade off take the nearest one.
std::uint8_t Nearest(QRgb c)
{
    const auto &palette = Palette();
    std::size_t best = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]), db = qBlue(c) - qBlue(palette[i]);
        // Squared distance over the three channels, at most 3 * 255 * 255 = 195075, which fits an
        // int. For (250, 250, 250) white is at 75 and wins.
        const int distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lower index on a tie.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return std::uint8_t(best);
}

std::vector<std::uint8_t> ToIndices(const QImage &image)
{
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(image.width()) * std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        // The cast needs 32-bit pixels, which Canvas provides with Format_RGB32.
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            out.push_back(Nearest(line[x]));
    }
    return out;
}

QImage Canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(C(Background));
    return image;
}

void Box(QPainter &p, QRectF r, Ink face, Ink edge)
{
    p.setPen(QPen(C(edge), 1));
    p.setBrush(C(face));
    // The one-pixel outline adds to the size, so the box covers one pixel more each way than r
    // says.
    p.drawRect(r);
}

// A sheet of paper centred on the origin, with text lines.
void Sheet(QPainter &p, qreal w, qreal h)
{
    Box(p, QRectF(-w / 2, -h / 2, w, h), White, DarkGray);
    p.setPen(QPen(C(PaperLine), 1));
    // A sheet 18 high gets four lines, at -5, -2, 1 and 4; the limit keeps them off the bottom
    // edge.
    for (qreal y = -h / 2 + 4; y < h / 2 - 2; y += 3)
        p.drawLine(QPointF(-w / 2 + 3, y), QPointF(w / 2 - 3, y));
}

void OpenFolder(QPainter &p, QPointF at)
{
    const qreal x = at.x(), y = at.y();
    // back with its tab, a sheet sticking out, then the front flap leaning forward
    p.setPen(QPen(C(FolderDark), 1));
    p.setBrush(C(FolderDark));
    p.drawPolygon(QPolygonF({{x, y + 6}, {x + 12, y + 6}, {x + 15, y + 2}, {x + 30, y + 2}, {x + 30, y + 34}, {x, y + 34}}));
    Box(p, QRectF(x + 5, y + 4, 22, 18), White, Gray);
    // The pen is still the gray one from Box, so the flap gets a gray outline.
    p.setBrush(C(FolderFace));
    p.drawPolygon(QPolygonF({{x + 6, y + 14}, {x + 42, y + 14}, {x + 32, y + 34}, {x - 4, y + 34}}));
    p.setPen(QPen(C(FolderLight), 1));
    p.drawLine(QPointF(x + 7, y + 15), QPointF(x + 40, y + 15));
}

void WasteBin(QPainter &p, QPointF at)
{
    const qreal x = at.x(), y = at.y();
    p.setPen(QPen(C(BinDark), 1));
    p.setBrush(C(BinFace));
    p.drawPolygon(QPolygonF({{x, y + 6}, {x + 36, y + 6}, {x + 32, y + 44}, {x + 4, y + 44}}));
    p.setPen(QPen(C(BinLight), 2));
    // Four ribs, at 8, 15, 22 and 29. The left two lean right and the right two lean left,
    // following the sides as they narrow towards the floor.
    for (qreal rib = 8; rib < 32; rib += 7)
        p.drawLine(QPointF(x + rib, y + 10), QPointF(x + rib + (rib < 18 ? 1 : -1), y + 40));
    // The rim starts 3 pixels further left than the body and is 6 wider, so it overhangs equally
    // on both sides.
    Box(p, QRectF(x - 3, y + 2, 42, 5), BinLight, BinDark);
    p.setPen(QPen(C(Black), 1));
    p.drawLine(QPointF(x + 1, y + 7), QPointF(x + 35, y + 7));
}

// The lens shows what lies under it (the page at pageX, if any) at twice its size.
void Magnifier(QPainter &p, QPointF centre, qreal radius, qreal pageX, qreal pageY)
{
    p.setPen(QPen(C(Handle), 4));
    p.drawLine(centre + QPointF(radius * 0.7, radius * 0.7), centre + QPointF(radius * 1.6, radius * 1.6));
    p.setPen(Qt::NoPen);
    p.setBrush(C(LensGlass));
    p.drawEllipse(centre, radius, radius);
    p.save();
    QPainterPath lens;
    // One pixel smaller than the glass; the two-pixel rim drawn later covers the edge between
    // them.
    lens.addEllipse(centre, radius - 1, radius - 1);
    // The clip is set before the transform changes, so the lens itself is not scaled. The restore
    // below drops clip and transform together.
    p.setClipPath(lens);
    p.translate(centre);
    p.scale(2, 2);
    // The sheet lands at the lens centre plus twice its distance from it: with the lens at 72 and
    // the page at 75 it is drawn at 78, so it crosses the glass at double speed.
    p.translate(pageX - centre.x(), pageY - centre.y());
    Sheet(p, 14, 18);
    p.restore();
    p.setPen(QPen(C(LensRim), 2));
    // Without this the rim's ellipse would fill with glass colour and hide the magnified sheet.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(C(White), 1));
    // Angles are in sixteenths of a degree, so this is the quarter from the top round to the left:
    // a glint on the glass.
    p.drawArc(QRectF(centre.x() - radius + 3, centre.y() - radius + 3, radius, radius), 90 * 16, 90 * 16);
}

// The left tip of the mark is 5 below the given point; the shape spans 15 across, from 3 above to
// 11 below.
void CheckMark(QPainter &p, QPointF at)
{
    p.setPen(QPen(C(CheckDark), 1));
    p.setBrush(C(CheckGreen));
    p.drawPolygon(QPolygonF({at + QPointF(0, 5), at + QPointF(3, 2), at + QPointF(6, 5), at + QPointF(12, -3),
                             at + QPointF(15, 0), at + QPointF(6, 11)}));
}

} // namespace

TClipArt DrawRecycleClip()
{
    TClipArt clip{272, 60, 60000, Palette(), {}};
    const QPointF folder(24, 16), bin(212, 12);
    const int flightFrames = 19;
    for (int f = 0; f < 24; ++f) {
        QImage image = Canvas(clip.width, clip.height);
        QPainter p(&image);
        OpenFolder(p, folder);
        if (f < flightFrames) {
            // Along an arc from the folder to the bin's mouth, turning over once on the way.
            const qreal t = qreal(f) / (flightFrames - 1);
            const QPointF from(folder.x() + 16, folder.y() + 10), to(bin.x() + 18, bin.y() + 8);
            // The path runs from (40, 26) to (230, 20), raised by up to 11.5 pixels in the middle:
            // frame 9 is at (135, 11.5).
            const QPointF pos = from + (to - from) * t + QPointF(0, -46 * t * (1 - t) * 1.0);
            p.save();
            p.translate(pos);
            p.rotate(360.0 * t);
            // Shrinking starts with frame 16 and ends at 0.7 of full size.
            const qreal shrink = t < 0.85 ? 1.0 : 1.0 - (t - 0.85) * 2;
            p.scale(shrink, shrink);
            Sheet(p, 14, 18);
            p.restore();
        }
        // Painted after the sheet, so the sheet vanishes behind the bin.
        WasteBin(p, bin);
        p.end();
        clip.frames.push_back(ToIndices(image));
    }
    return clip;
}

TClipArt DrawTestClip()
{
    TClipArt clip{145, 41, 70000, Palette(), {}};
    const int frames = 24;
    const qreal lensX = 72;
    for (int f = 0; f < frames; ++f) {
        QImage image = Canvas(clip.width, clip.height);
        QPainter p(&image);
        // The page walks from the left folder to the right one; it is checked once past the lens.
        const qreal pageX = 10 + (clip.width - 20) * qreal(f) / (frames - 1);
        p.save();
        p.translate(pageX, 23);
        Sheet(p, 14, 18);
        p.restore();
        if (pageX > lensX + 4)
            CheckMark(p, QPointF(pageX - 6, 20));
        // One swing takes 8 frames, so 24 frames hold three whole ones and the clip can repeat
        // without a jump.
        const qreal bob = 2 * std::sin(qreal(f) * 3.14159265 / 4);
        // Drawn last: the opaque glass covers the real page and its check mark, and Magnifier
        // paints its own enlarged sheet instead.
        Magnifier(p, QPointF(lensX, 15 + bob), 9, pageX, 23);
        p.end();
        clip.frames.push_back(ToIndices(image));
    }
    return clip;
}
