#pragma once
// The scan-line flood fill of a union bitmap. The caller decides through two callbacks which
// pixels belong to the area (test) and what is written into them (set); the traversal fetches
// whole rows of the image (and of the mask), so a callback may look at any pixel of the rows it
// is given (a neighbour across a tile edge too), writes filled tiles back once, and reports the
// rectangle of everything passed to set. During the fill the image's line buffer is scratch;
// the image has its own buffer back afterwards.
//
// The fill is 4-connected: a pixel joins the area only through a horizontal neighbour on its
// row or through a run on the row above or below that overlaps a filled span. Seeds wait on a
// stack of one point per run.

#include "imaging/storage/QVBitmap.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/gdi/Geometry.h"

#include <cstdint>
#include <functional>

namespace views {

// True when pixel x of the image row (with the same row of the mask, or null where there is no
// mask) belongs to the area and has not been filled yet. It must turn false for pixels set has
// changed, or the fill does not end.
using FillTest = std::function<bool(std::uint8_t* row, std::uint8_t* maskRow, int x)>;
// Changes pixel x of the row buffer.
using FillSet = std::function<void(std::uint8_t* row, int x)>;

// Fills from seed within bounds (null: the whole image; clipped to the image). The seed is set
// without being tested. A seed outside the bounds or the image fills nothing and gives an empty
// changed rectangle. changed: right and bottom exclusive.
void FloodFill(TUnionBitmap& image, TUnionBitmap* mask, gdi::Point seed, const FillTest& test,
               const FillSet& set, gdi::Rect& changed, const gdi::Rect* bounds);

// The same traversal, recording every visited pixel as a bit (128 >> x % 8 of byte x / 8 of row
// y) of visited, which is allocated at the image's size and cleared; rows are not written back.
// set may be empty. False when visited cannot be allocated (nothing visited).
bool FloodFillMask(TUnionBitmap& image, TUnionBitmap* mask, gdi::Point seed, const FillTest& test,
                   const FillSet& set, gdi::Rect& changed, QVBitmap& visited,
                   const gdi::Rect* bounds);

} // namespace views
