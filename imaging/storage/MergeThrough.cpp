#include "imaging/storage/MergeThrough.h"

namespace {

// Whether a blank mask tile is transparent everywhere.
bool ClearWhenBlank(const TUnionBitmap& mask) {
    return mask.BitsPerPixel == 8 ? (mask.BackgroundColor & 0xFF) == 0xFF
                                  : (mask.BackgroundColor & 0xFFFFFF) == 0xFFFFFF;
}

void CombineRow(std::uint8_t* target, const std::uint8_t* source, const std::uint8_t* mask,
                int left, int count, int depth, int maskDepth) {
    for (int x = left; x < left + count; ++x) {
        if (depth == 8 && maskDepth == 8) {
            target[x] = static_cast<std::uint8_t>((target[x] & mask[x]) | (source[x] & ~mask[x]));
        } else if (maskDepth == 1) {
            // A set mask bit keeps the target (white), a clear one takes the source (black).
            if (((mask[x >> 3] >> (7 - (x & 7))) & 1) == 0) {
                const int bytes = depth / 8;
                std::copy_n(source + x * bytes, bytes, target + x * bytes);
            }
        } else {
            // A 24-bit picture through an 8-bit mask: each byte with the mask's value.
            for (int b = 0; b < 3; ++b) {
                std::uint8_t& byte = target[3 * x + b];
                byte = static_cast<std::uint8_t>((byte & mask[x]) | (source[3 * x + b] & ~mask[x]));
            }
        }
    }
}

bool MergeBlankTile(TUnionBitmap& target, TUnionBitmap& source, TUnionBitmap& mask,
                    const gdi::Rect& rect) {
    if (!target.BeginLineAccess()) {
        return false;
    }
    const bool sourceOpen = source.BeginLineAccess();
    const bool maskOpen = mask.BeginLineAccess();
    bool ok = sourceOpen && maskOpen;
    for (int y = rect.top; y < rect.bottom && ok; ++y) {
        std::uint8_t* row = target.GetLineSpan(y, rect.left, rect.Width());
        const std::uint8_t* from = source.GetLineSpan(y, rect.left, rect.Width());
        const std::uint8_t* through = mask.GetLineSpan(y, rect.left, rect.Width());
        ok = row != nullptr && from != nullptr && through != nullptr;
        if (ok) {
            CombineRow(row, from, through, rect.left, rect.Width(), target.BitsPerPixel,
                       mask.BitsPerPixel);
            target.PutLineSpan(y, rect.left, rect.Width());
        }
    }
    if (maskOpen) {
        mask.EndLineAccess();
    }
    if (sourceOpen) {
        source.EndLineAccess();
    }
    target.EndLineAccess();
    return ok;
}

} // namespace

bool MergeThrough(TUnionBitmap& target, TUnionBitmap& source, TUnionBitmap& mask) {
    if (!target.MergeTilesThrough(source, mask)) {
        return false;
    }
    const int tiles = target.Cols * target.Rows;
    for (int tile = 0; tile < tiles; ++tile) {
        if (source.TileRecordAt(tile, 0).Blank == 0 ||
            (mask.TileRecordAt(tile, 0).Blank != 0 && ClearWhenBlank(mask))) {
            continue;
        }
        if (!MergeBlankTile(target, source, mask, target.TileRectAt(tile, 0))) {
            return false;
        }
    }
    return true;
}
