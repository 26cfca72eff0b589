#pragma once

#include <QPixmap>
#include <QToolButton>

#include <string>

// A flat toolbar button: the picture left of the caption, no frame until the mouse is over it.
// It answers to the mouse only: it never takes the focus, and an "&" in its caption is shown as
// it stands rather than making a keyboard shortcut. A click emits clicked().
class TToolbarButton97 : public QToolButton {
    Q_OBJECT

public:
    explicit TToolbarButton97(QWidget *parent = nullptr);

    // The caption as bytes; drawn as UTF-8. Reads back exactly as set.
    void SetCaption(const std::string &caption);
    const std::string &Caption() const { return FCaption; }

    void SetGlyph(const QPixmap &glyph);

protected:
    // Mouse only: keys are left to the window, also when one reaches the button directly.
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    std::string FCaption;
};
