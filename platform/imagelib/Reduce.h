#pragma once
// Reduction of true-colour pictures to 8 bits with a palette of their most frequent colours.

#include "platform/gdi/Bitmap.h"

namespace imagelib {

// A 24-bit picture as 8 bits per pixel with a 256-entry palette: the picture's most frequent
// colours (at most colours of them, 1 to 256), every other colour mapped to the nearest of
// them (the lowest index on a tie), unused entries mid grey. Colours are counted exactly while the
// picture has at most 2049 of them; with more, the lowest bit of one channel after another is
// dropped until they fit. Raises as gdi::Bitmap does for a picture too large for memory.
gdi::Bitmap ReduceToFrequentColours(const gdi::Bitmap& trueColour, int colours = 256);

} // namespace imagelib
