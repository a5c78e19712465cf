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

// Makes target the half-size of source when both are 8 bits per pixel and target is exactly
// half of source in both directions, with the pixels a Halftone StretchBlt gives: each 2 x 2
// block's colours through source's palette (indices past its end are black) averaged per
// channel as (sum + 2) / 4, then the first entry of target's palette nearest to the average by
// squared distance (0 when target has none). Row padding is left as it is. False (target
// untouched) in every other case.
bool HalveIndexed(const gdi::Bitmap& source, gdi::Bitmap& target);

// Makes target the half-size of source as a mask: both 1, 8 or 24 bits per pixel (a 24-bit
// mask is black and white), target no larger
// than source. Target pixel (x, y) stands for source pixels 2x..2x+1 by 2y..2y+1 (clamped to the
// source's last column and row). Every bit of a target pixel is set (transparent) only when at
// least 3 of the 4 source bits under it are set, so a target pixel covers (bit 0) when at least
// half of what it stands for covers: exact for masks of 0 and all ones, defined for any value.
// Values are never matched through the palette. Row padding is left as it is. False (target
// untouched) in every other case.
bool HalveMask(const gdi::Bitmap& source, gdi::Bitmap& target);
