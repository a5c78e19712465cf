/*
 * Two QVLayerImage fill methods hand the current bitmap and its mask to the shared views
 * flood-fill routines. Both clear the changed rectangle first, so a caller reads an empty area
 * whenever no fill runs.
 */
#include "imaging/views/QVLayerImage.h"

void QVLayerImage::FloodFill(gdi::Point seed, const views::FillTest& test,
                             const views::FillSet& set, gdi::Rect& changed,
                             const gdi::Rect* bounds) {
    changed = {};
    if (CurrentBitmap != nullptr) {
        views::FloodFill(*CurrentBitmap, CurrentMask, seed, test, set, changed, bounds);
    }
}

bool QVLayerImage::FloodFillMask(gdi::Point seed, const views::FillTest& test,
                                 const views::FillSet& set, gdi::Rect& changed, QVBitmap* visited,
                                 const gdi::Rect* bounds) {
    changed = {};
    // Without a visited bitmap or a current bitmap nothing is filled and the result is false.
    if (visited == nullptr || CurrentBitmap == nullptr) {
        return false;
    }
    return views::FloodFillMask(*CurrentBitmap, CurrentMask, seed, test, set, changed, *visited,
                                bounds);
}
