/*
 * Implements the XOR markers. A line is drawn directly with an XOR pen; ellipses and rectangles
 * are drawn once onto a scratch bitmap and then XOR-blitted, so a second call restores the pixels.
 */
#include "imaging/colour/XorMarkers.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>

namespace {

enum class Shape { Ellipse, Rectangle };

// Draws the shape on a black scratch bitmap (outline white, inside button face) and XORs
// that onto the picture: black leaves it alone, so only the shape's pixels change.
void XorShape(gdi::Bitmap& bitmap, gdi::Rect box, Shape shape, int penWidth) {
    // Corners given in either order are normalised so that the width and height used below are not
    // negative.
    if (box.right < box.left) {
        std::swap(box.left, box.right);
    }
    if (box.bottom < box.top) {
        std::swap(box.top, box.bottom);
    }
    // The pen straddles the outline, so the scratch area extends at least a pixel beyond the box
    // on every side.
    const int pad = std::max(1, penWidth);
    const gdi::Rect area = gdi::Rect::FromSize(box.left - pad, box.top - pad, box.Width() + 2 * pad,
                                               box.Height() + 2 * pad);
    // A marker wholly off the bitmap draws nothing.
    if (area.Intersect({0, 0, bitmap.Width(), bitmap.Height()}).IsEmpty()) {
        return;
    }
    gdi::Bitmap scratch(area.Width(), area.Height(), 24);
    gdi::DeviceContext scratchDc(scratch);
    scratchDc.SelectPen({gdi::PenStyle::Solid, penWidth, gdi::clWhite});
    scratchDc.SelectBrush(gdi::Brush::Solid(gdi::ColorToRGB(gdi::clBtnFace)));
    const int left = pad;
    const int top = pad;
    if (shape == Shape::Ellipse) {
        gdi::Ellipse(scratchDc, left, top, left + box.Width(), top + box.Height());
    } else {
        gdi::Rectangle(scratchDc, left, top, left + box.Width(), top + box.Height());
    }
    gdi::DeviceContext dc(bitmap);
    gdi::BitBlt(dc, area.left, area.top, area.Width(), area.Height(), &scratchDc, 0, 0,
                gdi::SRCINVERT);
}

} // namespace

void XorLine(gdi::Bitmap& bitmap, gdi::Point start, gdi::Point end, int penWidth) {
    gdi::DeviceContext dc(bitmap);
    // A white pen in XOR mode inverts each pixel it touches.
    dc.SetROP2(gdi::R2_XORPEN);
    dc.SelectPen({gdi::PenStyle::Solid, penWidth, gdi::clWhite});
    dc.MoveTo(start.x, start.y);
    gdi::LineTo(dc, end.x, end.y);
}

void XorEllipse(gdi::Bitmap& bitmap, const gdi::Rect& box, int penWidth) {
    XorShape(bitmap, box, Shape::Ellipse, penWidth);
}

void XorRectangle(gdi::Bitmap& bitmap, const gdi::Rect& box, int penWidth) {
    XorShape(bitmap, box, Shape::Rectangle, penWidth);
}
