/*
 * Implements the shape, line, pixel and region drawing calls on a device context. Brush fills go
 * through PatBlt one rectangle at a time. Pen output goes pixel by pixel through PixelPainter,
 * which applies the context's binary draw mode and clips to the bitmap and the clip region.
 * LineSteps enumerates line points, computing each step on its own so that only steps inside a
 * window around the bitmap are visited. DrawLine adds pen width, as square stamps gathered into
 * one region, and dash patterns whose phase the caller passes by reference. Rectangle and Ellipse
 * fill their inside with the brush first and paint the outline over it.
 */
#include "platform/gdi/Draw.h"

#include "platform/gdi/Convert.h"
#include "platform/gdi/PixelRows_p.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace gdi {

namespace {

// Applies a pen's binary raster operation to single pixels, clipped to the bitmap and the clip
// region.
class PixelPainter {
public:
    // mode_ is the draw mode minus one, read as a four-bit truth table: bit k set turns on the
    // term for pen bit (k & 2) and destination bit (k & 1). Without a target, depth_ and mask_
    // stay zero and Valid() is false.
    explicit PixelPainter(DeviceContext& dc)
        : dc_(dc), bitmap_(dc.Target()), mode_(static_cast<int>(dc.GetROP2()) - 1) {
        if (bitmap_) {
            depth_ = bitmap_->BitsPerPixel();
            // The mask cuts the bits that complementing the pen or the destination sets above the
            // pixel width. At depth 32 it keeps only the low 24 bits, so modes other than copy
            // write the top byte as zero.
            mask_ = depth_ >= 32 ? 0xFFFFFFu : (1u << depth_) - 1u;
            if (depth_ == 24) {
                mask_ = 0xFFFFFFu;
            }
        }
    }

    bool Valid() const { return bitmap_ != nullptr; }

    // Pixels outside the bitmap or the clip region are dropped without notice, which is why
    // callers may pass any coordinates.
    void Plot(int x, int y, std::uint32_t pen) {
        if (!bitmap_ || x < 0 || y < 0 || x >= bitmap_->Width() || y >= bitmap_->Height()) {
            return;
        }
        if (dc_.ClipRegion() && !dc_.ClipRegion()->Contains(x, y)) {
            return;
        }
        std::uint8_t* row = bitmap_->Row(y);
        std::uint32_t result = pen;
        // Example: mode_ 6 has bits 1 and 2 set, giving (~pen & d) | (pen & ~d), the pen XOR the
        // destination. mode_ 12 has bits 2 and 3 set, giving pen & (d | ~d) = pen, so the read is
        // skipped.
        if (mode_ != 12) { // anything but CopyPen reads the destination
            const std::uint32_t d = ReadPixelAny(depth_, row, x);
            result = 0;
            for (int k = 0; k < 4; ++k) {
                if ((mode_ >> k) & 1) {
                    result |= ((k & 2) ? pen : ~pen) & ((k & 1) ? d : ~d);
                }
            }
            result &= mask_;
        }
        WritePixelAny(depth_, row, x, result);
    }

    // Each rectangle is cut to the bitmap first, so huge regions do not loop over pixels off the
    // bitmap; Plot still checks the clip region for each pixel.
    void PlotRegion(const Region& region, std::uint32_t pen) {
        for (const Rect& rect : region.Rects()) {
            const Rect part = rect.Intersect(dc_.Bounds());
            for (int y = part.top; y < part.bottom; ++y) {
                for (int x = part.left; x < part.right; ++x) {
                    Plot(x, y, pen);
                }
            }
        }
    }

private:
    DeviceContext& dc_;
    const BitmapView* bitmap_;
    int mode_;
    int depth_ = 0;
    std::uint32_t mask_ = 0;
};

// On/off run lengths of the dashed styles.
std::span<const int> DashPattern(PenStyle style) {
    // Runs alternate on and off, starting with on. Each period sums to 24, except Dot's, which
    // sums to 6. Other styles give an empty span, which callers draw as a solid line.
    static constexpr int kDash[] = {18, 6};
    static constexpr int kDot[] = {3, 3};
    static constexpr int kDashDot[] = {9, 6, 3, 6};
    static constexpr int kDashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (style) {
    case PenStyle::Dash:
        return kDash;
    case PenStyle::Dot:
        return kDot;
    case PenStyle::DashDot:
        return kDashDot;
    case PenStyle::DashDotDot:
        return kDashDotDot;
    default:
        return {};
    }
}

// Square a pen of the given width stamps around a point.
Rect Stamp(int x, int y, int width) {
    // Integer halving makes even widths reach one pixel further up and left: width 3 at (10, 10)
    // covers 9..11, while width 4 covers 8..11.
    const int half = width / 2;
    return Rect::FromSize(x - half, y - half, width, width);
}

// Visits the points of the line from (x0, y0) to (x1, y1) without the end point, as
// visit(x, y, step). Step i of the major axis lies at minor offset round(i * minor / major)
// (halves rounded up), so any step can be computed on its own: only the steps whose major
// coordinate lies in [low, high) of window are visited, however long the line is.
template <class Visit>
void LineSteps(int x0, int y0, int x1, int y1, const Rect& window, Visit visit) {
    const std::int64_t dx = std::int64_t{x1} - x0;
    const std::int64_t dy = std::int64_t{y1} - y0;
    const std::int64_t adx = dx < 0 ? -dx : dx;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const std::int64_t major = xMajor ? adx : ady;
    const std::int64_t minor = xMajor ? ady : adx;
    // A zero-length line visits nothing, since its only point is the excluded end point.
    if (major == 0) {
        return;
    }
    const std::int64_t majorStart = xMajor ? x0 : y0;
    const std::int64_t majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const std::int64_t minorStart = xMajor ? y0 : x0;
    const std::int64_t minorSign = (xMajor ? dy : dx) < 0 ? -1 : 1;
    // Only the major coordinate is limited to the window; the minor one may fall outside it, so
    // visitors must still clip.
    const std::int64_t low = xMajor ? window.left : window.top;
    const std::int64_t high = xMajor ? window.right : window.bottom;
    // Steps i with low <= majorStart + majorSign * i < high.
    std::int64_t first = 0;
    std::int64_t last = major;
    if (majorSign > 0) {
        first = std::max(first, low - majorStart);
        last = std::min(last, high - majorStart);
    } else {
        // Going down the axis, majorStart - i must lie in [low, high): with majorStart 10 and
        // window [0, 5), steps 6..10 give coordinates 4..0.
        first = std::max(first, majorStart - high + 1);
        last = std::min(last, majorStart - low + 1);
    }
    // Example (0,0) to (5,2): major 5, minor 2, and offset (4i + 5) / 10 gives 0, 0, 1, 1, 2 for i
    // = 0..4. The points visited are (0,0), (1,0), (2,1), (3,1) and (4,2), and (5,2) is left out.
    // All operands are non-negative, so the division rounds down.
    for (std::int64_t i = first; i < last; ++i) {
        const auto a = static_cast<int>(majorStart + majorSign * i);
        // 128 bits: i * minor reaches 2^64 for lines across the whole coordinate range.
        const auto offset = static_cast<std::int64_t>(
            (2 * static_cast<__int128>(i) * minor + major) / (2 * static_cast<__int128>(major)));
        const auto b = static_cast<int>(minorStart + minorSign * offset);
        if (xMajor) {
            visit(a, b, i);
        } else {
            visit(b, a, i);
        }
    }
}

// Draws a line with the context's pen; the dash position carries on across calls.
void DrawLine(DeviceContext& dc, int x0, int y0, int x1, int y1, std::int64_t& dashPosition) {
    const Pen& pen = dc.GetPen();
    const std::int64_t steps =
        std::max(std::abs(std::int64_t{x1} - x0), std::abs(std::int64_t{y1} - y0));
    // The dash position advances by the full step count before any early return, so a null pen or
    // a missing bitmap still keeps the following segments' phase in step.
    const std::int64_t dashStart = dashPosition;
    dashPosition += steps;
    if (pen.style == PenStyle::Null) {
        return;
    }
    PixelPainter painter(dc);
    if (!painter.Valid()) {
        return;
    }
    const int width = std::max(1, pen.width);
    // The window grows by the pen width so that points just off the bitmap, whose stamps still
    // overlap it, are kept.
    const Rect bounds = dc.Bounds();
    // Points from which a stamp can reach the bitmap.
    const Rect window{bounds.left - width, bounds.top - width, bounds.right + width,
                      bounds.bottom + width};
    const std::uint32_t value = dc.PixelValue(pen.color);
    // Wide pens ignore the dash pattern and draw solid. Their stamps are gathered into one region
    // and painted in a single pass rather than one by one.
    if (width > 1) {
        std::vector<Rect> stamps;
        LineSteps(x0, y0, x1, y1, window, [&](int x, int y, std::int64_t) {
            // This check covers the minor axis, which LineSteps does not limit.
            if (window.Contains(x, y)) {
                stamps.push_back(Stamp(x, y, width));
            }
        });
        painter.PlotRegion(Region::FromRects(stamps), value);
        return;
    }
    const std::span<const int> dashes = DashPattern(pen.style);
    if (dashes.empty()) {
        LineSteps(x0, y0, x1, y1, window,
                  [&](int x, int y, std::int64_t) { painter.Plot(x, y, value); });
        return;
    }
    int period = 0;
    for (int run : dashes) {
        period += run;
    }
    const bool opaque = dc.GetBkMode() == BackgroundMode::Opaque;
    const std::uint32_t gap = dc.PixelValue(dc.GetBkColor());
    LineSteps(x0, y0, x1, y1, window, [&](int x, int y, std::int64_t step) {
        // Example with Dash (18 on, 6 off, period 24): position 20 passes the first run and leaves
        // 2 in run 1, an off run, which is drawn in the background colour only in opaque mode. The
        // loop ends inside the pattern because position is below the period.
        auto position = static_cast<int>((dashStart + step) % period);
        std::size_t run = 0;
        while (position >= dashes[run]) {
            position -= dashes[run];
            ++run;
        }
        if (run % 2 == 0) {
            painter.Plot(x, y, value);
        } else if (opaque) {
            painter.Plot(x, y, gap);
        }
    });
}

// Rows of the ellipse inscribed in a width x height box: for row j, the pixels first..last
// (inclusive, relative to the box). Pixel centres inside the ellipse belong to it; rows that
// would be empty at the flat ends keep the middle pixel(s), so the outline stays closed.
struct RowSpan {
    std::int64_t first = 0;
    std::int64_t last = -1;
};
// Rows out of range return the default empty span (first 0, last -1). The neighbours of the top
// and bottom rows therefore count as empty, and those rows become all outline.
RowSpan EllipseRow(std::int64_t width, std::int64_t height, std::int64_t j) {
    if (j < 0 || j >= height) {
        return {};
    }
    const double a = static_cast<double>(width) / 2.0;
    const double b = static_cast<double>(height) / 2.0;
    // dy is the row centre's offset from the vertical centre as a fraction of the half-height;
    // half is the ellipse's half-width at that height.
    const double dy = (static_cast<double>(j) + 0.5 - b) / b;
    const double half = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
    // Pixel i has its centre at i + 0.5, so it is inside when |i + 0.5 - a| <= half. Example 10 x
    // 10, row 0: dy is -0.9 and half about 2.18, which gives pixels 3..6.
    auto first = static_cast<std::int64_t>(std::ceil(a - half - 0.5));
    auto last = static_cast<std::int64_t>(std::floor(a + half - 0.5));
    // Example 2 x 20, row 0: half is about 0.31, which gives first 1 and last 0, so the middle
    // pixels 0..1 are kept instead; an odd width keeps one pixel.
    if (first > last) {
        first = static_cast<std::int64_t>(std::floor(a - 0.5));
        last = static_cast<std::int64_t>(std::ceil(a - 0.5));
    }
    return {std::max<std::int64_t>(first, 0), std::min(last, width - 1)};
}

} // namespace

void FillRect(DeviceContext& dc, const Rect& rect, const Brush& brush) {
    if (brush.style == BrushStyle::Clear || rect.IsEmpty()) {
        return;
    }
    // The brush is selected only for the PatBlt and then restored, so the context's brush is
    // unchanged on return.
    const Brush previous = dc.SelectBrush(brush);
    PatBlt(dc, rect.left, rect.top, rect.Width(), rect.Height(), PATCOPY);
    dc.SelectBrush(previous);
}

void InvertRect(DeviceContext& dc, const Rect& rect) {
    if (!rect.IsEmpty()) {
        PatBlt(dc, rect.left, rect.top, rect.Width(), rect.Height(), DSTINVERT);
    }
}

void FrameRect(DeviceContext& dc, const Rect& rect, const Brush& brush) {
    if (rect.IsEmpty()) {
        return;
    }
    // The bottom row and the right column are skipped when they would coincide with the top row or
    // the left column. The side pieces leave out the top and bottom rows, so they come out empty
    // when the rectangle is two pixels tall or less.
    FillRect(dc, {rect.left, rect.top, rect.right, rect.top + 1}, brush);
    if (rect.Height() > 1) {
        FillRect(dc, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, brush);
    }
    FillRect(dc, {rect.left, rect.top + 1, rect.left + 1, rect.bottom - 1}, brush);
    if (rect.Width() > 1) {
        FillRect(dc, {rect.right - 1, rect.top + 1, rect.right, rect.bottom - 1}, brush);
    }
}

void Rectangle(DeviceContext& dc, int left, int top, int right, int bottom) {
    // Reversed corners are swapped first, so (10, 10, 0, 0) draws like (0, 0, 10, 10).
    if (right < left) {
        std::swap(left, right);
    }
    if (bottom < top) {
        std::swap(top, bottom);
    }
    const Pen& pen = dc.GetPen();
    if (pen.style == PenStyle::Null) {
        // Without a pen only the brush is drawn, on an area one pixel smaller at the right and
        // bottom.
        FillRect(dc, {left, top, right - 1, bottom - 1}, dc.GetBrush());
        return;
    }
    if (right - left < 1 || bottom - top < 1) {
        return;
    }
    // Example: rectangle (0, 0, 10, 10) with w 3 gives outer (-1, -1, 11, 11), centred on edge
    // pixels 0 and 9, and inner (2, 2, 8, 8). With w 1, outer equals the rectangle.
    const int w = std::max(1, pen.width);
    // The outline's outer and inner edges: centred on the rectangle's edge pixels, or wholly
    // inside for InsideFrame pens.
    Rect outer{left - w / 2, top - w / 2, right - 1 - w / 2 + w, bottom - 1 - w / 2 + w};
    if (pen.style == PenStyle::InsideFrame) {
        outer = {left, top, right, bottom};
    }
    const Rect inner{outer.left + w, outer.top + w, outer.right - w, outer.bottom - w};
    // The brush goes on first, so the outline painted afterwards with the draw mode lies over it.
    FillRect(dc, inner, dc.GetBrush());
    // A one-pixel dashed outline is drawn as four lines through the corners that share one dash
    // position, so the pattern runs on around the corners. Each line leaves out its end point,
    // which is where the next line starts.
    if (w == 1 && !DashPattern(pen.style).empty()) {
        const Point corners[] = {{left, top},
                                 {right - 1, top},
                                 {right - 1, bottom - 1},
                                 {left, bottom - 1},
                                 {left, top}};
        std::int64_t dash = 0;
        for (int i = 0; i + 1 < 5; ++i) {
            DrawLine(dc, corners[i].x, corners[i].y, corners[i + 1].x, corners[i + 1].y, dash);
        }
        // A 1 x 1 rectangle gives four zero-length lines that draw nothing, so its single pixel is
        // plotted directly.
        if (right - left == 1 && bottom - top == 1) {
            PixelPainter(dc).Plot(left, top, dc.PixelValue(pen.color));
        }
        return;
    }
    // A solid outline is the ring between outer and inner, painted pixel by pixel in the pen's
    // colour through the draw mode.
    const Region frame = Region::Combine(Region(outer), Region(inner), RegionCombine::Diff);
    PixelPainter(dc).PlotRegion(frame, dc.PixelValue(pen.color));
}

void Ellipse(DeviceContext& dc, int left, int top, int right, int bottom) {
    if (right < left) {
        std::swap(left, right);
    }
    if (bottom < top) {
        std::swap(top, bottom);
    }
    const std::int64_t width = std::int64_t{right} - left;
    const std::int64_t height = std::int64_t{bottom} - top;
    if (width <= 0 || height <= 0) {
        return;
    }
    const Pen& pen = dc.GetPen();
    const bool outline = pen.style != PenStyle::Null;
    const int penWidth = std::max(1, pen.width);
    const int reach = outline ? penWidth : 0;
    // Only rows and columns that can touch the bitmap are visited.
    const Rect bounds = dc.Bounds();
    // Rows and columns are relative to the box's top-left corner. Those further than reach beyond
    // the bitmap are skipped, so a huge ellipse costs only what is visible.
    const std::int64_t rowFirst = std::max<std::int64_t>(0, std::int64_t{bounds.top} - top - reach);
    const std::int64_t rowLast =
        std::min<std::int64_t>(height, std::int64_t{bounds.bottom} - top + reach);
    const std::int64_t columnLow = std::int64_t{bounds.left} - left - reach;
    const std::int64_t columnHigh = std::int64_t{bounds.right} - left + reach;
    std::vector<Rect> boundary;
    for (std::int64_t j = rowFirst; j < rowLast; ++j) {
        const RowSpan r = EllipseRow(width, height, j);
        const RowSpan above = EllipseRow(width, height, j - 1);
        const RowSpan below = EllipseRow(width, height, j + 1);
        const auto inside = [](const RowSpan& span, std::int64_t i) {
            return i >= span.first && i <= span.last;
        };
        const std::int64_t from = std::max(r.first, columnLow);
        const std::int64_t to = std::min(r.last, columnHigh);
        const auto y = static_cast<int>(top + j);
        std::int64_t runStart = -1;
        // The loop runs one past to, so the last interior run is flushed. A pixel is an edge when
        // it ends its row or when the row above or below does not cover it. With a null pen no
        // pixel is an edge, and the whole span is filled.
        for (std::int64_t i = from; i <= to + 1; ++i) {
            const bool edge =
                i <= to && outline &&
                (i == r.first || i == r.last || !inside(above, i) || !inside(below, i));
            const bool interior = i <= to && !edge;
            if (interior && runStart < 0) {
                runStart = i;
            } else if (!interior && runStart >= 0) {
                FillRect(dc,
                         {static_cast<int>(left + runStart), y, static_cast<int>(left + i), y + 1},
                         dc.GetBrush());
                runStart = -1;
            }
            if (edge) {
                boundary.push_back(Stamp(static_cast<int>(left + i), y, penWidth));
            }
        }
    }
    // The outline is painted after all brush rows so it covers them; each edge pixel adds a stamp
    // penWidth square.
    if (outline) {
        PixelPainter(dc).PlotRegion(Region::FromRects(boundary), dc.PixelValue(pen.color));
    }
}

void LineTo(DeviceContext& dc, int x, int y) {
    // MoveTo returns the old position, which is the line's start, and sets the end point as the
    // new position before drawing.
    const Point from = dc.MoveTo(x, y);
    // Each LineTo restarts the dash pattern, whereas Polyline carries it on.
    std::int64_t dash = 0;
    DrawLine(dc, from.x, from.y, x, y, dash);
}

void Polyline(DeviceContext& dc, std::span<const Point> points) {
    if (points.empty()) {
        return;
    }
    std::int64_t dash = 0;
    // A single point draws nothing. The dash position carries across segments, and since each
    // segment leaves out its end point, every inner joint is drawn once.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        DrawLine(dc, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, dash);
    }
}

ColorRef GetPixel(const DeviceContext& dc, int x, int y) {
    // The pixel is read through Source(), so contexts made for reading work too.
    const ConstBitmapView* bitmap = dc.Source();
    if (!bitmap || (dc.ClipRegion() && !dc.ClipRegion()->Contains(x, y))) {
        return clNone;
    }
    return PixelColor(*bitmap, x, y);
}

ColorRef SetPixel(DeviceContext& dc, int x, int y, ColorRef color) {
    const BitmapView* bitmap = dc.Target();
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width() || y >= bitmap->Height() ||
        (dc.ClipRegion() && !dc.ClipRegion()->Contains(x, y))) {
        return clNone;
    }
    // The value is written directly, without the draw mode. The colour returned is what the stored
    // value shows, which can differ from color on indexed bitmaps.
    const std::uint32_t value = dc.PixelValue(color);
    SetPixelValue(*bitmap, x, y, value);
    return dc.ColorOfPixel(value);
}

void FillRgn(DeviceContext& dc, const Region& region, const Brush& brush) {
    // Each rectangle of the region goes through FillRect, so a clear brush draws nothing.
    for (const Rect& rect : region.Rects()) {
        FillRect(dc, rect, brush);
    }
}

void PaintRgn(DeviceContext& dc, const Region& region) {
    FillRgn(dc, region, dc.GetBrush());
}

void InvertRgn(DeviceContext& dc, const Region& region) {
    for (const Rect& rect : region.Rects()) {
        InvertRect(dc, rect);
    }
}

void FrameRgn(DeviceContext& dc, const Region& region, const Brush& brush, int frameWidth,
              int frameHeight) {
    if (frameWidth <= 0 || frameHeight <= 0 || region.Empty()) {
        return;
    }
    // The inside of the frame: pixels whose neighbours frameWidth to the left and right and
    // frameHeight above and below all lie in the region.
    Region inner = region;
    // Example: region (0, 0, 10, 10) with frameWidth 2 and frameHeight 1. The shifted copies
    // intersect to (2, 1, 8, 9), so the frame is two-pixel columns at the sides and one-pixel rows
    // at the top and bottom.
    const int shifts[4][2] = {
        {frameWidth, 0}, {-frameWidth, 0}, {0, frameHeight}, {0, -frameHeight}};
    for (const auto& shift : shifts) {
        Region moved = region;
        moved.Offset(shift[0], shift[1]);
        inner = Region::Combine(inner, moved, RegionCombine::And);
    }
    FillRgn(dc, Region::Combine(region, inner, RegionCombine::Diff), brush);
}

} // namespace gdi
