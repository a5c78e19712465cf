#pragma once
// Drawing objects selected into a device context: pens, brushes and fonts, plus the modes
// that govern how they are drawn.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Color.h"

#include <memory>
#include <string>

namespace gdi {

enum class PenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Null, InsideFrame };

// Dash patterns of cosmetic pens, in pixels on, off, on, ...: dash 18/6, dot 3/3,
// dash-dot 9/6/3/6, dash-dot-dot 9/3/3/3/3/3. Pens wider than one pixel are always solid.
struct Pen {
    PenStyle style = PenStyle::Solid;
    int width = 1;
    ColorRef color = RGB(0, 0, 0);
    friend bool operator==(const Pen&, const Pen&) = default;
};

enum class BrushStyle { Solid, Clear, Pattern };

// A solid colour, nothing (clear), or an 8 x 8 pattern taken from the top-left of a bitmap.
// A monochrome pattern draws 0 bits in the text colour and 1 bits in the background colour.
struct Brush {
    BrushStyle style = BrushStyle::Solid;
    ColorRef color = RGB(255, 255, 255);
    std::shared_ptr<const Bitmap> pattern;

    static Brush Solid(ColorRef color) { return {BrushStyle::Solid, color, nullptr}; }
    static Brush Clear() { return {BrushStyle::Clear, 0, nullptr}; }
    // Copies the top-left 8 x 8 pixels (fewer when the bitmap is smaller: the pattern repeats).
    static Brush Pattern(const Bitmap& bitmap);
};

struct Font {
    std::string family = "DejaVu Sans";
    int pixelHeight = 13; // height of the character cell in pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    friend bool operator==(const Font&, const Font&) = default;
};

// Binary raster operations of pens (the pen's bits against the destination's).
enum class DrawMode {
    Black = 1,
    NotMergePen,
    MaskNotPen,
    NotCopyPen,
    MaskPenNot,
    Not,
    XorPen,
    NotMaskPen,
    MaskPen,
    NotXorPen,
    Nop,
    MergeNotPen,
    CopyPen,
    MergePenNot,
    MergePen,
    White,
};
constexpr DrawMode R2_BLACK = DrawMode::Black;
constexpr DrawMode R2_NOT = DrawMode::Not;
constexpr DrawMode R2_XORPEN = DrawMode::XorPen;
constexpr DrawMode R2_COPYPEN = DrawMode::CopyPen;
constexpr DrawMode R2_NOP = DrawMode::Nop;
constexpr DrawMode R2_WHITE = DrawMode::White;

// How StretchBlt shrinks and grows: ColorOnColor picks one source pixel per destination
// pixel; Halftone averages the source area each destination pixel covers.
enum class StretchMode { BlackOnWhite = 1, WhiteOnBlack = 2, ColorOnColor = 3, Halftone = 4 };
constexpr StretchMode COLORONCOLOR = StretchMode::ColorOnColor;
constexpr StretchMode HALFTONE = StretchMode::Halftone;

// Whether text, hatch gaps and the gaps of dashed pens are filled with the background colour.
enum class BackgroundMode { Transparent = 1, Opaque = 2 };

} // namespace gdi
