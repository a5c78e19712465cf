/*
 * Canvas methods forward to the free drawing functions on the canvas's device context, passing the
 * context's current brush for fills and frames and the canvas's copy mode for CopyRect. Draw and
 * StretchDraw skip empty graphics and let the graphic draw itself into the given rectangle.
 * TextOut sets the background mode and colour from the brush only for the duration of one call,
 * then moves the current position past the text so that drawing continues after it.
 */
#include "platform/gdi/Canvas.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Graphic.h"
#include "platform/gdi/Text.h"

namespace gdi {

void Canvas::Draw(int x, int y, const Graphic& graphic) {
    if (!graphic.Empty()) {
        // The target rectangle starts at (x, y) and takes the graphic's own width and height, so
        // nothing is stretched.
        graphic.Draw(*this, Rect::FromSize(x, y, graphic.Width(), graphic.Height()));
    }
}

void Canvas::StretchDraw(const Rect& rect, const Graphic& graphic) {
    if (!graphic.Empty()) {
        graphic.Draw(*this, rect);
    }
}

void Canvas::CopyRect(const Rect& dest, const Canvas& source, const Rect& sourceRect) {
    // Source and destination sizes may differ: StretchBlt scales the source rectangle to fill
    // dest, combining pixels with copyMode_.
    StretchBlt(dc_, dest.left, dest.top, dest.Width(), dest.Height(), &source.dc_, sourceRect.left,
               sourceRect.top, sourceRect.Width(), sourceRect.Height(), copyMode_);
}

void Canvas::FillRect(const Rect& rect) {
    gdi::FillRect(dc_, rect, dc_.GetBrush());
}

void Canvas::FrameRect(const Rect& rect) {
    gdi::FrameRect(dc_, rect, dc_.GetBrush());
}

void Canvas::Rectangle(int left, int top, int right, int bottom) {
    gdi::Rectangle(dc_, left, top, right, bottom);
}

void Canvas::Ellipse(int left, int top, int right, int bottom) {
    gdi::Ellipse(dc_, left, top, right, bottom);
}

void Canvas::LineTo(int x, int y) {
    gdi::LineTo(dc_, x, y);
}

void Canvas::TextOut(int x, int y, std::string_view text) {
    // A clear brush leaves the background under the glyphs untouched; any other brush fills it
    // with the brush colour.
    const bool clear = dc_.GetBrush().style == BrushStyle::Clear;
    const auto previousMode =
        dc_.SetBkMode(clear ? BackgroundMode::Transparent : BackgroundMode::Opaque);
    const auto previousColor = dc_.SetBkColor(dc_.GetBrush().color);
    gdi::TextOut(dc_, x, y, text);
    // The previous colour and mode are restored, so the context's own settings are unchanged after
    // the call.
    dc_.SetBkColor(previousColor);
    dc_.SetBkMode(previousMode);
    // The pen position moves to the end of the text, measured in the current font, so a following
    // LineTo or TextOut continues from there.
    dc_.MoveTo(x + TextWidth(text), y);
}

int Canvas::TextWidth(std::string_view text) const {
    return TextExtent(text).cx;
}

int Canvas::TextHeight(std::string_view text) const {
    return TextExtent(text).cy;
}

Size Canvas::TextExtent(std::string_view text) const {
    return GetTextExtent(dc_.GetFont(), text);
}

ColorRef Canvas::Pixel(int x, int y) const {
    return GetPixel(dc_, x, y);
}

void Canvas::SetPixel(int x, int y, ColorRef color) {
    gdi::SetPixel(dc_, x, y, color);
}

} // namespace gdi
