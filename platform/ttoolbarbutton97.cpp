#include "ttoolbarbutton97.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
// The keys that press a focused button. A key held down presses it once.
bool PressesButton(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    return modifiers == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}
} // namespace

TToolbarButton97::TToolbarButton97(QWidget *parent) : QToolButton(parent)
{
    // Tab only: a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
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
    // QToolButton answers to Space only, and would also move the focus with the arrows.
    if (PressesButton(event)) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TToolbarButton97::keyReleaseEvent(QKeyEvent *event)
{
    if (PressesButton(event)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TToolbarButton97::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    // Drawn here, not left to the style: a flat tool button gets no focus frame from
    // most styles, and this one shows the same whether flat, raised or pressed.
    QPainter painter(this);
    QPen pen(palette().color(QPalette::ButtonText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
}
