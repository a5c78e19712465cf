/*
 * Helpers for the crawling selection outline: whether a bitmap is busy, the next frame phase, and
 * framing a region either through the library's FrameRegion or with a pattern brush.
 */
#include "imaging/views/SelectionOutline.h"

#include "platform/imagelib/Kernel.h"

#include "platform/gdi/Draw.h"

#include <exception>

namespace views {

bool SelectionBusy(const TQuordaBitmap& bitmap) {
    return bitmap.DCHeld || imagelib::IsHeld(bitmap.Handle);
}

bool SelectionBusy(const TUnionBitmap& bitmap) {
    return bitmap.LineAccessCount > 0 || (bitmap.Mask && SelectionBusy(*bitmap.Mask));
}

int NextFramePhase(int phase) {
    // Folds negative phases first. For example, -1 gives 0, and kFrameRegionCount - 1 wraps to 0.
    return ((phase % kFrameRegionCount) + kFrameRegionCount + 1) % kFrameRegionCount;
}

bool FrameSelection(gdi::DeviceContext& dc, const imagelib::BitmapHandle& handle,
                    const imagelib::RegionTransform& transform, int phase, bool useRegionFrame,
                    const gdi::Bitmap* pattern) {
    if (useRegionFrame) {
        return imagelib::FrameRegion(dc, handle, transform, phase) == imagelib::kSuccess;
    }
    if (pattern == nullptr) {
        return false;
    }
    const std::optional<gdi::Region> region = imagelib::GetRegion(handle, transform);
    if (!region) {
        return false;
    }
    // An exception from FrameRgn is reported as a failed frame instead of propagating.
    try {
        gdi::FrameRgn(dc, *region, gdi::Brush::Pattern(*pattern), 1, 1);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace views
