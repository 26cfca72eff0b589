// TGraphicControl: a control that draws on its parent window's surface at its own place.
//
// Properties are read by a getter named after the property (Width()) and written by a setter
// with the prefix Set (SetWidth()). Place and size change only through the virtual SetBounds,
// which SetWidth calls, so a derived control sees every change.
//
// The control is not opaque: it never fills its background, so every pixel it leaves untouched
// shows the parent behind it. Repaint() draws at once (Qt's synchronous repaint) through the
// derived class's Paint; a control that is not shown yet skips it, and its first paint after
// showing draws it whole.
#pragma once

#include "vcltypes.h"

#include <QWidget>

class QPainter;

class TGraphicControl : public QWidget
{
    Q_OBJECT

public:
    explicit TGraphicControl(QWidget *parent = nullptr);

    virtual void SetBounds(int left, int top, int width, int height);
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }

    // The font's colour; the font itself is QWidget::font().
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor color);

    void Repaint();

protected:
    // Draws the control; the painter addresses the control's own pixels, (0, 0) top left.
    virtual void Paint(QPainter &canvas) = 0;
    void paintEvent(QPaintEvent *event) override;

private:
    TColor FFontColor = clWindowText;
};
