#pragma once
// The level refresh of union bitmaps shrinks tiles to half their size thousands of times for
// one large picture; for the common case this does it directly instead of through a general
// stretching blit.

#include "platform/gdi/Bitmap.h"

// Makes target the half-size of source when both are 24 bits per pixel and target is exactly
// half of source in both directions: each pixel the rounded average (sum + 2) / 4 of its 2 x 2
// source pixels, per channel — the same pixels a Halftone StretchBlt gives. Row padding is left
// as it is. False (target untouched) in every other case.
bool HalveBitmap(const gdi::Bitmap& source, gdi::Bitmap& target);
