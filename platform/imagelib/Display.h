#pragma once
// Display calls on bitmap handles: device contexts drawing into the bitmap, the bitmap's
// region, the palette to paint it with, and the crawling outline of its region.

#include "platform/imagelib/BitmapHandle.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Geometry.h"
#include "platform/gdi/Palette.h"
#include "platform/gdi/Region.h"

#include <memory>
#include <optional>
#include <string_view>

namespace imagelib {

// A context drawing into the bitmap's storage, owned by the handle, or null when the handle
// has no storage. It stays valid until DeleteBitmapDC or until the storage is freed.
gdi::DeviceContext* CreateBitmapDC(BitmapHandle& handle);
void DeleteBitmapDC(BitmapHandle& handle, gdi::DeviceContext* context);
// True while a context is out or row access is open: the bitmap must not be swapped away.
bool IsHeld(const BitmapHandle& handle);

// Maps region coordinates: x' = floor(x * xNumerator / xDenominator) + xOffset, y likewise.
// Only orientation 0 exists; numerators and denominators must be positive.
struct RegionTransform {
    int orientation = 0;
    int xNumerator = 1;
    int xDenominator = 1;
    int yNumerator = 1;
    int yDenominator = 1;
    int xOffset = 0;
    int yOffset = 0;
};
constexpr RegionTransform kIdentityTransform{};

// How a region is combined into the bitmap's region. A bitmap without a region counts as
// having an empty one; a combination that leaves nothing removes the region.
enum class RegionMode : int { Replace = 1, Add = 2, Intersect = 3, Subtract = 4, Exclusive = 5 };

bool HasRegion(const BitmapHandle& handle);
void RemoveRegion(BitmapHandle& handle);
// The bitmap's region under the transform, or nothing when it has none or the transform is
// invalid.
std::optional<gdi::Region> GetRegion(const BitmapHandle& handle, const RegionTransform& transform);
// Combines a region (or a rectangle), mapped by the transform, into the bitmap's region.
int CombineRegion(BitmapHandle& handle, const RegionTransform& transform, const gdi::Region& region,
                  RegionMode mode);
int CombineRectRegion(BitmapHandle& handle, const RegionTransform& transform, const gdi::Rect& rect,
                      RegionMode mode);

// The palette to select into a context before painting an indexed bitmap (its colour table);
// null for true-colour bitmaps. The context argument is the one it will be selected into.
std::shared_ptr<gdi::Palette> CreatePaintPalette(const gdi::DeviceContext& context,
                                                 const BitmapHandle& handle);

// Draws the outline of the bitmap's region, mapped by the transform, one pixel wide with the
// pattern of frame 0 to 7 (see FramePattern). kSuccess, or an error when there is no region.
int FrameRegion(gdi::DeviceContext& context, const BitmapHandle& handle,
                const RegionTransform& transform, int frame);

// The eight frame patterns: 8 x 8, 4 bits per pixel, black (index 0) and white (index 15) in
// a diagonal band of four; frame k is frame 0 moved down by k rows, so that drawing the frames
// in turn makes the outline crawl.
gdi::Bitmap FramePattern(int frame);
// The pattern bitmaps by their resource names "FRAMERGN0" to "FRAMERGN7"; nothing for any
// other name.
std::optional<gdi::Bitmap> LoadResourceBitmap(std::string_view name);

} // namespace imagelib
