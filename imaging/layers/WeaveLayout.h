#pragma once
// The geometry and drawing steps of the pattern repeat view that need no window: where the
// bottom-anchored picture lies for a control, the tiling of a picture from a start point, and
// the grid counted from the picture's bottom row. QVWeaveImage paints through these; the
// command-line tool renders with them.

#include "platform/gdi/DeviceContext.h"

#include <cstdint>
#include <optional>

namespace views {

// Vertical placement: the canvas row the picture begins at, the bitmap row drawn at its top,
// and in repeat mode with a bitmap lower than the view the pattern row the tiling starts at
// (so that the bitmap's bottom row lands on the control's bottom row) and the visible rows
// minus the bitmap's height.
struct WeavePosition {
    std::int32_t CanvasOffsetY = 0;
    std::int32_t TopRow = 0;
    std::int32_t RepeatPhase = 0;
    std::int32_t RepeatFill = 0;
};

// The placement for a control height, bitmap height, PositionY (counted from the bottom) and
// zoom; in plain mode the repeat fields keep previous's values. Nothing for a zoom that is not
// positive or an empty bitmap.
std::optional<WeavePosition> PlaceWeave(int controlHeight, int bitmapHeight, int positionY,
                                        int zoomIn, int zoomOut, bool repeat,
                                        const WeavePosition& previous);

// What one paint draws: the bitmap area (Left, Top, Width x Height) stretched to
// ScreenWidth x ScreenHeight, and the canvas area the picture (tiled in repeat mode) covers
// from (0, CanvasOffsetY).
struct WeaveLayout {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int ScreenWidth = 0;
    int ScreenHeight = 0;
    int CoveredWidth = 0;
    int CoveredHeight = 0;

    bool Empty() const { return ScreenWidth <= 0 || ScreenHeight <= 0; }
};

// The layout; positions outside the bitmap are brought inside. The zoom must be positive.
WeaveLayout LayOutWeave(int controlWidth, int controlHeight, int bitmapWidth, int bitmapHeight,
                        int positionX, const WeavePosition& position, int zoomIn, int zoomOut,
                        bool repeat);

// Fills the control's area outside the covered one with colour.
void FillWeaveBackground(gdi::DeviceContext& canvas, int controlWidth, int controlHeight,
                         const WeaveLayout& layout, const WeavePosition& position,
                         gdi::ColorRef colour);

// Tiles the source's sourceWidth x sourceHeight picture over width x height of dc at (x, y),
// starting at source point (sourceX, sourceY) (taken modulo the source size). False when there
// is nothing to tile or nothing to draw on.
bool RepeatTiles(gdi::DeviceContext& dc, int x, int y, int width, int height,
                 const gdi::DeviceContext& source, int sourceWidth, int sourceHeight, int sourceX,
                 int sourceY);

struct WeaveGrid {
    double GapX = 1.0;
    double GapY = 1.0;
    std::int32_t Mark = 0;
    gdi::ColorRef Colour = 0;
    gdi::ColorRef MarkColour = 0;
};

// Grid lines over a width x height picture whose left column shows bitmap column x0 and whose
// bottom row has rowsBelow bitmap rows below it: vertical lines at multiples of the gap,
// horizontal ones counted from the bottom; nothing below 5 screen pixels of spacing.
void PaintWeaveGrid(gdi::DeviceContext& dc, int width, int height, double x0, double rowsBelow,
                    int zoomIn, int zoomOut, const WeaveGrid& grid);

} // namespace views
