/*
 * Implements the display calls on a bitmap handle, keeping its device contexts and optional region
 * in the handle's private state. Caller regions pass ValidTransform and Apply before CombineMapped
 * merges them, and GetRegion hands out the stored region mapped through the same Apply.
 * FrameRegion outlines that region with a brush made from FramePattern, whose bitmaps
 * LoadResourceBitmap also gives out by name.
 */
#include "platform/imagelib/Display.h"

#include "platform/imagelib/HandleState_p.h"
#include "platform/imagelib/Kernel.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Objects.h"
#include "platform/gdi/Pixels.h"

#include <algorithm>
#include <array>

namespace imagelib {

namespace {

// Only orientation 0 is accepted, and every numerator and denominator must be positive, so no
// denominator is zero or negative.
bool ValidTransform(const RegionTransform& transform) {
    return transform.orientation == 0 && transform.xNumerator > 0 && transform.xDenominator > 0 &&
           transform.yNumerator > 0 && transform.yDenominator > 0;
}

gdi::Region Apply(const gdi::Region& region, const RegionTransform& transform) {
    // Equal numerator and denominator on both axes, such as 3/3, means no scaling, so the region
    // is copied unscaled; the offset is applied either way.
    gdi::Region mapped = transform.xNumerator == transform.xDenominator &&
                                 transform.yNumerator == transform.yDenominator
                             ? region
                             : region.Scaled(transform.xNumerator, transform.xDenominator,
                                             transform.yNumerator, transform.yDenominator);
    mapped.Offset(transform.xOffset, transform.yOffset);
    return mapped;
}

// Frame 0 as stored in a bitmap file: bottom row first, one hexadecimal digit per pixel.
constexpr std::array<const char*, 8> kFrameRowsBottomUp = {
    "f0000fff", "ff0000ff", "fff0000f", "ffff0000", "0ffff000", "00ffff00", "000ffff0", "0000ffff",
};

// Combines a region already in bitmap pixels into the bitmap's region.
int CombineMapped(BitmapHandle& handle, const gdi::Region& mapped, RegionMode mode) {
    // A missing region counts as empty, so Add into a bitmap without one yields just the mapped
    // region and Intersect yields nothing.
    auto& current = detail::State(handle).region;
    const gdi::Region existing = current.value_or(gdi::Region());
    gdi::Region result;
    switch (mode) {
    case RegionMode::Replace:
        result = mapped;
        break;
    case RegionMode::Add:
        result = gdi::Region::Combine(existing, mapped, gdi::RGN_OR);
        break;
    case RegionMode::Intersect:
        result = gdi::Region::Combine(existing, mapped, gdi::RGN_AND);
        break;
    case RegionMode::Subtract:
        result = gdi::Region::Combine(existing, mapped, gdi::RGN_DIFF);
        break;
    case RegionMode::Exclusive:
        result = gdi::Region::Combine(existing, mapped, gdi::RGN_XOR);
        break;
    default:
        return kErrorArgument;
    }
    // An empty result removes the region altogether rather than storing an empty one.
    if (result.Empty()) {
        current.reset();
    } else {
        current = std::move(result);
    }
    return kSuccess;
}

} // namespace

gdi::DeviceContext* CreateBitmapDC(BitmapHandle& handle) {
    if (!handle.allocated) {
        return nullptr;
    }
    try {
        // The context is owned by the handle's list; allocation failures come back as null rather
        // than as an exception.
        auto& contexts = detail::State(handle).contexts;
        contexts.push_back(std::make_unique<gdi::DeviceContext>(handle.pixels));
        return contexts.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void DeleteBitmapDC(BitmapHandle& handle, gdi::DeviceContext* context) {
    if (!handle.state || context == nullptr) {
        return;
    }
    auto& contexts = handle.state->contexts;
    // Erasing the owning pointer destroys the context; a pointer not in the list is ignored.
    std::erase_if(contexts, [context](const auto& owned) { return owned.get() == context; });
}

bool IsHeld(const BitmapHandle& handle) {
    return handle.rowAccessCount > 0 || (handle.state && !handle.state->contexts.empty());
}

bool HasRegion(const BitmapHandle& handle) {
    return handle.state && handle.state->region.has_value();
}

void RemoveRegion(BitmapHandle& handle) {
    if (handle.state) {
        handle.state->region.reset();
    }
}

std::optional<gdi::Region> GetRegion(const BitmapHandle& handle, const RegionTransform& transform) {
    if (!HasRegion(handle) || !ValidTransform(transform)) {
        return std::nullopt;
    }
    try {
        // Apply returns a new region, so the stored one is left unchanged; failures while mapping
        // answer nothing.
        return Apply(*handle.state->region, transform);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int CombineRegion(BitmapHandle& handle, const RegionTransform& transform, const gdi::Region& region,
                  RegionMode mode) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    if (!ValidTransform(transform)) {
        return kErrorArgument;
    }
    try {
        return CombineMapped(handle, Apply(region, transform), mode);
    } catch (const std::exception&) {
        return kErrorMemory;
    }
}

int CombineRectRegion(BitmapHandle& handle, const RegionTransform& transform, const gdi::Rect& rect,
                      RegionMode mode) {
    try {
        // Building the region from the rectangle can throw too, so it is caught here as well.
        return CombineRegion(handle, transform, gdi::Region(rect), mode);
    } catch (const std::exception&) {
        return kErrorMemory;
    }
}

std::shared_ptr<gdi::Palette> CreatePaintPalette(const gdi::DeviceContext& /*context*/,
                                                 const BitmapHandle& handle) {
    if (!handle.allocated || handle.bitsPerPixel > 8) {
        return nullptr;
    }
    const auto palette = handle.pixels.Palette();
    // At most colorCount entries of the stored table are used, and none when colorCount is
    // negative: a 256-entry table with colorCount 16 gives a 16-entry palette.
    const auto count = std::min<std::size_t>(
        palette.size(), static_cast<std::size_t>(std::max(handle.colorCount, 0)));
    return std::make_shared<gdi::Palette>(
        std::vector<gdi::RGBQuad>(palette.begin(), palette.begin() + static_cast<long>(count)));
}

int FrameRegion(gdi::DeviceContext& context, const BitmapHandle& handle,
                const RegionTransform& transform, int frame) {
    const std::optional<gdi::Region> region = GetRegion(handle, transform);
    // A missing region, an invalid transform and a frame outside 0 to 7 all answer kErrorArgument.
    if (!region || frame < 0 || frame > 7) {
        return kErrorArgument;
    }
    try {
        gdi::FrameRgn(context, *region, gdi::Brush::Pattern(FramePattern(frame)), 1, 1);
    } catch (const std::exception&) {
        return kErrorMemory;
    }
    return kSuccess;
}

gdi::Bitmap FramePattern(int frame) {
    gdi::Bitmap pattern(8, 8, 4);
    // Folds any frame number into 0 to 7, negatives included: -1 gives 7.
    const int shift = ((frame % 8) + 8) % 8;
    for (int row = 0; row < 8; ++row) {
        // Top-down row `row` of frame k is top-down row (row - k) of frame 0.
        const int sourceRow = (row - shift + 8) % 8;
        // The table is stored bottom row first, so top-down row s is entry 7 - s; for frame 2, row
        // 0 reads sourceRow 6, which is entry 1.
        const char* digits = kFrameRowsBottomUp[static_cast<std::size_t>(7 - sourceRow)];
        for (int x = 0; x < 8; ++x) {
            gdi::WritePixelAny(4, pattern.Row(row), x, digits[x] == 'f' ? 15 : 0);
        }
    }
    return pattern;
}

std::optional<gdi::Bitmap> LoadResourceBitmap(std::string_view name) {
    constexpr std::string_view prefix = "FRAMERGN";
    // Accepts exactly the prefix plus one digit 0 to 7, so FRAMERGN3 gives frame 3 while FRAMERGN8
    // or FRAMERGN12 give nothing.
    if (name.size() != prefix.size() + 1 || !name.starts_with(prefix) || name.back() < '0' ||
        name.back() > '7') {
        return std::nullopt;
    }
    return FramePattern(name.back() - '0');
}

} // namespace imagelib
