/*
 * Implements masked block and stretch transfers on device contexts by wrapping the mask and source
 * in draw callbacks and handing them to MaskedDraw, which runs the four-transfer sequence against
 * a scratch context. When the caller gives no scratch, an OwnScratch builds one for the call,
 * sized to the rectangle and matching the destination's format, palette, colours and stretch mode.
 * MaskedRow does the same combination directly on raw pixel rows: a 1-bit mask picks whole pixels,
 * and deeper masks combine bytes.
 */
#include "platform/gdi/Masked.h"

#include "platform/gdi/Bitmap.h"

#include <algorithm>
#include <optional>

namespace gdi {

namespace {

// A scratch of width x height in the destination's format, colours and stretch mode, for
// callers that bring none.
class OwnScratch {
public:
    // Leaves both optionals empty when the destination has no source view or the size is not
    // positive, so Get returns null and the caller returns false.
    OwnScratch(const DeviceContext& like, int width, int height) {
        const ConstBitmapView* view = like.Source();
        if (!view || width <= 0 || height <= 0) {
            return;
        }
        // The bitmap is built before the context because dc_ is made on *bitmap_. Declaring
        // bitmap_ before dc_ makes dc_ be destroyed first.
        bitmap_.emplace(width, height, view->BitsPerPixel());
        bitmap_->SetPalette(view->Palette());
        dc_.emplace(*bitmap_);
        // MaskedSteps::MaskOnce requires the scratch to have the destination's colours, so the
        // mask converts into it exactly as it would into the destination.
        dc_->SetTextColor(like.GetTextColor());
        dc_->SetBkColor(like.GetBkColor());
        dc_->SetStretchBltMode(like.GetStretchBltMode());
    }
    // Copying is disabled because the held context was built on this object's own bitmap.
    OwnScratch(const OwnScratch&) = delete;
    OwnScratch& operator=(const OwnScratch&) = delete;

    DeviceContext* Get() { return dc_ ? &*dc_ : nullptr; }

private:
    std::optional<Bitmap> bitmap_;
    std::optional<DeviceContext> dc_;
};

// Runs a stretch with the target's stretch mode set to mode for its duration.
bool StretchWithMode(StretchMode mode, DeviceContext& target, Point at, int width, int height,
                     const DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
                     int sourceHeight, RasterOp rop) {
    // The previous mode is saved so it is restored whether or not the stretch succeeds. The result
    // is returned only after restoring.
    const StretchMode previous = target.SetStretchBltMode(mode);
    const bool ok = StretchBlt(target, at.x, at.y, width, height, &source, sourceX, sourceY,
                               sourceWidth, sourceHeight, rop);
    target.SetStretchBltMode(previous);
    return ok;
}

} // namespace

bool MaskedBlt(DeviceContext& destination, int x, int y, int width, int height,
               const DeviceContext& source, int sourceX, int sourceY, const DeviceContext& mask,
               int maskX, int maskY, DeviceContext* scratch) {
    // Fails before anything is drawn if the destination has no target bitmap, or the source or
    // mask has no source bitmap.
    if (!destination.Target() || !source.Source() || !mask.Source()) {
        return false;
    }
    // An empty rectangle succeeds without drawing or allocating a scratch. For example, width 0
    // returns true even when height is negative.
    if (width <= 0 || height <= 0) {
        return true;
    }
    // own keeps a created scratch alive until MaskedDraw returns, and scratch then points into it.
    std::optional<OwnScratch> own;
    if (!scratch) {
        own.emplace(destination, width, height);
        scratch = own->Get();
        if (!scratch) {
            return false;
        }
    }
    // The mask and source are read at their own offsets, while the scratch is used from its corner
    // ({} below).
    const auto drawMask = [&](DeviceContext& target, Point at, RasterOp rop) {
        return BitBlt(target, at.x, at.y, width, height, &mask, maskX, maskY, rop);
    };
    const auto drawSource = [&](DeviceContext& target, Point at, RasterOp rop) {
        return BitBlt(target, at.x, at.y, width, height, &source, sourceX, sourceY, rop);
    };
    // With MaskOnce, the mask is copied into the scratch and the destination is ANDed with it.
    // SRCERASE then leaves source AND NOT mask in the scratch, and that result is ORed into the
    // destination.
    return MaskedDraw(destination, Rect::FromSize(x, y, width, height), *scratch, {},
                      MaskedSteps::MaskOnce, drawMask, drawSource);
}

bool MaskedStretchBlt(DeviceContext& destination, int x, int y, int width, int height,
                      const DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
                      int sourceHeight, const DeviceContext& mask, StretchMode maskMode,
                      DeviceContext* scratch, Point scratchAt) {
    if (!destination.Target() || !source.Source() || !mask.Source()) {
        return false;
    }
    if (width <= 0 || height <= 0) {
        return true;
    }
    std::optional<OwnScratch> own;
    if (!scratch) {
        own.emplace(destination, width, height);
        scratch = own->Get();
        if (!scratch) {
            return false;
        }
        // A created scratch is exactly width x height, so the rectangle must start at its corner
        // whatever scratchAt the caller passed.
        scratchAt = {};
    }
    const auto drawMask = [&](DeviceContext& target, Point at, RasterOp rop) {
        // The mask is stretched from the source rectangle's coordinates, because there are no
        // separate mask offsets. The mask's layout must therefore match the source's.
        return StretchWithMode(maskMode, target, at, width, height, mask, sourceX, sourceY,
                               sourceWidth, sourceHeight, rop);
    };
    const auto drawSource = [&](DeviceContext& target, Point at, RasterOp rop) {
        return StretchBlt(target, at.x, at.y, width, height, &source, sourceX, sourceY, sourceWidth,
                          sourceHeight, rop);
    };
    // InverseMaskFirst converts the mask separately into the destination and into the scratch,
    // each with its own conversion.
    return MaskedDraw(destination, Rect::FromSize(x, y, width, height), *scratch, scratchAt,
                      MaskedSteps::InverseMaskFirst, drawMask, drawSource);
}

void MaskedRow(std::uint8_t* target, const std::uint8_t* source, const std::uint8_t* mask, int left,
               int count, int depth, int maskDepth) {
    // bytes is 1 or 3 for the documented depths. With depth 8 and a 1-bit mask, each clear bit
    // copies one byte.
    const int bytes = depth / 8;
    const auto first = static_cast<std::ptrdiff_t>(left);
    const auto end = first + count;
    if (maskDepth == 1) {
        // A set mask bit keeps the target (white), a clear one takes the source (black).
        for (std::ptrdiff_t x = first; x < end; ++x) {
            // Bits are taken most significant first. Pixel 10 reads byte 1 (10 >> 3) and shifts it
            // right by 5 (7 - 2).
            if (((mask[x >> 3] >> (7 - (x & 7))) & 1) == 0) {
                std::copy_n(source + x * bytes, bytes, target + x * bytes);
            }
        }
    } else if (maskDepth == depth) {
        // Equal depths mix byte by byte over the pixel span. For example, pixels 2..4 of a 24-bit
        // row cover bytes 6 to 14.
        for (std::ptrdiff_t i = first * bytes; i < end * bytes; ++i) {
            target[i] = static_cast<std::uint8_t>((target[i] & mask[i]) | (source[i] & ~mask[i]));
        }
    } else if (maskDepth == 8 && depth == 24) {
        // Each channel through the mask's one byte.
        for (std::ptrdiff_t x = first; x < end; ++x) {
            // There is one mask byte per pixel. A mask byte of 0xF0 keeps the high nibble of each
            // target channel and takes the low nibble from the source.
            const std::uint8_t m = mask[x];
            for (std::ptrdiff_t b = 3 * x; b < 3 * x + 3; ++b) {
                target[b] = static_cast<std::uint8_t>((target[b] & m) | (source[b] & ~m));
            }
        }
    }
}

} // namespace gdi
