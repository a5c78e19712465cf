#pragma once
// Markers drawn over a picture so that drawing them again restores it: the outline inverts
// the pixels (a white pen in XOR mode) and the inside is XOR-ed with the button-face brush,
// as the pen mode of the graphics interface applies to both the outline and the fill.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Geometry.h"

// A line from start to end, the end point excluded.
void XorLine(gdi::Bitmap& bitmap, gdi::Point start, gdi::Point end, int penWidth);
// The ellipse inscribed in box, and the rectangle box (right and bottom edges excluded).
void XorEllipse(gdi::Bitmap& bitmap, const gdi::Rect& box, int penWidth);
void XorRectangle(gdi::Bitmap& bitmap, const gdi::Rect& box, int penWidth);
