#pragma once
// The canvas that framework-level code draws with: a device context plus the familiar drawing
// calls, bound to a bitmap. Pen, brush and font are edited in place (canvas.Pen().color = …).

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Raster.h"

#include <mutex>
#include <string_view>

namespace gdi {

class Graphic;

class Canvas {
public:
    // A canvas with nothing to draw on until Attach.
    Canvas() = default;
    explicit Canvas(Bitmap& bitmap) : dc_(bitmap) {}
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Draws on bitmap from now on (nullptr detaches); pen, brush, font and modes stay.
    void Attach(Bitmap* bitmap) { dc_.SelectBitmap(bitmap); }
    // Draws on pixels owned elsewhere (see BitmapView.h for the lifetime rule).
    void Attach(BitmapView view) { dc_.SelectView(view); }
    DeviceContext& Handle() { return dc_; }
    const DeviceContext& Handle() const { return dc_; }
    bool HandleAllocated() const { return dc_.Target() != nullptr; }
    Rect ClipRect() const { return dc_.Bounds(); }

    gdi::Pen& Pen() { return dc_.CurrentPen(); }
    gdi::Brush& Brush() { return dc_.CurrentBrush(); }
    gdi::Font& Font() { return dc_.CurrentFont(); }
    // The raster operation of Draw, CopyRect and StretchDraw of bitmaps (SRCCOPY by default).
    RasterOp CopyMode() const { return copyMode_; }
    void SetCopyMode(RasterOp rop) { copyMode_ = rop; }
    // The pen's DrawMode.
    DrawMode PenMode() const { return dc_.GetROP2(); }
    void SetPenMode(DrawMode mode) { dc_.SetROP2(mode); }

    // The graphic at (x, y) at its own size, or stretched into rect.
    void Draw(int x, int y, const Graphic& graphic);
    void StretchDraw(const Rect& rect, const Graphic& graphic);
    // Stretches source's rectangle onto dest with CopyMode.
    void CopyRect(const Rect& dest, const Canvas& source, const Rect& sourceRect);

    void FillRect(const Rect& rect); // with the brush
    void FrameRect(const Rect& rect);
    void Rectangle(int left, int top, int right, int bottom);
    void Rectangle(const Rect& rect) { Rectangle(rect.left, rect.top, rect.right, rect.bottom); }
    void Ellipse(int left, int top, int right, int bottom);
    void Ellipse(const Rect& rect) { Ellipse(rect.left, rect.top, rect.right, rect.bottom); }
    void MoveTo(int x, int y) { dc_.MoveTo(x, y); }
    void LineTo(int x, int y);
    Point PenPos() const { return dc_.CurrentPosition(); }

    // Text in the font and the font colour (the text colour of the context). The background
    // is filled with the brush colour unless the brush is clear.
    void TextOut(int x, int y, std::string_view text);
    int TextWidth(std::string_view text) const;
    int TextHeight(std::string_view text) const;
    Size TextExtent(std::string_view text) const;
    // Font colour (the text colour of the context).
    ColorRef FontColor() const { return dc_.GetTextColor(); }
    void SetFontColor(ColorRef color) { dc_.SetTextColor(color); }

    ColorRef Pixel(int x, int y) const;
    void SetPixel(int x, int y, ColorRef color);

    // Serialises drawing from several threads (the animator's timer thread draws under it).
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool TryLock() { return mutex_.try_lock(); }

private:
    DeviceContext dc_;
    RasterOp copyMode_ = SRCCOPY;
    std::recursive_mutex mutex_;
};

} // namespace gdi
