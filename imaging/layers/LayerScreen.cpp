/*
 * Turns a control's size, a view position and a zoom ratio into the bitmap area a paint shows and
 * its size on screen, then draws the layer stack's visible area into a device context and the grid
 * lines over it. MakeScreenState gives the state of a full paint, and MakeRectScreenState cuts a
 * repainted rectangle out of that state. Composition runs ComposeBelow and then ComposeAfter on
 * the same context and state, so the layers above land on top of the current one. ComposePicture
 * runs both into a new bitmap, and PaintGridLines draws over an already composed canvas.
 */
#include "imaging/layers/LayerScreen.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace views {

namespace {

// The product is taken in 64 bits before dividing, then clamped to [0, INT_MAX]; 7 visible pixels
// at zoom 3/2 give 21 / 2 = 10.
int Scale(std::int64_t value, int numerator, int denominator) {
    return static_cast<int>(std::clamp<std::int64_t>(value * numerator / denominator, 0,
                                                     std::numeric_limits<int>::max()));
}

// One union bitmap's visible area into the screen picture, plainly or through a mask.
int PaintArea(TUnionBitmap& bitmap, TUnionBitmap* mask, gdi::DeviceContext& dc,
              const ScreenState& s, TUnionBitmap* reference, TileChoice tiles) {
    const bool all = tiles == TileChoice::All;
    // A mask is used only when it has levels; otherwise the area is painted plainly. A negative
    // result means the paint failed, which the callers test.
    if (mask != nullptr && mask->LevelCount > 0) {
        return bitmap.PaintMaskedRect(dc, s.ScreenWidth, reference, all, s.VisibleHeight,
                                      s.VisibleWidth, s.Y, s.X, *mask, bitmap, s.ScreenHeight);
    }
    return bitmap.PaintRect(dc, s.ScreenWidth, reference, all, s.VisibleHeight, s.VisibleWidth, s.Y,
                            s.X, s.ScreenHeight);
}

} // namespace

std::optional<ScreenState> MakeScreenState(int controlWidth, int controlHeight, int x, int y,
                                           int zoomIn, int zoomOut, int imageWidth,
                                           int imageHeight) {
    if (zoomIn < 1 || zoomOut < 1) {
        return std::nullopt;
    }
    ScreenState s;
    s.ControlWidth = std::max(controlWidth, 0);
    s.ControlHeight = std::max(controlHeight, 0);
    s.ZoomIn = zoomIn;
    s.ZoomOut = zoomOut;
    // For an image of no width the range collapses to 0, so the clamp stays valid.
    s.X = std::clamp(x, 0, std::max(imageWidth - 1, 0));
    s.Y = std::clamp(y, 0, std::max(imageHeight - 1, 0));
    // The count of bitmap pixels the control holds is limited to what is left of the image past
    // the position, then rounded down to a multiple of zoomOut. With control 100, zoom 1/3, image
    // 251 and position 10: min(300, 241) = 241, which rounds to 240, and the screen width is 80.
    const auto visible = [&](int control, int image, int position) {
        int v = static_cast<int>(std::min<std::int64_t>(std::int64_t{control} * zoomOut / zoomIn,
                                                        std::int64_t{image} - position));
        v = std::max(v, 0);
        return zoomOut > 1 ? v - v % zoomOut : v;
    };
    s.VisibleWidth = visible(s.ControlWidth, imageWidth, s.X);
    s.VisibleHeight = visible(s.ControlHeight, imageHeight, s.Y);
    s.ScreenWidth = Scale(s.VisibleWidth, zoomIn, zoomOut);
    s.ScreenHeight = Scale(s.VisibleHeight, zoomIn, zoomOut);
    return s;
}

RectScreenState MakeRectScreenState(const ScreenState& full, const gdi::Rect& rect) {
    // The sizes start at zero, so an invalid zoom or a rectangle outside the area returns an empty
    // state.
    RectScreenState r;
    r.Screen = full;
    r.Screen.VisibleWidth = 0;
    r.Screen.VisibleHeight = 0;
    r.Screen.ScreenWidth = 0;
    r.Screen.ScreenHeight = 0;
    if (full.ZoomIn < 1 || full.ZoomOut < 1) {
        return r;
    }
    const int zoomOut = full.ZoomOut;
    // One axis: the edges relative to the view position, clamped to the visible extent (a
    // multiple of ZoomOut when ZoomOut > 1), the start lowered and the end raised to whole
    // screen pixels.
    const auto edges = [zoomOut](std::int64_t low, std::int64_t high, int position, int extent) {
        // Worked example with zoomOut 4, position 10, extent 40 and a rectangle from 13 to 21:
        // first = 3 and last = 11. First is lowered to 0 and last raised to 12, giving 12 bitmap
        // pixels, 3 screen pixels, at CanvasX 0.
        std::int64_t first = std::clamp<std::int64_t>(low - position, 0, extent);
        std::int64_t last = std::clamp<std::int64_t>(high - position, 0, extent);
        if (zoomOut > 1) {
            first -= first % zoomOut;
            last = std::min<std::int64_t>(last + (zoomOut - last % zoomOut) % zoomOut, extent);
        }
        // Taking the larger of last and first keeps the width from going below zero.
        return std::pair{static_cast<int>(first), static_cast<int>(std::max(last, first))};
    };
    const auto [left, right] = edges(rect.left, rect.right, full.X, full.VisibleWidth);
    const auto [top, bottom] = edges(rect.top, rect.bottom, full.Y, full.VisibleHeight);
    r.Screen.X = full.X + left;
    r.Screen.Y = full.Y + top;
    r.Screen.VisibleWidth = right - left;
    r.Screen.VisibleHeight = bottom - top;
    r.Screen.ScreenWidth = Scale(r.Screen.VisibleWidth, full.ZoomIn, zoomOut);
    r.Screen.ScreenHeight = Scale(r.Screen.VisibleHeight, full.ZoomIn, zoomOut);
    // The offset of the part on the full paint's canvas, scaled the same way as the sizes.
    r.CanvasX = Scale(left, full.ZoomIn, zoomOut);
    r.CanvasY = Scale(top, full.ZoomIn, zoomOut);
    return r;
}

bool ComposeBelow(QVLayerStack& stack, gdi::DeviceContext& dc, const ScreenState& s,
                  TileChoice tiles) {
    TUnionBitmap* current = stack.CurrentBitmap;
    // Without a current bitmap holding levels there is nothing to compose, and the call fails.
    if (current == nullptr || current->LevelCount == 0) {
        return false;
    }
    if (stack.bmBefore != nullptr) {
        // The current bitmap is passed as the reference to every paint, including that of
        // bmBefore.
        if (PaintArea(*stack.bmBefore, nullptr, dc, s, current, tiles) < 0) {
            return false;
        }
        return !stack.CurrentVisible ||
               PaintArea(*current, stack.CurrentMask, dc, s, current, tiles) >= 0;
    }
    // With nothing below, the current layer is painted plainly and its mask is not applied.
    if (stack.CurrentVisible) {
        return PaintArea(*current, nullptr, dc, s, current, tiles) >= 0;
    }
    // Nothing below: white, with the layers above through their mask as the composed picture
    // shows them. An update of changed tiles keeps the white it has.
    return tiles == TileChoice::Changed ||
           gdi::PatBlt(dc, 0, 0, s.ScreenWidth, s.ScreenHeight, gdi::WHITENESS);
}

bool ComposeAfter(QVLayerStack& stack, gdi::DeviceContext& dc, const ScreenState& s,
                  TileChoice tiles) {
    // No layers above: nothing to add, and the call succeeds.
    if (stack.bmAfter == nullptr) {
        return true;
    }
    return PaintArea(*stack.bmAfter, stack.bmAfterMask, dc, s, stack.CurrentBitmap, tiles) >= 0;
}

std::optional<gdi::Bitmap> ComposePicture(QVLayerStack& stack, const ScreenState& s) {
    if (s.Empty()) {
        return std::nullopt;
    }
    const int depth = stack.CurrentDepth() == 8 ? 8 : 24;
    gdi::Bitmap picture(s.ScreenWidth, s.ScreenHeight, depth);
    {
        // The context lives in its own block, so it is destroyed before the picture is returned.
        gdi::DeviceContext dc(picture);
        if (depth == 8) {
            dc.SetColorTable(0, stack.Palette);
        }
        if (!ComposeBelow(stack, dc, s, TileChoice::All) ||
            !ComposeAfter(stack, dc, s, TileChoice::All)) {
            return std::nullopt;
        }
    }
    return picture;
}

bool PaintGridLines(gdi::DeviceContext& dc, int x, int y, int width, int height, int zoomIn,
                    int zoomOut, const GridStyle& grid) {
    if (zoomIn < 1 || zoomOut < 1 || width <= 0 || height <= 0) {
        return true;
    }
    // Also refuses gaps of zero, below zero or not a number.
    if (!(grid.GapX > 0) || !(grid.GapY > 0) || !(zoomIn * grid.GapX / zoomOut >= 5) ||
        !(zoomIn * grid.GapY / zoomOut >= 5)) {
        return true;
    }
    // The previous drawing mode is kept and restored once both sets of lines are drawn.
    const gdi::DrawMode mode = dc.SetROP2(gdi::DrawMode::CopyPen);
    const auto lines = [&](double gapX, double gapY, gdi::ColorRef colour) {
        const gdi::Pen previous = dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, colour});
        const double stepX = zoomIn * gapX / zoomOut;
        const double stepY = zoomIn * gapY / zoomOut;
        // restX is x modulo the gap, floor-based and therefore never negative; the first line sits
        // where the next multiple of the gap falls. With x = 7, gap 5 and zoom 2/1: rest 2, first
        // line at canvas 6 (bitmap 10), then every 10.
        const double restX = x - gapX * std::floor(x / gapX);
        for (double s = restX > 0 ? (gapX - restX) * zoomIn / zoomOut : 0; s < width; s += stepX) {
            gdi::MoveToEx(dc, static_cast<int>(s), 0);
            gdi::LineTo(dc, static_cast<int>(s), height);
        }
        const double restY = y - gapY * std::floor(y / gapY);
        for (double s = restY > 0 ? (gapY - restY) * zoomIn / zoomOut : 0; s < height; s += stepY) {
            gdi::MoveToEx(dc, 0, static_cast<int>(s));
            gdi::LineTo(dc, width, static_cast<int>(s));
        }
        dc.SelectPen(previous);
    };
    lines(grid.GapX, grid.GapY, grid.Colour);
    // Marked lines are drawn after the ordinary ones, so they cover them where the two coincide.
    if (grid.Mark > 0) {
        lines(grid.GapX * grid.Mark, grid.GapY * grid.Mark, grid.MarkColour);
    }
    dc.SetROP2(mode);
    return true;
}

} // namespace views
