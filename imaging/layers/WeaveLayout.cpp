/*
 * Computes where a bottom-anchored pattern view lies and draws its parts. PlaceWeave turns a
 * control height, zoom and bottom-counted position into a WeavePosition, and LayOutWeave turns
 * that into the bitmap area to copy and its screen size. FillWeaveBackground clears what the
 * picture leaves uncovered, RepeatTiles tiles a source over an area, and PaintWeaveGrid draws
 * lines on top. Zoom is zoomIn over zoomOut, computed in truncating 64-bit arithmetic and clamped
 * into int range.
 */
#include "imaging/layers/WeaveLayout.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace views {

namespace {

// Clamps rather than wraps, so a product out of range becomes the int minimum or maximum.
int Narrow(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// value x numerator / denominator, truncated, without overflow.
int Scale(std::int64_t value, int numerator, int denominator) {
    return Narrow(value * numerator / denominator);
}

// The remainder in 0 .. modulus - 1, also for negative values.
int Wrap(std::int64_t value, int modulus) {
    const std::int64_t rest = value % modulus;
    return static_cast<int>(rest < 0 ? rest + modulus : rest);
}

// Lowered to a multiple of step when step > 1.
int LowerTo(int value, int step) {
    // The remainder truncates toward zero, so a negative value is raised: -7 with step 3 gives -6.
    return step > 1 ? value - value % step : value;
}

void FillArea(gdi::DeviceContext& dc, gdi::ColorRef colour, int left, int top, int right,
              int bottom) {
    if (left < right && top < bottom) {
        gdi::FillRect(dc, {left, top, right, bottom}, gdi::Brush::Solid(dc.ToRGB(colour)));
    }
}

} // namespace

std::optional<WeavePosition> PlaceWeave(int controlHeight, int bitmapHeight, int positionY,
                                        int zoomIn, int zoomOut, bool repeat,
                                        const WeavePosition& previous) {
    if (zoomIn < 1 || zoomOut < 1 || bitmapHeight < 1) {
        return std::nullopt;
    }
    const int zi = zoomIn;
    const int zo = zoomOut;
    const int H = bitmapHeight;
    // V is the number of bitmap rows that fit the control; height 100 at zoom 3/1 gives 33.
    const int V = Scale(controlHeight, zo, zi);
    // These are the canvas rows left after V whole zoomed rows: 100 - 33 x 3 = 1 in that example,
    // and 0 whenever zoomIn is below 2.
    const int fullOffset = zi < 2 ? 0 : Narrow(std::int64_t{controlHeight} - Scale(V, zi, zo));
    WeavePosition p = previous;
    if (repeat && H < V) {
        p.CanvasOffsetY = zi < 2 ? 0 : controlHeight % zi;
        // The rows shown below the offset end with the bitmap's bottom row.
        const int rows = Scale(controlHeight - p.CanvasOffsetY, zo, zi);
        // With height 100, zoom 3/1 and a 10-row bitmap, the offset is 1, rows is 33, the phase is
        // (10 - 3) % 10 = 7 and the fill is 23.
        p.RepeatPhase = (H - rows % H) % H;
        p.RepeatFill = V - H;
        p.TopRow = 0;
    } else if (repeat) {
        p.CanvasOffsetY = fullOffset;
        p.RepeatPhase = 0;
        p.RepeatFill = 0;
        // The row is counted from the bottom: with H 200, positionY 0 and V 33 the top row is 167,
        // so rows 167 to 199 show, and a larger positionY scrolls up.
        p.TopRow = Narrow(std::int64_t{H} - positionY - V);
    } else if (H < V) {
        p.TopRow = 0;
        // A bitmap lower than the control sits at the control's bottom, and the space above it
        // becomes the offset.
        p.CanvasOffsetY = Narrow(std::int64_t{controlHeight} - Scale(H, zi, zo));
    } else {
        p.CanvasOffsetY = fullOffset;
        p.TopRow = Narrow(std::int64_t{H} - positionY - V);
    }
    return p;
}

WeaveLayout LayOutWeave(int controlWidth, int controlHeight, int bitmapWidth, int bitmapHeight,
                        int positionX, const WeavePosition& position, int zoomIn, int zoomOut,
                        bool repeat) {
    const int zi = std::max(zoomIn, 1);
    const int zo = std::max(zoomOut, 1);
    const int W = bitmapWidth;
    const int H = bitmapHeight;
    WeaveLayout layout;
    if (W < 1 || H < 1) {
        return layout;
    }
    const int V = Scale(controlHeight, zo, zi);
    // Lowering to a multiple of zoomOut makes the scale back exact: width 101 at zoom 2/3 gives
    // 151 columns, which are lowered to 150 and shown as 100 pixels.
    const int viewWidth = LowerTo(Scale(controlWidth, zo, zi), zo);
    const int viewHeight = LowerTo(V, zo);
    // In repeat mode a bitmap lower than the view is drawn whole and tiled.
    const bool tiledRows = repeat && H < viewHeight;
    layout.Left = std::clamp(positionX, 0, W - 1);
    // PlaceWeave may give a TopRow below 0 or past the bitmap, so it is clamped here, and tiled
    // rows always start at row 0.
    layout.Top = tiledRows ? 0 : std::clamp(position.TopRow, 0, H - 1);
    layout.Width = LowerTo(
        std::max(std::min(W - layout.Left, repeat ? viewWidth : Scale(controlWidth, zo, zi)), 0),
        zo);
    layout.Height = LowerTo(std::max(std::min(H - layout.Top, repeat ? viewHeight : V), 0), zo);
    layout.ScreenWidth = Scale(layout.Width, zi, zo);
    layout.ScreenHeight = Scale(layout.Height, zi, zo);
    layout.CoveredWidth = repeat ? Scale(viewWidth, zi, zo) : layout.ScreenWidth;
    layout.CoveredHeight = repeat ? Scale(viewHeight, zi, zo) : layout.ScreenHeight;
    return layout;
}

void FillWeaveBackground(gdi::DeviceContext& canvas, int controlWidth, int controlHeight,
                         const WeaveLayout& layout, const WeavePosition& position,
                         gdi::ColorRef colour) {
    // Fills the strip right of the covered area, then the band above the offset, then everything
    // below the covered height; the area the picture covers is left as it is.
    FillArea(canvas, colour, std::max(layout.CoveredWidth, 0), 0, controlWidth, controlHeight);
    FillArea(canvas, colour, 0, 0, controlWidth, position.CanvasOffsetY);
    FillArea(canvas, colour, 0,
             Narrow(std::max<std::int64_t>(
                 std::int64_t{position.CanvasOffsetY} + layout.CoveredHeight, 0)),
             controlWidth, controlHeight);
}

bool RepeatTiles(gdi::DeviceContext& dc, int x, int y, int width, int height,
                 const gdi::DeviceContext& source, int sourceWidth, int sourceHeight, int sourceX,
                 int sourceY) {
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return false;
    }
    // Only the part inside the target is composed.
    const gdi::Rect bounds = dc.Bounds();
    // Clipped at the target's right and bottom edges.
    const int right =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + width, bounds.right));
    const int bottom =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{y} + height, bounds.bottom));
    if (right <= std::max(x, 0) || bottom <= std::max(y, 0)) {
        return false;
    }
    width = right - x;
    height = bottom - y;
    // The pieces are composed in a temporary 24-bit bitmap and then copied to dc with one BitBlt.
    gdi::Bitmap tiled(width, height, 24);
    gdi::DeviceContext tiledDC(tiled);
    // The start wraps modulo the source size: sourceY -3 with height 10 starts at row 7, so the
    // first band has 3 rows and later bands are full 10-row ones from row 0.
    int bandStart = Wrap(sourceY, sourceHeight);
    for (int row = 0; row < height;) {
        const int bandHeight = std::min(sourceHeight - bandStart, height - row);
        int columnStart = Wrap(sourceX, sourceWidth);
        for (int column = 0; column < width;) {
            const int pieceWidth = std::min(sourceWidth - columnStart, width - column);
            gdi::BitBlt(tiledDC, column, row, pieceWidth, bandHeight, &source, columnStart,
                        bandStart, gdi::SRCCOPY);
            column += pieceWidth;
            columnStart = 0;
        }
        row += bandHeight;
        bandStart = 0;
    }
    return gdi::BitBlt(dc, x, y, width, height, &tiledDC, 0, 0, gdi::SRCCOPY);
}

void PaintWeaveGrid(gdi::DeviceContext& dc, int width, int height, double x0, double rowsBelow,
                    int zoomIn, int zoomOut, const WeaveGrid& grid) {
    const int zi = zoomIn;
    const int zo = zoomOut;
    // Also refuses gaps of zero, below zero or not a number.
    if (zi < 1 || zo < 1 || !(grid.GapX > 0) || !(grid.GapY > 0) || !(zi * grid.GapX / zo >= 5) ||
        !(zi * grid.GapY / zo >= 5)) {
        return;
    }
    const auto lines = [&](double gapX, double gapY, gdi::ColorRef colour) {
        const gdi::Pen previous = dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, colour});
        const gdi::DrawMode mode = dc.SetROP2(gdi::DrawMode::CopyPen);
        const double stepX = zi * gapX / zo;
        const double stepY = zi * gapY / zo;
        // Lines lie at bitmap coordinates that are multiples of the gap.
        const double restX = x0 - gapX * std::floor(x0 / gapX);
        // With x0 7 and gap 5 the rest is 2, so the first line falls 3 bitmap columns to the
        // right, at column 10.
        for (double s = restX > 0 ? (gapX - restX) * zi / zo : 0; s < width; s += stepX) {
            gdi::MoveToEx(dc, static_cast<int>(s), 0);
            gdi::LineTo(dc, static_cast<int>(s), height);
        }
        // Rows are counted from the bottom row of the picture up.
        const double restY = rowsBelow - gapY * std::floor(rowsBelow / gapY);
        for (double s = restY > 0 ? (gapY - restY) * zi / zo : 0; s < height; s += stepY) {
            // Screen rows are flipped so that s counts up from the bottom row.
            const int row = height - 1 - static_cast<int>(s);
            gdi::MoveToEx(dc, 0, row);
            gdi::LineTo(dc, width, row);
        }
        // The pen and drawing mode are restored so that later drawing on dc is unaffected.
        dc.SetROP2(mode);
        dc.SelectPen(previous);
    };
    lines(grid.GapX, grid.GapY, grid.Colour);
    // Mark lines are drawn second, so they lie over the ordinary lines where both fall.
    if (grid.Mark > 0) {
        lines(grid.GapX * grid.Mark, grid.GapY * grid.Mark, grid.MarkColour);
    }
}

} // namespace views
