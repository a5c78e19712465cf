// The layered view's crawling selection outline, its canvas rectangles and cross position, and
// the mouse events in bitmap coordinates.

#include "imaging/views/QVLayerImage.h"

#include "imaging/views/LayerPaint_p.h"
#include "imaging/views/SelectionOutline.h"

#include <algorithm>

using views::paint::HeldDC;

// Draws one step of the crawling outline of the current image's selection onto the canvas. It
// advances FrameRgnPhase so that successive calls pick successive frame patterns, and it returns
// false when there is no selection region or the selection is busy.
bool QVLayerImage::OutlineBitmapRgn(bool useRegionFrame) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || !CurrentBitmap->Mask) {
        return false;
    }
    const TQuordaBitmap& selection = *CurrentBitmap->Mask;
    if (!imagelib::HasRegion(selection.Handle) || views::SelectionBusy(*CurrentBitmap)) {
        return false;
    }
    FrameRgnPhase = views::NextFramePhase(FrameRgnPhase);
    // Zoom factors below 1 count as 1, so the division below never divides by zero.
    const int zi = std::max(GetZoomIn(), 1);
    const int zo = std::max(GetZoomOut(), 1);
    // Selection coordinates go to canvas ones, scaled by zi/zo and shifted by the scroll position,
    // computed in 64 bits; with zi 2, zo 1 and PositionX 10 the x shift is 2 x -10 / 1 = -20.
    const imagelib::RegionTransform transform{
        0,
        zi,
        zo,
        zi,
        zo,
        static_cast<int>(std::int64_t{zi} * -std::int64_t{PositionX} / zo),
        static_cast<int>(std::int64_t{zi} * -std::int64_t{PositionY} / zo)};
    const bool drawn =
        views::FrameSelection(Canvas().Handle(), selection.Handle, transform, FrameRgnPhase,
                              useRegionFrame, FrameRegion(FrameRgnPhase));
    if (drawn) {
        // Shows the canvas as it is now; a repaint would wipe the outline.
        update();
    }
    return drawn;
}

// Frames the region straight into the bitmap's own pixels, unscaled, through a device context held
// only for this call.
bool QVLayerImage::WAOutlineBitmapRgn(TQuordaBitmap* bitmap, bool useRegionFrame) {
    if (bitmap == nullptr || !bitmap->Allocated() || !imagelib::HasRegion(bitmap->Handle) ||
        views::SelectionBusy(*bitmap)) {
        return false;
    }
    // The phase moves on even when no device context is obtained below.
    FrameRgnPhase = views::NextFramePhase(FrameRgnPhase);
    const HeldDC dc(*bitmap);
    return dc.get() != nullptr &&
           views::FrameSelection(*dc.get(), bitmap->Handle, imagelib::kIdentityTransform,
                                 FrameRgnPhase, useRegionFrame, FrameRegion(FrameRgnPhase));
}

// For a layered bitmap the outline is drawn on a scratch copy of the selection's area, which is
// then copied back into the bitmap.
bool QVLayerImage::WAOutlineBitmapRgn(TUnionBitmap* bitmap, bool useRegionFrame) {
    if (bitmap == nullptr || bitmap->LevelCount == 0 || !bitmap->Mask ||
        !imagelib::HasRegion(bitmap->Mask->Handle) || views::SelectionBusy(*bitmap)) {
        return false;
    }
    const std::optional<gdi::Region> region =
        imagelib::GetRegion(bitmap->Mask->Handle, imagelib::kIdentityTransform);
    if (!region) {
        return false;
    }
    // The frame lies inside the region: only its bounding box goes through a scratch bitmap,
    // whose origin stays on the pattern's 8-pixel grid so that the pattern lines up as in a
    // frame drawn over the whole picture.
    gdi::Rect box = region->Bounds().Intersect({0, 0, bitmap->Width, bitmap->Height});
    if (box.IsEmpty()) {
        return false;
    }
    // Rounds the origin down to the pattern grid, e.g. left 13 becomes 13 - 5 = 8; right and
    // bottom stay, so the box only grows.
    box.left -= box.left % views::kFrameRegionSize;
    box.top -= box.top % views::kFrameRegionSize;
    TQuordaBitmap scratch;
    std::array<gdi::RGBQuad, 256> palette{};
    // An 8-bit scratch copy takes the bitmap's palette so that the stored indexes keep their
    // colours.
    const bool indexed = bitmap->BitsPerPixel == 8;
    if (indexed) {
        bitmap->GetPalette(0, 256, palette);
    }
    if (!scratch.Create(box.Width(), box.Height(), bitmap->BitsPerPixel,
                        indexed ? std::span<const gdi::RGBQuad>(palette)
                                : std::span<const gdi::RGBQuad>{})) {
        return false;
    }
    // Here the phase advances only once the scratch bitmap exists.
    FrameRgnPhase = views::NextFramePhase(FrameRgnPhase);
    const HeldDC dc(scratch);
    // Shifts the region by the box origin, so bitmap point (box.left, box.top) lands on scratch
    // point (0, 0).
    const imagelib::RegionTransform toScratch{0, 1, 1, 1, 1, -box.left, -box.top};
    // Copy in, frame, copy back, stopping at the first failure; if framing fails the bitmap is
    // left untouched.
    return dc.get() != nullptr &&
           bitmap->DrawToDC(*dc.get(), 0, 0, box.Width(), box.Height(), box.left, box.top,
                            gdi::SRCCOPY) &&
           views::FrameSelection(*dc.get(), bitmap->Mask->Handle, toScratch, FrameRgnPhase,
                                 useRegionFrame, FrameRegion(FrameRgnPhase)) &&
           bitmap->DrawFromDC(*dc.get(), box.left, box.top, box.Width(), box.Height(), 0, 0,
                              gdi::SRCCOPY);
}

// Both corners are converted, so the rectangle's size follows the zoom.
gdi::Rect QVLayerImage::BitmapToCanvasRect(const gdi::Rect& rect) {
    return {BitmapToCanvasX(rect.left), BitmapToCanvasY(rect.top), BitmapToCanvasX(rect.right),
            BitmapToCanvasY(rect.bottom)};
}

void QVLayerImage::SetCrossPos(gdi::Point point) {
    CrossPos = {BitmapToCanvasX(point.x), BitmapToCanvasY(point.y)};
}

// With CoordinationTransfer on and a current image, the base view receives bitmap coordinates;
// otherwise it receives canvas coordinates unchanged.
void QVLayerImage::MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    if (CoordinationTransfer && CurrentBitmap != nullptr && CurrentBitmap->LevelCount > 0) {
        QVImage::MouseDown(button, shift, CanvasToBitmapX(x), CanvasToBitmapY(y));
        return;
    }
    QVImage::MouseDown(button, shift, x, y);
}

void QVLayerImage::MouseMove(widgets::ShiftState shift, int x, int y) {
    if (CoordinationTransfer && CurrentBitmap != nullptr && CurrentBitmap->LevelCount > 0) {
        // A move to the position passed on last is not passed on again.
        const gdi::Point position{x, y};
        // The comparison uses canvas positions, before conversion, so moves that map to the same
        // bitmap pixel are still passed on.
        if (lastMouseMove_ == position) {
            return;
        }
        lastMouseMove_ = position;
        QVImage::MouseMove(shift, CanvasToBitmapX(x), CanvasToBitmapY(y));
        return;
    }
    QVImage::MouseMove(shift, x, y);
}

void QVLayerImage::MouseUp(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    if (CoordinationTransfer && CurrentBitmap != nullptr && CurrentBitmap->LevelCount > 0) {
        QVImage::MouseUp(button, shift, CanvasToBitmapX(x), CanvasToBitmapY(y));
        return;
    }
    QVImage::MouseUp(button, shift, x, y);
}
