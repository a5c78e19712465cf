#pragma once
// Whole-number reductions of 24-bit pictures: every destination pixel is the rounded average of
// its own block of source pixels. A Halftone StretchBlt whose source rectangle is a whole
// multiple of the destination's in each direction averages exactly these blocks; this gives the
// same bytes without the general mapping.

#include "platform/gdi/BitmapView.h"

#include <optional>

namespace gdi {

// The block of a Halftone reduction of sourceWidth x sourceHeight onto width x height.
struct ShrinkBlock {
    int columns = 1;
    int rows = 1;
};

// The block when both sizes are positive whole multiples and the reduction is not 1:1;
// nullopt otherwise.
std::optional<ShrinkBlock> WholeShrink(int width, int height, int sourceWidth, int sourceHeight);

// Averages the source's blocks from (sourceX, sourceY) on into target's width x height pixels
// from its corner. Both bitmaps must hold 24 bits a pixel and the rectangles must lie on them;
// otherwise nothing is written and false is returned.
bool ShrinkByBlocks(const BitmapView& target, int width, int height, const ConstBitmapView& source,
                    int sourceX, int sourceY, ShrinkBlock block);

} // namespace gdi
