#pragma once
// Shapes, lines, pixels and region painting on a device context. Coordinates are device
// pixels; rectangles exclude their right and bottom edges. Everything clips to the bitmap and
// the clip region, so any coordinates are safe.

#include "platform/gdi/DeviceContext.h"

namespace gdi {

// Fills the rectangle with brush (the context's own brush is not used); a clear brush
// draws nothing.
void FillRect(DeviceContext& dc, const Rect& rect, const Brush& brush);
// Inverts every pixel bit in the rectangle.
void InvertRect(DeviceContext& dc, const Rect& rect);
// Draws a one-pixel border with brush.
void FrameRect(DeviceContext& dc, const Rect& rect, const Brush& brush);

// Outline with the pen, inside filled with the brush. A pen of width w draws its outline
// centred on the rectangle's edge (InsideFrame: wholly inside).
void Rectangle(DeviceContext& dc, int left, int top, int right, int bottom);
// The ellipse inscribed in the rectangle: outline with the pen, inside with the brush.
void Ellipse(DeviceContext& dc, int left, int top, int right, int bottom);

// Line from the current position to (x, y) with the pen and the context's DrawMode
// (Bresenham, the end point excluded); the end point becomes the current position.
void LineTo(DeviceContext& dc, int x, int y);
inline Point MoveToEx(DeviceContext& dc, int x, int y) {
    return dc.MoveTo(x, y);
}
// Connected lines through the points; the last point is excluded.
void Polyline(DeviceContext& dc, std::span<const Point> points);

// Plain RGB of the pixel, or clNone outside the bitmap or the clip region.
ColorRef GetPixel(const DeviceContext& dc, int x, int y);
// Sets the pixel to the nearest colour the bitmap can show; returns that colour, or clNone
// when the pixel lies outside.
ColorRef SetPixel(DeviceContext& dc, int x, int y, ColorRef color);
// The colour the context would draw for color.
inline ColorRef GetNearestColor(const DeviceContext& dc, ColorRef color) {
    return dc.NearestColor(color);
}

// Fills the region with brush; paints it with the context's brush; inverts it.
void FillRgn(DeviceContext& dc, const Region& region, const Brush& brush);
void PaintRgn(DeviceContext& dc, const Region& region);
void InvertRgn(DeviceContext& dc, const Region& region);
// Draws a border of frameWidth x frameHeight pixels along the inside of the region's outline.
void FrameRgn(DeviceContext& dc, const Region& region, const Brush& brush, int frameWidth,
              int frameHeight);

} // namespace gdi
