/*
 * Keeps a label's text and accelerator flag and turns them into pixels. A setter that finds a new
 * value stores it and repaints at once, which comes back through the base class into Paint. A font
 * change arrives in changeEvent and goes on to the FontChanged hook.
 */
#include "tcustomlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

TCustomLabel::TCustomLabel(QWidget *parent) : TGraphicControl(parent)
{
    setGeometry(0, 0, 65, 17);
}

void TCustomLabel::SetShowAccelChar(bool value)
{
    if (value == FShowAccelChar)
        return;
    FShowAccelChar = value;
    Repaint();
}

int TCustomLabel::TextWidth(const std::string &text) const
{
    if (text.empty())
        return 0;
    return QFontMetrics(font()).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TCustomLabel::SetCaption(const std::string &caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    Repaint();
}

void TCustomLabel::Paint(QPainter &canvas)
{
    if (FCaption.empty())
        return;
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    flags |= FShowAccelChar ? Qt::TextShowMnemonic : 0;
    canvas.setClipRect(rect());
    canvas.setFont(font());
    canvas.setPen(ColorToQColor(FontColor()));
    canvas.drawText(rect(), flags, QString::fromUtf8(FCaption.data(), static_cast<qsizetype>(FCaption.size())));
}

void TCustomLabel::changeEvent(QEvent *event)
{
    // The base class goes first, so QWidget has dealt with the change before the hook runs.
    TGraphicControl::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FontChanged();
}
