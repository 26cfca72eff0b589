#pragma once

#include <QPixmap>
#include <QToolButton>

#include <string>

// A flat toolbar button: the picture left of the caption, no frame until the mouse is over it.
// Tab reaches it (a click does not take the focus), a dotted frame shows the focus in every
// look, and Space or Return press it; an "&" in its caption is shown as it stands rather
// than making a keyboard shortcut. A click or a key press emits clicked().
class TToolbarButton97 : public QToolButton {
    Q_OBJECT

public:
    explicit TToolbarButton97(QWidget *parent = nullptr);

    // The caption as bytes; drawn as UTF-8. Reads back exactly as set.
    void SetCaption(const std::string &caption);
    const std::string &Caption() const { return FCaption; }

    void SetGlyph(const QPixmap &glyph);

protected:
    // Space and Return press the button; every other key is left to the window (Escape).
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::string FCaption;
};
