// TGradProgress (unit GradProgress): a bar inside a bevel that shows Position of MaxValue,
// filled from the left with a colour gradient, as blocks or one smooth band, optionally with
// a centred percent text.
//
// Properties: a getter named after the property (Position()) returns its field; a setter
// with the prefix Set (SetPosition()) writes it under the property's rule. A setter that
// repaints draws the whole bar before it returns; writing the value a property already holds
// does nothing. Initial values: UseSystemColors true, Smooth false, RelativeGradient false,
// BevelStyle bsLowered, BevelWidth 1, StartColor and EndColor 0, Position 0, MaxValue 100,
// Step 1, ShowPercent false, BackColor clBtnFace; 151 x 14 pixels, white 10-point font.
#pragma once

#include "tgraphiccontrol.h"

#include <QRect>
#include <QRgb>

#include <cstdint>

class QImage;

using TBevelWidth = std::uint8_t;  // 0..10
inline constexpr TBevelWidth MaxBevelWidth = 10;

// Blocks repeat every (3 * height) / 5 columns; a column x with (x - 1) mod period = 0, and
// the one after it, form the gap between two blocks.
bool IsBlockGap(bool enabled, int x, int height);
// The first column at or right of x where a gap starts; x itself when blocks are off.
int NextBlockBoundary(bool enabled, int x, int height);

class TGradProgress : public TGraphicControl
{
    Q_OBJECT

public:
    explicit TGradProgress(QWidget *parent = nullptr);

    bool UseSystemColors() const { return FUseSystemColors; }
    void SetUseSystemColors(bool value) { FUseSystemColors = value; }
    bool Smooth() const { return FSmooth; }
    void SetSmooth(bool value) { FSmooth = value; }
    bool RelativeGradient() const { return FRelativeGradient; }
    void SetRelativeGradient(bool value) { FRelativeGradient = value; }
    TBevelStyle BevelStyle() const { return FBevelStyle; }
    void SetBevelStyle(TBevelStyle value);
    TBevelWidth BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(TBevelWidth value);
    TColor StartColor() const { return FStartColor; }
    void SetStartColor(TColor value);
    TColor EndColor() const { return FEndColor; }
    void SetEndColor(TColor value);
    int Position() const { return FPosition; }
    void SetPosition(int value);
    int MaxValue() const { return FMaxValue; }
    void SetMaxValue(int value);
    int Step() const { return FStep; }
    void SetStep(int value) { FStep = value; }
    bool ShowPercent() const { return FShowPercent; }
    void SetShowPercent(bool value);
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor value);

    // Moves Position by Step under the Position rule.
    void Stepit();

protected:
    void Paint(QPainter &canvas) override;

private:
    void LoadSystemColors();
    void PrepareGradient();
    void DrawBevel(QPainter &canvas) const;
    QRgb GradientColor(int x, int fillEnd) const;
    void DrawColumns(QImage &bitmap, const QRect &inner, int fillEnd) const;
    void DrawPercent(QImage &bitmap, const QRect &inner, int fill) const;

    // Gradient cache: the channels of StartColor and their distances to EndColor.
    int FStartRed = 0, FStartGreen = 0, FStartBlue = 0;
    int FDeltaRed = 0, FDeltaGreen = 0, FDeltaBlue = 0;
    bool FSmooth = false;
    bool FRelativeGradient = false;
    bool FUseSystemColors = true;
    TBevelStyle FBevelStyle = bsLowered;
    TBevelWidth FBevelWidth = 1;
    TColor FStartColor = 0;
    TColor FEndColor = 0;
    TColor FBackColor = clBtnFace;
    int FPosition = 0;
    int FMaxValue = 100;
    int FStep = 1;
    bool FShowPercent = false;
};
