// Small value types and helpers that the display widgets share with the windows:
// TColor with its system colours, the bevel style, and MulDiv.
#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <cstdint>
#include <limits>

// A colour as 0x00BBGGRR (red in the low byte), or a system colour: top byte 0x80,
// the system colour index in the low byte.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clSilver = 0x00C0C0C0;
inline constexpr TColor clMenu = 0x80000004;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clHighlight = 0x8000000D;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBtnShadow = 0x80000010;
inline constexpr TColor clBtnHighlight = 0x80000014;

// System colour indexes, the low byte of a system TColor.
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;

enum TBevelStyle : std::uint8_t { bsLowered = 0, bsRaised = 1 };

// The application palette stands for the system colours. The choices:
//   COLOR_BTNFACE -> Button, COLOR_BTNSHADOW -> Dark, COLOR_BTNHIGHLIGHT -> Light,
//   COLOR_HIGHLIGHT and COLOR_ACTIVECAPTION -> Highlight,
//   COLOR_MENU and COLOR_GRADIENTACTIVECAPTION -> Window (Qt draws menus on Window),
//   COLOR_WINDOW -> Base, COLOR_WINDOWTEXT -> WindowText, COLOR_BTNTEXT -> ButtonText,
//   COLOR_HIGHLIGHTTEXT -> HighlightedText; any other index -> Window.
inline QPalette::ColorRole SysColorRole(int index)
{
    switch (index) {
    case COLOR_BTNFACE: return QPalette::Button;
    case COLOR_BTNSHADOW: return QPalette::Dark;
    case COLOR_BTNHIGHLIGHT: return QPalette::Light;
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION: return QPalette::Highlight;
    case COLOR_WINDOW: return QPalette::Base;
    case COLOR_WINDOWTEXT: return QPalette::WindowText;
    case COLOR_BTNTEXT: return QPalette::ButtonText;
    case COLOR_HIGHLIGHTTEXT: return QPalette::HighlightedText;
    default: return QPalette::Window;
    }
}

inline TColor RGBToColor(const QColor &c)
{
    return static_cast<TColor>(c.red()) | static_cast<TColor>(c.green()) << 8 |
           static_cast<TColor>(c.blue()) << 16;
}

// The system colour as a plain RGB value, read from the application palette so that it is
// the same for every control, as a system setting is.
inline TColor GetSysColor(int index)
{
    return RGBToColor(QGuiApplication::palette().color(QPalette::Active, SysColorRole(index)));
}

inline TColor ColorToRGB(TColor c)
{
    return (c & 0xFF000000u) == 0x80000000u ? GetSysColor(static_cast<int>(c & 0xFF)) : c & 0x00FFFFFFu;
}

inline QColor ColorToQColor(TColor c)
{
    const TColor rgb = ColorToRGB(c);
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                  static_cast<int>(rgb >> 16 & 0xFF));
}

// a * b / c with a 64-bit product, rounded to the nearest integer, halves away from zero;
// -1 when c is 0 or the result does not fit in 32 signed bits.
inline int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t quotient = product / c;
    const std::int64_t remainder = product % c;
    const std::int64_t divisor = c < 0 ? -static_cast<std::int64_t>(c) : c;
    const std::int64_t rest = remainder < 0 ? -remainder : remainder;
    if (2 * rest >= divisor)
        quotient += (product < 0) == (c < 0) ? 1 : -1;
    if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(quotient);
}
