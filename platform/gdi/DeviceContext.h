#pragma once
// A device context: the drawing state (pen, brush, font, colours, modes, palette, clipping)
// bound to one bitmap. Drawing and block transfers are free functions in Raster.h, Draw.h and
// Text.h that take contexts, as the graphics interface the system was written against does.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BitmapView.h"
#include "platform/gdi/Geometry.h"
#include "platform/gdi/Objects.h"
#include "platform/gdi/Palette.h"
#include "platform/gdi/Region.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace gdi {

// Depth the screen reports. Nothing is ever drawn to a real screen through this layer.
constexpr int kScreenBitsPerPixel = 24;

class DeviceContext {
public:
    // A memory context with no bitmap selected: drawing on it does nothing, reading gives
    // black. It reports the screen's depth, like a context made compatible with the screen.
    DeviceContext() = default;
    // A context drawing on bitmap, which must outlive the context (or be deselected first).
    explicit DeviceContext(Bitmap& bitmap);
    // A context drawing on pixels owned elsewhere (see BitmapView.h for the lifetime rule).
    explicit DeviceContext(BitmapView view);
    // A context that can be the source of a transfer but refuses to be drawn on.
    static DeviceContext ForReading(ConstBitmapView view);
    // The screen: 24 bits per pixel, 1 plane, no pixels of its own.
    static DeviceContext Screen();

    // Selects a bitmap (nullptr deselects) and gives back the bitmap selected before (nullptr
    // when none was, or when a view was selected).
    Bitmap* SelectBitmap(Bitmap* bitmap);
    // Selects pixels owned elsewhere (an empty view deselects).
    void SelectView(BitmapView view);
    // The bitmap selected with SelectBitmap or the constructor, nullptr for a selected view.
    Bitmap* SelectedBitmap() const { return bitmap_; }
    // The pixels drawing goes to (nullptr when nothing can be drawn on) and the pixels a
    // transfer reads (nullptr when nothing is selected).
    // A selected Bitmap is followed, not its memory: assigning another picture to it is seen.
    const BitmapView* Target() const;
    const ConstBitmapView* Source() const;
    // Depth of the selected bitmap, or the screen's depth when none is selected.
    int BitsPerPixel() const;
    int Planes() const { return 1; }
    // The selected bitmap's area, {0,0,0,0} without one.
    Rect Bounds() const;

    // Each Select/Set gives back the previous value.
    Pen SelectPen(const Pen& pen);
    Brush SelectBrush(const Brush& brush);
    Font SelectFont(const Font& font);
    const Pen& GetPen() const { return pen_; }
    const Brush& GetBrush() const { return brush_; }
    const Font& GetFont() const { return font_; }
    // Direct access for the canvas classes that edit the selected objects in place.
    Pen& CurrentPen() { return pen_; }
    Brush& CurrentBrush() { return brush_; }
    Font& CurrentFont() { return font_; }

    ColorRef SetTextColor(ColorRef color);
    ColorRef GetTextColor() const { return textColor_; }
    ColorRef SetBkColor(ColorRef color);
    ColorRef GetBkColor() const { return bkColor_; }
    BackgroundMode SetBkMode(BackgroundMode mode);
    BackgroundMode GetBkMode() const { return bkMode_; }
    DrawMode SetROP2(DrawMode mode);
    DrawMode GetROP2() const { return rop2_; }
    StretchMode SetStretchBltMode(StretchMode mode);
    StretchMode GetStretchBltMode() const { return stretchMode_; }
    Point SetBrushOrigin(Point origin);
    Point GetBrushOrigin() const { return brushOrigin_; }
    // Moves the current position and gives back the previous one.
    Point MoveTo(int x, int y);
    Point CurrentPosition() const { return position_; }

    // Selects a logical palette (nullptr selects none) and gives back the previous one.
    std::shared_ptr<const Palette> SelectPalette(std::shared_ptr<const Palette> palette);
    const std::shared_ptr<const Palette>& SelectedPalette() const { return palette_; }
    // Number of entries mapped: the selected palette's size (there is no hardware palette).
    int RealizePalette() const;
    // The selected bitmap's colour table (entries start…); returns how many were set / got.
    int SetColorTable(int start, std::span<const RGBQuad> colors);
    int GetColorTable(int start, std::span<RGBQuad> colors) const;

    // Clipping: drawing is limited to the region (in device coordinates) and the bitmap.
    // nullptr removes the clip region.
    void SelectClipRegion(const Region* region);
    const std::optional<Region>& ClipRegion() const { return clip_; }
    // The clip rectangles inside bounds, in device coordinates (the bitmap clipped to the
    // clip region when one is set).
    std::vector<Rect> ClipRects(const Rect& bounds) const;

    // Plain RGB for any colour value: system colours, palette-relative colours, and
    // palette-index colours through the selected palette (else the bitmap's colour table;
    // black when the index is out of range).
    ColorRef ToRGB(ColorRef color) const;
    // The stored pixel value that a colour value gives on this context's bitmap: the index
    // itself for palette-index colours on an indexed bitmap, the nearest entry for other
    // colours on indexed bitmaps, packed RGB for 16/24/32 bits.
    std::uint32_t PixelValue(ColorRef color) const;
    // The colour a pixel value shows on this context's bitmap (plain RGB).
    ColorRef ColorOfPixel(std::uint32_t value) const;
    // The colour this context would actually draw for a colour value.
    ColorRef NearestColor(ColorRef color) const { return ColorOfPixel(PixelValue(color)); }

private:
    Bitmap* bitmap_ = nullptr;
    // Views of what is selected; refreshed from bitmap_ on every access when a Bitmap is.
    mutable std::optional<BitmapView> target_;
    mutable std::optional<ConstBitmapView> source_;
    Pen pen_;
    Brush brush_;
    Font font_;
    ColorRef textColor_ = RGB(0, 0, 0);
    ColorRef bkColor_ = RGB(255, 255, 255);
    BackgroundMode bkMode_ = BackgroundMode::Opaque;
    DrawMode rop2_ = DrawMode::CopyPen;
    StretchMode stretchMode_ = StretchMode::BlackOnWhite;
    Point brushOrigin_;
    Point position_;
    std::shared_ptr<const Palette> palette_;
    std::optional<Region> clip_;
};

} // namespace gdi
