#pragma once
// Small helpers of the image library: the packed version number and a byte fill of a
// rectangle in an 8-bit bitmap.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Geometry.h"

#include <cstdint>

constexpr std::uint32_t QuoVersion(std::uint8_t major, std::uint8_t minor, std::uint16_t build) {
    return major + minor * 256u + build * 65536u;
}

// Sets the bytes of the rectangle (its corners in any order, right and bottom excluded) to
// value, through the rows of an 8-bit bitmap; the part outside the bitmap is left out.
// Returns false for bitmaps of another depth, which are left alone.
bool FillRect(gdi::Bitmap& bitmap, const gdi::Rect& rect, std::uint8_t value);
