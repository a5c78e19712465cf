/*
 * Shows one 16-bit bitmap as a weave view, plain or tiled as a repeating pattern, and maps points
 * between the control's canvas and the bitmap. PositionChange asks PlaceWeave for the vertical
 * placement and stores it in CanvasOffsetY, TopRow, RepeatPhase and RepeatFill. Painting, the
 * coordinate conversions and the selection outline all read those four fields. PaintPicture
 * recomputes them first, so they follow the control's present size. It then draws the zoomed
 * source rectangle, mask, grid and overlays into an offscreen bitmap, and copies that to the
 * canvas once or tiles it. Zoom means canvas = bitmap x in / out.
 */
#include "imaging/views/QVWeaveImage.h"

#include "imaging/layers/WeaveLayout.h"
#include "imaging/views/LayerPaint_p.h"
#include "imaging/views/SelectionOutline.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <limits>

using views::paint::FillArea;
using views::paint::HeldDC;

namespace {

// Clamps to the int range instead of wrapping, so 3,000,000,000 becomes 2,147,483,647.
int Narrow(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// value x numerator / denominator, truncated, without overflow.
int Scale(std::int64_t value, int numerator, int denominator) {
    // The product is taken in 64 bits and C++ division truncates toward zero, so Scale(-7, 1, 2)
    // is -3, not -4.
    return Narrow(value * numerator / denominator);
}

// The remainder in 0 .. modulus - 1, also for negative values.
int Wrap(std::int64_t value, int modulus) {
    // A zero or negative modulus, as for an unallocated bitmap, leaves the value unwrapped, only
    // clamped.
    if (modulus <= 0) {
        return Narrow(value);
    }
    // The C++ remainder keeps the dividend's sign, so Wrap(-3, 10) has rest -3 and returns 7.
    const std::int64_t rest = value % modulus;
    return static_cast<int>(rest < 0 ? rest + modulus : rest);
}

} // namespace

QVWeaveImage::QVWeaveImage(QWidget* parent)
    : QVImage(parent), picture_(std::make_unique<TQuordaBitmap>()) {
    // The base class's Bitmap pointer aliases picture_. The destructor clears it before picture_
    // is destroyed.
    Bitmap = picture_.get();
    // Every change to the bitmap reaches PropertyChange, which re-places the picture and
    // invalidates the control.
    picture_->OnChange = [this](PelvarBitmap*) { PropertyChange(); };
}

QVWeaveImage::~QVWeaveImage() {
    // Detached first, so a change raised while picture_ is torn down no longer calls back into
    // this view.
    picture_->OnChange = nullptr;
    Bitmap = nullptr;
}

bool QVWeaveImage::Create(int width, int height) {
    // Set before Create so the rows are laid out bottom-up. The picture is created at 16 bits with
    // an empty palette.
    picture_->SetFlipped(true);
    return picture_->Create(width, height, 16, {});
}

std::optional<QVWeaveImage::Zoom> QVWeaveImage::CurrentZoom() {
    const int in = GetZoomIn();
    const int out = GetZoomOut();
    // A zoom factor below 1 would divide by zero or mirror the picture. Callers then skip drawing
    // or fall back to 1:1.
    if (in < 1 || out < 1) {
        return std::nullopt;
    }
    return Zoom{in, out};
}

bool QVWeaveImage::PositionChange() {
    const auto zoom = CurrentZoom();
    if (!Allocated() || !zoom) {
        return false;
    }
    // The previous placement goes to PlaceWeave and is also kept for the comparison below.
    const views::WeavePosition previous{CanvasOffsetY, TopRow, RepeatPhase, RepeatFill};
    const auto placed = views::PlaceWeave(height(), picture_->Height, PositionY, zoom->in,
                                          zoom->out, Repeat, previous);
    if (!placed) {
        return false;
    }
    CanvasOffsetY = placed->CanvasOffsetY;
    TopRow = placed->TopRow;
    RepeatPhase = placed->RepeatPhase;
    RepeatFill = placed->RepeatFill;
    // A change of RepeatPhase or RepeatFill alone still returns false.
    return CanvasOffsetY != previous.CanvasOffsetY || TopRow != previous.TopRow;
}

void QVWeaveImage::PropertyChange() {
    // OnPositionChange fires only when the placement moved. The control is invalidated on every
    // property change.
    if (PositionChange() && OnPositionChange) {
        OnPositionChange(this);
    }
    Invalidate();
}

void QVWeaveImage::SetBorderColor(gdi::ColorRef value) {
    if (value != BorderColor) {
        BorderColor = value;
        // Repaints only on a real change, so setting the same colour again costs nothing.
        Paint();
        Invalidate();
    }
}

void QVWeaveImage::SetRepeat(bool value) {
    if (value != Repeat) {
        Repeat = value;
        Paint();
        Invalidate();
    }
}

void QVWeaveImage::Paint() {
    // When PaintDesignRect returns true, nothing else is painted.
    if (PaintDesignRect()) {
        return;
    }
    if (!Allocated() || width() <= 0 || height() <= 0) {
        return;
    }
    // With the mask enabled but holding no levels, painting stops and the canvas keeps its last
    // picture. This also guarantees that Mask is usable when PaintPicture gets mask true.
    if (MaskEnabled && (!Mask || Mask->LevelCount == 0)) {
        return;
    }
    PaintPicture(Repeat, MaskEnabled);
}

void QVWeaveImage::PaintPicture(bool repeat, bool mask) {
    // The grid switch is copied from the parent view when there is one.
    ResolveParentImage();
    if (ParentImage != nullptr) {
        Grid = ParentImage->Grid;
    }
    gdi::DeviceContext& canvas = Canvas().Handle();
    const int controlWidth = width();
    const int controlHeight = height();
    const auto zoom = CurrentZoom();
    if (!zoom) {
        // Without a usable zoom the whole control is filled with the background colour.
        FillArea(canvas, Color(), 0, 0, controlWidth, controlHeight);
        return;
    }
    // Offsets follow the control's present size.
    PositionChange();
    const int zi = zoom->in;
    const int zo = zoom->out;
    const views::WeavePosition position{CanvasOffsetY, TopRow, RepeatPhase, RepeatFill};
    // The layout gives the source rectangle in the bitmap (Left, Top, Width, Height) and its size
    // on screen (ScreenWidth, ScreenHeight).
    const views::WeaveLayout layout =
        views::LayOutWeave(controlWidth, controlHeight, picture_->Width, picture_->Height,
                           PositionX, position, zi, zo, repeat);
    // The background is filled before the emptiness test, so an empty layout still clears the
    // control.
    views::FillWeaveBackground(canvas, controlWidth, controlHeight, layout, position, Color());
    if (layout.Empty()) {
        return;
    }
    const int sw = layout.ScreenWidth;
    const int sh = layout.ScreenHeight;
    // Grid, mask and overlays are drawn into this 24-bit offscreen picture. In repeat mode they
    // are therefore tiled together with the pattern.
    gdi::Bitmap picture(sw, sh, 24);
    gdi::DeviceContext dc(picture);
    {
        // Scoped so that the bitmap's device context is released before the mask and the callbacks
        // run.
        const HeldDC source(*picture_);
        if (source.get() == nullptr) {
            return;
        }
        // COLORONCOLOR copies whole source pixels without blending, so zoomed-in pattern cells
        // stay sharp.
        dc.SetStretchBltMode(gdi::COLORONCOLOR);
        if (!gdi::StretchBlt(dc, 0, 0, sw, sh, source.get(), layout.Left, layout.Top, layout.Width,
                             layout.Height, gdi::SRCCOPY)) {
            return;
        }
    }
    // The mask is XORed over the same source rectangle. Its arguments come as height, width, top,
    // left, then the screen height and width.
    if (mask && !Mask->StretchToDC(dc, 0, gdi::SRCINVERT, layout.Height, layout.Width, layout.Top,
                                   layout.Left, sh, sw, 0)) {
        return;
    }
    if (Grid) {
        PaintGrid(dc, *zoom, layout);
    }
    if (CrossLineActive && CrossLine && OnPaintCrossLine) {
        OnPaintCrossLine(this, dc);
    }
    if (OnPaintLocate) {
        OnPaintLocate(this, dc);
    }
    if (OnPaintZoom) {
        OnPaintZoom(this, dc);
    }
    // The tile's vertical start is RepeatPhase turned into screen rows. For example, phase 5 at
    // zoom 2/1 starts at row 10.
    if (repeat) {
        views::RepeatTiles(canvas, 0, CanvasOffsetY, layout.CoveredWidth, layout.CoveredHeight, dc,
                           sw, sh, 0, Scale(RepeatPhase, zi, zo));
    } else {
        // Without repeat, one copy is placed at CanvasOffsetY.
        gdi::BitBlt(canvas, 0, CanvasOffsetY, sw, sh, &dc, 0, 0, gdi::SRCCOPY);
    }
    if (OnPaint) {
        OnPaint(this);
    }
}

void QVWeaveImage::PaintGrid(gdi::DeviceContext& dc, Zoom zoom, const views::WeaveLayout& layout) {
    const int zi = zoom.in;
    const int zo = zoom.out;
    // Without a parent, grid columns start at the first shown column. rowsBelow counts the bitmap
    // rows under the shown area, for example height 100, layout height 40 and top 50 give 10, so
    // grid rows count from the bottom.
    double x0 = layout.Left;
    double rowsBelow =
        static_cast<double>(std::int64_t{picture_->Height} - layout.Height - layout.Top);
    if (ParentImage != nullptr) {
        // The parent's settings, and the phase of the parent's grid so that both line up.
        QVImage& parent = *ParentImage;
        GridColor = parent.GridColor;
        GridGapX = parent.GridGapX;
        GridGapY = parent.GridGapY;
        GridMark = parent.GridMark;
        GridMarkColor = parent.GridMarkColor;
        const std::int64_t parentHeight = parent.Bitmap != nullptr ? parent.Bitmap->Height : 0;
        // The horizontal distance between the two controls, in parent bitmap columns, plus the
        // parent's scroll position, gives the parent column under this view's left edge.
        x0 = static_cast<double>(Scale(x() - parent.x(), zo, zi)) + parent.PositionX;
        // This is the parent's row at this view's top: the vertical distance between the controls
        // in bitmap rows, less the parent's scroll and visible height, counted from the parent's
        // bottom. One row less is taken when this view sits above the parent.
        const std::int64_t topRow = parentHeight + Scale(y() - parent.y(), zo, zi) -
                                    parent.PositionY - Scale(parent.height(), zo, zi) -
                                    (y() < parent.y() ? 1 : 0);
        rowsBelow = static_cast<double>(parentHeight - layout.Height - topRow);
    }
    views::PaintWeaveGrid(dc, layout.ScreenWidth, layout.ScreenHeight, x0, rowsBelow, zi, zo,
                          {GridGapX, GridGapY, GridMark, GridColor, GridMarkColor});
}

bool QVWeaveImage::RepeatBitBlt(gdi::DeviceContext& dc, int x, int y, int width, int height,
                                const gdi::DeviceContext& source, int sourceWidth, int sourceHeight,
                                int sourceX, int sourceY) {
    // Static pass-through to RepeatTiles. It needs no view state.
    return views::RepeatTiles(dc, x, y, width, height, source, sourceWidth, sourceHeight, sourceX,
                              sourceY);
}

int QVWeaveImage::BitmapToCanvasX(int x) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    // Canvas x = (x - PositionX) x in / out. For example, x 30, PositionX 10 and zoom 3/2 give 30.
    return Narrow((std::int64_t{x} - PositionX) * zoom.in / zoom.out);
}

int QVWeaveImage::BitmapToCanvasY(int y) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    // In repeat mode the RepeatFill rows added above the pattern shift every row down by that
    // much.
    const std::int64_t rows = std::int64_t{y} + (Repeat ? RepeatFill : 0) - TopRow;
    return Narrow(rows * zoom.in / zoom.out + CanvasOffsetY);
}

int QVWeaveImage::CanvasToBitmapX(int x) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    // The inverse of BitmapToCanvasX. In repeat mode any canvas column folds back into 0 .. Width
    // - 1.
    const std::int64_t b = std::int64_t{x} * zoom.out / zoom.in + PositionX;
    return Repeat ? Wrap(b, picture_->Width) : Narrow(b);
}

int QVWeaveImage::CanvasToBitmapY(int y) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    if (!Repeat) {
        return Narrow((std::int64_t{y} - CanvasOffsetY) * zoom.out / zoom.in + TopRow);
    }
    // The phase is removed in canvas rows before the result is converted back and folded into 0 ..
    // Height - 1.
    const std::int64_t canvasRows =
        std::int64_t{y} - CanvasOffsetY - std::int64_t{RepeatPhase} * zoom.in / zoom.out;
    return Wrap(canvasRows * zoom.out / zoom.in + TopRow, picture_->Height);
}

void QVWeaveImage::SetCrossPos(gdi::Point point) {
    // The cross position is kept in canvas coordinates.
    CrossPos = {BitmapToCanvasX(point.x), BitmapToCanvasY(point.y)};
}

gdi::Point QVWeaveImage::MouseToBitmap(int x, int y) {
    const auto zoom = CurrentZoom();
    // With CoordinationTransfer off, or no bitmap or zoom, the handlers get raw control
    // coordinates.
    if (!CoordinationTransfer || !Allocated() || !zoom) {
        return {x, y};
    }
    const std::int64_t bx = std::int64_t{x} * zoom->out / zoom->in + PositionX;
    const std::int64_t by = (std::int64_t{y} - CanvasOffsetY) * zoom->out / zoom->in + TopRow;
    if (Repeat) {
        // In repeat mode the phase is added in bitmap rows and both axes fold into the pattern, so
        // every click lands on a real pixel.
        return {Wrap(bx, picture_->Width), Wrap(by + RepeatPhase, picture_->Height)};
    }
    return {Narrow(bx), Narrow(by)};
}

void QVWeaveImage::MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    // Each mouse handler converts to bitmap coordinates before the base class sees the event.
    const gdi::Point p = MouseToBitmap(x, y);
    QVImage::MouseDown(button, shift, p.x, p.y);
}

void QVWeaveImage::MouseMove(widgets::ShiftState shift, int x, int y) {
    const gdi::Point p = MouseToBitmap(x, y);
    QVImage::MouseMove(shift, p.x, p.y);
}

void QVWeaveImage::MouseUp(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    const gdi::Point p = MouseToBitmap(x, y);
    QVImage::MouseUp(button, shift, p.x, p.y);
}

bool QVWeaveImage::OutlineBitmapRgn() {
    // A missing region or a busy bitmap returns before the phase moves, so the crawl pauses rather
    // than skips.
    if (!Allocated() || !imagelib::HasRegion(picture_->Handle) || views::SelectionBusy(*picture_)) {
        return false;
    }
    // The zoom in force (a parent's is copied first).
    const auto zoom = CurrentZoom();
    if (!zoom) {
        return false;
    }
    // The phase advances before drawing, even when the framing then fails.
    FrameRgnPhase = views::NextFramePhase(FrameRgnPhase);
    const int zi = zoom->in;
    const int zo = zoom->out;
    // Bitmap rows to canvas rows: below the offset strip, or from the row the tiling of the
    // pattern starts at in repeat mode.
    const std::int64_t offsetY =
        Repeat ? (std::int64_t{RepeatFill} - TopRow) * zi / zo + 1
               : CanvasOffsetY - (std::int64_t{TopRow} - 1) * zi / zo - (zi >= 2 ? zi : 0);
    // Horizontal shift is -PositionX in screen pixels. Both axes scale by zi / zo.
    const imagelib::RegionTransform transform{
        0, zi, zo, zi, zo, Scale(-std::int64_t{PositionX}, zi, zo), Narrow(offsetY)};
    const bool drawn = views::FrameSelection(Canvas().Handle(), picture_->Handle, transform,
                                             FrameRgnPhase, true, nullptr);
    if (drawn) {
        // Shows the canvas as it is now; a repaint would wipe the outline.
        update();
    }
    return drawn;
}

void QVWeaveImage::FullViewPaint(gdi::DeviceContext& dc, int numerator, int denominator) {
    if (!Allocated() || numerator < 1 || denominator < 1) {
        return;
    }
    // Source sizes chosen so that the scale is exact in integers.
    const int width = Scale(picture_->Width, numerator, denominator);
    const int height = Scale(picture_->Height, numerator, denominator);
    if (width < 1 || height < 1) {
        return;
    }
    const int sourceWidth = Scale(width, denominator, numerator);
    const int sourceHeight = Scale(height, denominator, numerator);
    const HeldDC source(*picture_);
    if (source.get() == nullptr) {
        return;
    }
    const gdi::StretchMode mode = dc.SetStretchBltMode(gdi::COLORONCOLOR);
    gdi::StretchBlt(dc, 0, 0, width, height, source.get(), 0, 0, sourceWidth, sourceHeight,
                    gdi::SRCCOPY);
    // Restores the caller's stretch mode on dc.
    dc.SetStretchBltMode(mode);
}
