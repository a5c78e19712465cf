// The floating sub image of the layered view: drawn through its mask, so that
// dc = (dc AND mask) OR (sub image AND NOT mask); black mask pixels show the sub image.

#include "imaging/views/QVLayerImage.h"

#include "imaging/views/LayerPaint_p.h"

#include "platform/gdi/Masked.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using views::paint::Scale;

namespace {

// A span of the sub image on one axis: where it starts in the area (destination), where in the
// covered image pixels (source), and how many pixels.
struct Span {
    std::int64_t destination = 0;
    std::int64_t source = 0;
    std::int64_t size = 0;
};

// The part of [origin, origin + covered) inside [position, position + extent).
Span PartInArea(std::int64_t origin, std::int64_t covered, std::int64_t position,
                std::int64_t extent) {
    Span span;
    span.destination = std::max<std::int64_t>(origin - position, 0);
    span.source = std::max<std::int64_t>(position - origin, 0);
    span.size = std::min(covered - span.source, extent - span.destination);
    return span;
}

// Image pixels covered by sub pixels stretched by a ratio; 0 for a ratio that is not positive
// or a result beyond the int range.
std::int64_t Covered(int size, double ratio) {
    const double covered = std::trunc(size * ratio);
    return covered >= 1 && covered < 2147483647.0 ? static_cast<std::int64_t>(covered) : 0;
}

} // namespace

bool QVLayerImage::SubPaint(gdi::DeviceContext& dc, int x, int y, int visibleWidth,
                            int visibleHeight) {
    if ((SubPaintType != 0 && SubPaintType != 1) || !SubBitmap || !SubMask ||
        SubBitmap->LevelCount == 0 || SubMask->LevelCount == 0 || visibleWidth <= 0 ||
        visibleHeight <= 0) {
        return true;
    }
    return SubClip ? SubPaintClipped(dc, x, y, visibleWidth, visibleHeight)
                   : SubPaintPlaced(dc, x, y, visibleWidth, visibleHeight);
}

bool QVLayerImage::SubPaintPlaced(gdi::DeviceContext& dc, int x, int y, int visibleWidth,
                                  int visibleHeight) {
    const int zi = std::max(GetZoomIn(), 1);
    const int zo = std::max(GetZoomOut(), 1);
    const bool stretched = SubPaintType == 1;
    const double ratioX = stretched ? SubPaintRatioX : 1.0;
    const double ratioY = stretched ? SubPaintRatioY : 1.0;
    const std::int64_t coveredWidth = Covered(SubBitmap->Width, ratioX);
    const std::int64_t coveredHeight = Covered(SubBitmap->Height, ratioY);
    // The sub image's part inside the area, in image pixels.
    const Span across = PartInArea(SubLeft, coveredWidth, x, visibleWidth);
    const Span down = PartInArea(SubTop, coveredHeight, y, visibleHeight);
    if (across.size <= 0 || down.size <= 0) {
        return true;
    }
    const int w = static_cast<int>(across.size);
    const int h = static_cast<int>(down.size);
    // Its place on the screen.
    const int left = Scale(across.destination, zi, zo);
    const int top = Scale(down.destination, zi, zo);
    const int screenWidth = Scale(w, zi, zo);
    const int screenHeight = Scale(h, zi, zo);
    if (screenWidth <= 0 || screenHeight <= 0) {
        return true;
    }
    // Its source in the sub bitmaps.
    const auto source = [](std::int64_t value, double ratio, int limit) {
        return std::clamp(static_cast<int>(std::trunc(static_cast<double>(value) / ratio)), 0,
                          limit);
    };
    const int sourceX = source(across.source, ratioX, SubBitmap->Width - 1);
    const int sourceY = source(down.source, ratioY, SubBitmap->Height - 1);
    const int sourceWidth =
        std::clamp(source(w, ratioX, SubBitmap->Width), 1, SubBitmap->Width - sourceX);
    const int sourceHeight =
        std::clamp(source(h, ratioY, SubBitmap->Height), 1, SubBitmap->Height - sourceY);
    const bool indexed = dc.BitsPerPixel() == 8;

    // A sub bitmap's source rectangle stretched to width x height at (x, y) of a target.
    const auto stretchOf = [&](TUnionBitmap& picture, int width, int height) {
        return [&, from = &picture, width, height](gdi::DeviceContext& target, gdi::Point at,
                                                   gdi::RasterOp rop) {
            return from->StretchToDC(target, at.x, rop, sourceHeight, sourceWidth, sourceY, sourceX,
                                     height, width, at.y);
        };
    };
    if (!stretched || zi <= zo) {
        // Straight to the screen; the sub image AND NOT mask is made in an area of dc's size.
        const gdi::Rect bounds = dc.Bounds();
        views::paint::OffScreen scratch(bounds.Width(), bounds.Height(), indexed, Palette);
        return gdi::MaskedDraw(dc, gdi::Rect::FromSize(left, top, screenWidth, screenHeight),
                               scratch.dc(), {left, top}, gdi::MaskedSteps::InverseMaskFirst,
                               stretchOf(*SubMask, screenWidth, screenHeight),
                               stretchOf(*SubBitmap, screenWidth, screenHeight));
    }
    // Zoomed in: mask and pixels combined first at image resolution, then enlarged from there.
    views::paint::OffScreen part(w, h, indexed, Palette);
    gdi::DeviceContext& partDC = part.dc();
    const auto enlarge = [&](gdi::RasterOp rop) {
        return gdi::StretchBlt(dc, left, top, screenWidth, screenHeight, &partDC, 0, 0, w, h, rop);
    };
    return gdi::MaskedSequence(dc, {left, top}, partDC, {}, gdi::MaskedSteps::MaskOnce,
                               stretchOf(*SubMask, w, h), stretchOf(*SubBitmap, w, h), enlarge);
}

bool QVLayerImage::SubPaintClipped(gdi::DeviceContext& dc, int x, int y, int visibleWidth,
                                   int visibleHeight) {
    const int zi = std::max(GetZoomIn(), 1);
    const int zo = std::max(GetZoomOut(), 1);
    // The area's part of the sub bitmaps (they lie in the image's coordinates) and of the
    // image, and inside it the shown rectangle.
    const std::int64_t areaRight = std::min<std::int64_t>(
        {std::int64_t{x} + visibleWidth, SubBitmap->Width, SubMask->Width, CurrentWidth()});
    const std::int64_t areaBottom = std::min<std::int64_t>(
        {std::int64_t{y} + visibleHeight, SubBitmap->Height, SubMask->Height, CurrentHeight()});
    const std::int64_t left = std::max<std::int64_t>({SubLeft, x, 0});
    const std::int64_t top = std::max<std::int64_t>({SubTop, y, 0});
    const std::int64_t right = std::min<std::int64_t>(SubRight, areaRight);
    const std::int64_t bottom = std::min<std::int64_t>(SubBottom, areaBottom);
    if (left >= right || top >= bottom || x < 0 || y < 0) {
        return true;
    }
    // Both sub bitmaps' part of the area rendered at screen size, as a full view shows them,
    // so that the rectangle's pixels line up with the rest of the picture.
    const int areaWidth = static_cast<int>(areaRight - x);
    const int areaHeight = static_cast<int>(areaBottom - y);
    const int screenWidth = Scale(areaWidth, zi, zo);
    const int screenHeight = Scale(areaHeight, zi, zo);
    const bool indexed = dc.BitsPerPixel() == 8;
    views::paint::OffScreen mask(screenWidth, screenHeight, indexed, Palette);
    views::paint::OffScreen pixels(screenWidth, screenHeight, indexed, Palette);
    if (!SubMask->StretchToDC(mask.dc(), 0, gdi::SRCCOPY, areaHeight, areaWidth, y, x, screenHeight,
                              screenWidth, 0) ||
        !SubBitmap->StretchToDC(pixels.dc(), 0, gdi::SRCCOPY, areaHeight, areaWidth, y, x,
                                screenHeight, screenWidth, 0)) {
        return false;
    }
    const int partLeft = Scale(left - x, zi, zo);
    const int partTop = Scale(top - y, zi, zo);
    const int partWidth = Scale(right - x, zi, zo) - partLeft;
    const int partHeight = Scale(bottom - y, zi, zo) - partTop;
    if (partWidth <= 0 || partHeight <= 0) {
        return true;
    }
    // The rendered mask is its own scratch: it already holds what the first step would copy.
    const auto maskInPlace = [](gdi::DeviceContext&, gdi::Point, gdi::RasterOp) { return true; };
    const auto drawPixels = [&](gdi::DeviceContext& target, gdi::Point at, gdi::RasterOp rop) {
        return gdi::BitBlt(target, at.x, at.y, partWidth, partHeight, &pixels.dc(), partLeft,
                           partTop, rop);
    };
    return gdi::MaskedDraw(dc, gdi::Rect::FromSize(partLeft, partTop, partWidth, partHeight),
                           mask.dc(), {partLeft, partTop}, gdi::MaskedSteps::MaskOnce, maskInPlace,
                           drawPixels);
}
