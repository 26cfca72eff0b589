#include "tgraphiccontrol.h"

#include <QPainter>

TGraphicControl::TGraphicControl(QWidget *parent) : QWidget(parent)
{
    // Untouched pixels must show the parent, so the system never fills this control.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    // A control is visible from its creation on; a child made after its window is shown
    // would otherwise stay hidden.
    if (parent && parent->isVisible())
        show();
}

void TGraphicControl::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
}

void TGraphicControl::SetFontColor(TColor color)
{
    if (color == FFontColor)
        return;
    FFontColor = color;
    Repaint();
}

void TGraphicControl::Repaint()
{
    repaint();
}

void TGraphicControl::paintEvent(QPaintEvent *)
{
    QPainter canvas(this);
    Paint(canvas);
}
