// TCustomLabel: a graphic control that draws its caption on its parent.
//
// Properties follow TGraphicControl's scheme: Caption() reads, SetCaption() writes.
// The caption is drawn in one line from the top-left corner, in the control's font and
// FontColor, clipped to the control's bounds: no word wrap, no automatic size. With
// ShowAccelChar (the default) an "&" marks the next character as an accelerator and "&&"
// draws one "&". Texts are bytes, decoded as UTF-8 only where they are drawn or measured.
#pragma once

#include "tgraphiccontrol.h"

#include <string>

class TCustomLabel : public TGraphicControl
{
    Q_OBJECT

public:
    explicit TCustomLabel(QWidget *parent = nullptr);

    const std::string &Caption() const { return FCaption; }
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool value);

    // Width in pixels of text drawn as one line in the label's font; 0 for the empty text.
    // Every measurement of a derived label goes through here.
    virtual int TextWidth(const std::string &text) const;

protected:
    // Changes the caption and repaints only when the text differs from what is shown.
    void SetCaption(const std::string &caption);
    // Called after the label's font changed (its own or one it takes from its parent).
    virtual void FontChanged() {}

    void Paint(QPainter &canvas) override;
    void changeEvent(QEvent *event) override;

private:
    std::string FCaption;
    bool FShowAccelChar = true;
};
