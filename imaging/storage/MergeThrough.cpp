/*
 * Runs the union bitmap's tile merge, then visits each tile whose source record is blank and
 * combines it row by row through MaskedRow. Tiles whose mask is also blank and transparent are
 * skipped, because there the formula leaves target as it is.
 */
#include "imaging/storage/MergeThrough.h"

#include "platform/gdi/Masked.h"

namespace {

// Whether a blank mask tile is transparent everywhere.
bool ClearWhenBlank(const TUnionBitmap& mask) {
    // An 8-bit mask tests only the low byte of its blank colour, other depths the low 24 bits; all
    // bits set means transparent.
    return mask.BitsPerPixel == 8 ? (mask.BackgroundColor & 0xFF) == 0xFF
                                  : (mask.BackgroundColor & 0xFFFFFF) == 0xFFFFFF;
}

bool MergeBlankTile(TUnionBitmap& target, TUnionBitmap& source, TUnionBitmap& mask,
                    const gdi::Rect& rect) {
    if (!target.BeginLineAccess()) {
        return false;
    }
    // Source and mask are each closed only when they opened, and target always, so a failed open
    // holds no access; ok being false skips the rows.
    const bool sourceOpen = source.BeginLineAccess();
    const bool maskOpen = mask.BeginLineAccess();
    bool ok = sourceOpen && maskOpen;
    for (int y = rect.top; y < rect.bottom && ok; ++y) {
        std::uint8_t* row = target.GetLineSpan(y, rect.left, rect.Width());
        const std::uint8_t* from = source.GetLineSpan(y, rect.left, rect.Width());
        const std::uint8_t* through = mask.GetLineSpan(y, rect.left, rect.Width());
        // A null span stops the loop; rows already put stay written.
        ok = row != nullptr && from != nullptr && through != nullptr;
        if (ok) {
            gdi::MaskedRow(row, from, through, rect.left, rect.Width(), target.BitsPerPixel,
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
    // Target's tile indices are used for source and mask alike.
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
