#include "ttoolbarbutton97.h"

TToolbarButton97::TToolbarButton97(QWidget *parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TToolbarButton97::SetCaption(const std::string &caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    // Doubling each "&" shows it literally; Qt would otherwise make it a shortcut.
    QString shown = QString::fromUtf8(caption.data(), qsizetype(caption.size()));
    // A screen reader says the caption as it stands, "&" included.
    setAccessibleName(QString::fromUtf8(caption.data(), qsizetype(caption.size())));
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    setText(shown);
}

void TToolbarButton97::SetGlyph(const QPixmap &glyph)
{
    setIcon(QIcon(glyph));
    setIconSize(glyph.isNull() ? QSize() : glyph.deviceIndependentSize().toSize());
}

void TToolbarButton97::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}

void TToolbarButton97::keyReleaseEvent(QKeyEvent *event)
{
    QWidget::keyReleaseEvent(event);
}
