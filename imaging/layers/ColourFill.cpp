/*
 * Implements the colour fill for the layer stack. Fill checks the current image and seed, reads
 * the seed colour and flood-fills from it with a per-channel tolerance into the area mask and
 * changed rectangle. It then writes the colour into every marked pixel, clears the current mask's
 * coverage over the area and records an undo step. UndoLast pops the newest step, makes its layer
 * current again and restores the image and mask.
 */
#include "imaging/layers/ColourFill.h"

#include "imaging/layers/FloodFill.h"

#include "platform/gdi/Pixels.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace layers {

namespace {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

bool InArea(const QVBitmap& area, int x, int y) {
    // The area is a 1-bit mask with the highest bit first: x = 10 is byte 1, bit 0x80 >> 2 = 0x20.
    return (area.Data[static_cast<std::int64_t>(y) * area.BytesPerLine + x / 8] &
            (0x80 >> (x % 8))) != 0;
}

// Makes the area's pixels covering in an 8-bit (value 0) or 1-bit (bit 0) mask; true when
// a value changed.
bool CoverArea(TUnionBitmap& mask, const QVBitmap& area, const gdi::Rect& rect) {
    if (!mask.BeginLineAccess()) {
        return false;
    }
    bool anyChanged = false;
    const int width = rect.right - rect.left;
    // A row is written back only when one of its pixels changed. A row that cannot be fetched
    // stops the loop, but line access is still ended.
    for (int y = rect.top; y < rect.bottom; ++y) {
        std::uint8_t* row = mask.GetLineSpan(y, rect.left, width);
        if (row == nullptr) {
            break;
        }
        bool changed = false;
        for (int x = rect.left; x < rect.right; ++x) {
            if (!InArea(area, x, y)) {
                continue;
            }
            if (mask.BitsPerPixel == 8) {
                changed = changed || row[x] != 0;
                row[x] = 0;
            } else {
                const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
                changed = changed || (row[x / 8] & bit) != 0;
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] & ~bit);
            }
        }
        if (changed) {
            mask.PutLineSpan(y, rect.left, width);
            anyChanged = true;
        }
    }
    mask.EndLineAccess();
    return anyChanged;
}

// The index of the layer with this image (and mask), or -1 when the stack has none.
int LayerOf(QVLayerStack& stack, TUnionBitmap* image, TUnionBitmap* mask) {
    for (int i = 0; i < stack.LayerCount(); ++i) {
        TUnionBitmap* layerMask = nullptr;
        if (stack.GetLayerBitmap(i, &layerMask) == image) {
            // The first layer holding the image decides: if its mask differs from the one given,
            // the search fails instead of going on.
            return mask == nullptr || layerMask == mask ? i : -1;
        }
    }
    return -1;
}

} // namespace

FillResult ColourFill::Fill(QVLayerStack& stack, gdi::Point seed, gdi::ColorRef colour,
                            int tolerance) {
    FillResult result;
    TUnionBitmap* image = stack.CurrentBitmap;
    if (image == nullptr || image->LevelCount == 0) {
        result.error = "There is no picture to fill.";
        return result;
    }
    if (seed.x < 0 || seed.y < 0 || seed.x >= image->Width || seed.y >= image->Height) {
        result.error = "The point lies outside the picture.";
        return result;
    }
    // An 8-bit image is looked up in the palette; otherwise pixels are 3 bytes in blue, green, red
    // order, so pixel[2] is red.
    const bool indexed = image->BitsPerPixel == 8;
    const QVLayerStack::PaletteArray& palette = stack.Palette;
    const auto colourAt = [indexed, &palette](const std::uint8_t* row, int x) {
        if (indexed) {
            const gdi::RGBQuad& entry = palette[row[x]];
            return Rgb{entry.red, entry.green, entry.blue};
        }
        const std::uint8_t* pixel = row + 3 * static_cast<std::ptrdiff_t>(x);
        return Rgb{pixel[2], pixel[1], pixel[0]};
    };
    if (!image->BeginLineAccess()) {
        result.error = "The picture cannot be read.";
        return result;
    }
    // The seed colour is read in its own access, which is ended before the flood fill starts.
    const std::uint8_t* seedRow = image->GetLine(seed.y);
    const Rgb old = seedRow != nullptr ? colourAt(seedRow, seed.x) : Rgb{};
    image->EndLineAccess();
    if (seedRow == nullptr) {
        result.error = "The picture cannot be read.";
        return result;
    }
    // Each channel must lie within the limit. With seed (100,50,50) and limit 10, (108,45,60)
    // matches but (100,50,61) does not.
    const int limit = std::clamp(tolerance, 0, 255);
    const views::FillTest test = [&colourAt, old, limit](std::uint8_t* row, std::uint8_t*, int x) {
        const Rgb c = colourAt(row, x);
        return std::abs(c.red - old.red) <= limit && std::abs(c.green - old.green) <= limit &&
               std::abs(c.blue - old.blue) <= limit;
    };
    gdi::Rect changed{};
    // A false result is reported as a lack of memory; area_ and changed are used only after
    // success.
    if (!views::FloodFillMask(*image, stack.CurrentMask, seed, test, {}, changed, area_, nullptr)) {
        result.error = "There is not enough memory to fill this picture.";
        return result;
    }
    lastChanged_ = changed;

    // A mask with no levels is treated as absent.
    TUnionBitmap* mask = stack.CurrentMask != nullptr && stack.CurrentMask->LevelCount > 0
                             ? stack.CurrentMask
                             : nullptr;
    const bool recording = undo_ == Undo::Recorded;
    // Undo steps are begun before any pixel is written.
    const bool imageRecorded = recording && image->BeginUndoStep();
    const bool maskRecorded = recording && mask != nullptr && mask->BeginUndoStep();
    // Indexed images get the nearest palette entry; 24-bit images get the colour split into the
    // pixels' blue, green, red order.
    const int index = indexed ? gdi::NearestPaletteIndex(palette, colour) : 0;
    const std::array<std::uint8_t, 3> bgr{gdi::GetBValue(colour), gdi::GetGValue(colour),
                                          gdi::GetRValue(colour)};
    bool anyChanged = false;
    if (!image->BeginLineAccess()) {
        result.error = "The picture cannot be written.";
    } else {
        const int width = changed.right - changed.left;
        for (int y = changed.top; y < changed.bottom; ++y) {
            std::uint8_t* row = image->GetLineSpan(y, changed.left, width);
            if (row == nullptr) {
                result.error = "The picture cannot be written.";
                break;
            }
            bool rowChanged = false;
            for (int x = changed.left; x < changed.right; ++x) {
                if (!InArea(area_, x, y)) {
                    continue;
                }
                if (indexed) {
                    rowChanged = rowChanged || row[x] != index;
                    row[x] = static_cast<std::uint8_t>(index);
                } else {
                    std::uint8_t* pixel = row + 3 * static_cast<std::ptrdiff_t>(x);
                    // Only pixels that actually differ mark the row, so refilling an area with its
                    // own colour writes nothing back.
                    rowChanged = rowChanged || !std::equal(bgr.begin(), bgr.end(), pixel);
                    std::copy(bgr.begin(), bgr.end(), pixel);
                }
            }
            if (rowChanged) {
                image->PutLineSpan(y, changed.left, width);
                anyChanged = true;
            }
        }
        image->EndLineAccess();
    }
    // Clearing mask coverage counts as a change even when every pixel already had the colour.
    if (mask != nullptr && CoverArea(*mask, area_, changed)) {
        anyChanged = true;
    }
    // With nothing changed, the begun undo steps are dropped and the result stays unfilled.
    if (!anyChanged) {
        if (imageRecorded) {
            image->DropUndoStep();
        }
        if (maskRecorded) {
            mask->DropUndoStep();
        }
        return result;
    }
    // A step is kept only when every undo step it needs was begun.
    if (recording && imageRecorded && (mask == nullptr || maskRecorded)) {
        steps_.push_back({image, mask, changed});
    } else if (recording) {
        // A fill that could not be recorded cannot be undone, and nor can anything before it.
        steps_.clear();
    }
    result.filled = true;
    result.changed = changed;
    return result;
}

bool ColourFill::UndoLast(QVLayerStack& stack, gdi::Rect& changed) {
    // The rectangle is reset first, so a failed undo leaves an empty one.
    changed = {};
    if (steps_.empty()) {
        return false;
    }
    const Step step = steps_.back();
    steps_.pop_back();
    const int layer = LayerOf(stack, step.image, step.mask);
    // The filled layer becomes current again: its pixels are then in no composite of the
    // stack's cache.
    if (layer < 0 || !stack.SetIndex(layer)) {
        steps_.clear();
        return false;
    }
    bool ok = step.image->RestoreUndoStep();
    if (step.mask != nullptr) {
        // The mask is restored even when restoring the image failed; either failure makes the
        // result false.
        ok = step.mask->RestoreUndoStep() && ok;
    }
    changed = step.changed;
    return ok;
}

} // namespace layers
