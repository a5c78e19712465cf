#pragma once
// The layered view's picture at screen resolution, without any window: the screen state of a
// control over a layer stack, the composition of the stack's visible area into a device
// context (below and current layer, then the layers above), and the grid lines. The layered
// view paints through these; the command-line tool renders with them.

#include "imaging/layers/QVLayerStack.h"

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DeviceContext.h"

#include <cstdint>
#include <optional>

namespace views {

// What a full paint draws: the visible bitmap area (X, Y, VisibleWidth x VisibleHeight) and
// its size on the canvas, the control's size and the zoom ratio.
struct ScreenState {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t VisibleWidth = 0;
    std::int32_t VisibleHeight = 0;
    std::int32_t ScreenWidth = 0;
    std::int32_t ScreenHeight = 0;
    std::int32_t ControlWidth = 0;
    std::int32_t ControlHeight = 0;
    std::int32_t ZoomIn = 1;
    std::int32_t ZoomOut = 1;

    bool Empty() const { return ScreenWidth <= 0 || ScreenHeight <= 0; }
};

// The state of a full paint; nothing for a zoom that is not positive. A position outside the
// image is brought to its nearest edge; a control or image of no size gives an empty state.
std::optional<ScreenState> MakeScreenState(int controlWidth, int controlHeight, int x, int y,
                                           int zoomIn, int zoomOut, int imageWidth,
                                           int imageHeight);

// What a rectangle repaint draws: the part of a rectangle (bitmap coordinates, right and bottom
// exclusive) inside the visible area of a full paint, as its own screen state (X, Y its
// top-left bitmap point), and where it lies on the canvas.
struct RectScreenState {
    ScreenState Screen;
    std::int32_t CanvasX = 0;
    std::int32_t CanvasY = 0;

    bool Empty() const { return Screen.Empty(); }
};

// The rectangle's state within the full paint's. When ZoomOut > 1 the edges are widened to
// multiples of ZoomOut from the view position, so that the part covers whole screen pixels and
// lines up with the full paint's; it never reaches past the full paint's visible area. An
// empty state when the rectangle lies outside that area.
RectScreenState MakeRectScreenState(const ScreenState& full, const gdi::Rect& rect);

// Which tiles a composition draws: every one, or those changed in the current image.
enum class TileChoice { All, Changed };

// Into dc (ScreenWidth x ScreenHeight): bmBefore, the current layer through its mask when
// visible, or white when nothing lies below (kept as it is when only changed tiles are drawn).
// False when a drawing step failed.
bool ComposeBelow(QVLayerStack& stack, gdi::DeviceContext& dc, const ScreenState& state,
                  TileChoice tiles);
// bmAfter through bmAfterMask, over white when nothing lies below it: the picture the
// stack's Composition gives.
bool ComposeAfter(QVLayerStack& stack, gdi::DeviceContext& dc, const ScreenState& state,
                  TileChoice tiles);

// The stack's visible area as the view composes it, without sub image, overlay, grid or hooks:
// at the layers' depth (an 8-bit picture carries the stack's palette), so that masks combine
// stored values. Nothing for an empty state or when a drawing step failed.
std::optional<gdi::Bitmap> ComposePicture(QVLayerStack& stack, const ScreenState& state);

struct GridStyle {
    double GapX = 1.0;
    double GapY = 1.0;
    std::int32_t Mark = 0; // every Mark-th line is a marked line (0: none)
    gdi::ColorRef Colour = 0;
    gdi::ColorRef MarkColour = 0;
};

// Grid lines over width x height canvas pixels whose top-left shows bitmap point (x, y): lines
// lie at bitmap coordinates that are multiples of the gap, marked lines at multiples of the
// gap times Mark. Nothing below 5 screen pixels of spacing. False only when a pen cannot be
// made.
bool PaintGridLines(gdi::DeviceContext& dc, int x, int y, int width, int height, int zoomIn,
                    int zoomOut, const GridStyle& grid);

} // namespace views
