#include "gradprogress.h"

#include "accessibility.h"

#include <QAccessible>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <string>

namespace {

int BlockPeriod(int height)
{
    return 3 * height / 5;
}

// The pixels of a horizontal or vertical line from (x1, y1) up to, not including, (x2, y2).
QRect LinePixels(int x1, int y1, int x2, int y2)
{
    if (y1 == y2) {
        if (x1 == x2)
            return QRect();
        return x2 > x1 ? QRect(QPoint(x1, y1), QPoint(x2 - 1, y1)) : QRect(QPoint(x2 + 1, y1), QPoint(x1, y1));
    }
    return y2 > y1 ? QRect(QPoint(x1, y1), QPoint(x1, y2 - 1)) : QRect(QPoint(x1, y2 + 1), QPoint(x1, y1));
}

void DrawLine(QPainter &canvas, const QRect &area, const QColor &color, int x1, int y1, int x2, int y2)
{
    const QRect pixels = LinePixels(x1, y1, x2, y2) & area;
    if (!pixels.isEmpty())
        canvas.fillRect(pixels, color);
}

void DrawLine(QImage &bitmap, QRgb color, int x1, int y1, int x2, int y2)
{
    const QRect pixels = LinePixels(x1, y1, x2, y2) & bitmap.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(bitmap.scanLine(y));
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            line[x] = color;
    }
}

int Channel(TColor color, int shift)
{
    return static_cast<int>(color >> shift & 0xFF);
}

} // namespace

bool IsBlockGap(bool enabled, int x, int height)
{
    if (!enabled)
        return false;
    // Below a period of 1 (a bar under 2 pixels high) there is no room for a block:
    // every column is a gap, as with any period of 2 or less.
    const int period = BlockPeriod(height);
    if (period < 1)
        return true;
    return (x - 1) % period == 0;
}

int NextBlockBoundary(bool enabled, int x, int height)
{
    if (!enabled)
        return x;
    // A gap starts within one period, so the count stays short.
    while (!IsBlockGap(true, x, height))
        ++x;
    return x;
}

TGradProgress::TGradProgress(QWidget *parent) : TGraphicControl(parent)
{
    InstallWidgetAccessibility();
    setGeometry(0, 0, 151, 14);
    // "Default": the desktop's user-interface face, 10 points at the screen's density.
    QFont face = QGuiApplication::font();
    face.setPixelSize(MulDiv(10, logicalDpiY(), 72));
    face.setBold(false);
    face.setItalic(false);
    face.setUnderline(false);
    face.setStrikeOut(false);
    setFont(face);
    SetFontColor(clWhite);
    PrepareGradient();
}

void TGradProgress::SetBevelStyle(TBevelStyle value)
{
    if (value == FBevelStyle)
        return;
    FBevelStyle = value;
    Repaint();
}

void TGradProgress::SetBevelWidth(TBevelWidth value)
{
    if (value == FBevelWidth)
        return;
    // Too wide for the bar (or beyond the type's 0..10) keeps the old width; the bar
    // repaints all the same.
    if (value <= MaxBevelWidth && 2 * static_cast<int>(value) <= Width() - 4)
        FBevelWidth = value;
    Repaint();
}

void TGradProgress::SetStartColor(TColor value)
{
    if (value == FStartColor)
        return;
    FStartColor = value;
    PrepareGradient();
    Repaint();
}

void TGradProgress::SetEndColor(TColor value)
{
    if (value == FEndColor)
        return;
    FEndColor = value;
    PrepareGradient();
    Repaint();
}

void TGradProgress::SetPosition(int value)
{
    // Out of range is dropped, not clamped: the timer may hand over anything.
    if (value == FPosition || value > FMaxValue || value < 0)
        return;
    FPosition = value;
    Repaint();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, FPosition);
        QAccessible::updateAccessibility(&event);
    }
}

void TGradProgress::SetMaxValue(int value)
{
    if (value == FMaxValue)
        return;
    FMaxValue = value;
    if (FMaxValue < FPosition)
        FPosition = FMaxValue;
    Repaint();
}

void TGradProgress::SetShowPercent(bool value)
{
    if (value == FShowPercent)
        return;
    FShowPercent = value;
    Repaint();
}

void TGradProgress::SetBackColor(TColor value)
{
    if (value == FBackColor)
        return;
    FBackColor = value;
    Repaint();
}

void TGradProgress::Stepit()
{
    // Widened so that a step past the integer range is refused like any other.
    const long long next = static_cast<long long>(FPosition) + FStep;
    if (next >= 0 && next <= FMaxValue)
        SetPosition(static_cast<int>(next));
}

void TGradProgress::LoadSystemColors()
{
    // Linux desktops have no gradient captions, so the highlight and menu colours apply.
    FStartColor = GetSysColor(COLOR_HIGHLIGHT);
    FEndColor = GetSysColor(COLOR_MENU);
    PrepareGradient();
}

void TGradProgress::PrepareGradient()
{
    // Taken from the raw values: a system colour is not resolved first.
    FStartRed = Channel(FStartColor, 0);
    FStartGreen = Channel(FStartColor, 8);
    FStartBlue = Channel(FStartColor, 16);
    FDeltaRed = Channel(FEndColor, 0) - FStartRed;
    FDeltaGreen = Channel(FEndColor, 8) - FStartGreen;
    FDeltaBlue = Channel(FEndColor, 16) - FStartBlue;
}

void TGradProgress::DrawBevel(QPainter &canvas) const
{
    const int b = FBevelWidth, w = Width(), h = Height();
    const QColor shadow = ColorToQColor(clBtnShadow), light = ColorToQColor(clBtnHighlight);
    const QColor &topLeft = FBevelStyle == bsRaised ? light : shadow;
    const QColor &bottomRight = FBevelStyle == bsRaised ? shadow : light;
    // On a bar too small for its bevel the lines cross; the top row and the left column
    // still stay the parent's.
    const QRect area(QPoint(1, 1), QPoint(w - 1, h - 1));
    for (int k = 1; k <= b; ++k) {
        DrawLine(canvas, area, topLeft, k, k, w - k, k);
        DrawLine(canvas, area, topLeft, k, k, k, h - k);
    }
    for (int k = 1; k <= b; ++k) {
        DrawLine(canvas, area, bottomRight, w - k, h - k, w - k, k - 1);
        DrawLine(canvas, area, bottomRight, w - k, h - k, k - 1, h - k);
    }
}

void TGradProgress::Paint(QPainter &canvas)
{
    if (FUseSystemColors)
        LoadSystemColors();
    const int b = FBevelWidth, w = Width(), h = Height();
    if (b != 0)
        DrawBevel(canvas);
    const int fill = MulDiv(FPosition, w, FMaxValue);
    const QRect inner(QPoint(b + 1, b + 1), QPoint(w - b - 1, h - b - 1));
    if (inner.isEmpty())
        return;
    // The inner area is composed off-screen and copied in one block, so it never flickers.
    QImage bitmap(w - b, h - b, QImage::Format_RGB32);
    if (bitmap.isNull())
        return;
    const int fillEnd = NextBlockBoundary(!FSmooth, fill, h);
    DrawColumns(bitmap, inner, fillEnd);
    if (FShowPercent)
        DrawPercent(bitmap, inner, fill);
    canvas.drawImage(inner.topLeft(), bitmap, inner);
}

QRgb TGradProgress::GradientColor(int x, int fillEnd) const
{
    const int t = MulDiv(256, x, FRelativeGradient ? fillEnd : Width());
    const int red = (FStartRed + MulDiv(t, FDeltaRed, 255)) & 0xFF;
    const int green = (FStartGreen + MulDiv(t, FDeltaGreen, 255)) & 0xFF;
    const int blue = (FStartBlue + MulDiv(t, FDeltaBlue, 255)) & 0xFF;
    return qRgb(red, green, blue);
}

void TGradProgress::DrawColumns(QImage &bitmap, const QRect &inner, int fillEnd) const
{
    const int w = Width(), h = Height();
    const QRgb back = ColorToQColor(FBackColor).rgb();
    const int top = inner.top(), bottom = inner.bottom() + 1;
    // Columns past the bitmap are clipped; no need to walk them.
    const int last = std::min(fillEnd, bitmap.width() - 1);
    for (int x = 0; x <= last; ++x) {
        const bool gap = IsBlockGap(!FSmooth, x, h) || IsBlockGap(!FSmooth, x - 1, h) || x < 3 || x > w - 4;
        DrawLine(bitmap, gap ? back : GradientColor(x, fillEnd), x, top + 1, x, bottom - 1);
        DrawLine(bitmap, back, x, top, x, top + 1);
        DrawLine(bitmap, back, x, bottom - 1, x, bottom);
    }
    // From the fill end on the area is background. When no column was drawn (a fill end
    // below 0) the outline takes the background too rather than an arbitrary pen colour.
    const QRect rest = QRect(QPoint(fillEnd, FBevelWidth), QPoint(w - 1, h - 1)) & bitmap.rect();
    for (int y = rest.top(); y <= rest.bottom(); ++y)
        DrawLine(bitmap, back, rest.left(), y, rest.right() + 1, y);
}

void TGradProgress::DrawPercent(QImage &bitmap, const QRect &inner, int fill) const
{
    const QString text = QString::number(MulDiv(fill, 100, Width())) + QLatin1Char('%');
    QPainter painter(&bitmap);
    if (!painter.isActive())
        return;
    painter.setFont(font());
    painter.setPen(ColorToQColor(FontColor()));
    painter.setClipRect(inner);
    // One line centred both ways in the inner area; what overhangs it is cut off.
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
}
