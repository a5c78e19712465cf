#include "imaging/views/QVWeaveImage.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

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
    if (modulus <= 0) {
        return Narrow(value);
    }
    const std::int64_t rest = value % modulus;
    return static_cast<int>(rest < 0 ? rest + modulus : rest);
}

// Lowered to a multiple of step when step > 1.
int LowerTo(int value, int step) {
    return step > 1 ? value - value % step : value;
}

void FillArea(gdi::DeviceContext& dc, gdi::ColorRef colour, int left, int top, int right,
              int bottom) {
    if (left < right && top < bottom) {
        gdi::FillRect(dc, {left, top, right, bottom}, gdi::Brush::Solid(dc.ToRGB(colour)));
    }
}

// A bitmap's device context, given back when the holder ends.
class HeldDC {
public:
    explicit HeldDC(PelvarBitmap& bitmap) : bitmap_(bitmap), dc_(bitmap.GetDC()) {}
    ~HeldDC() { bitmap_.ReleaseDC(dc_); }
    HeldDC(const HeldDC&) = delete;
    HeldDC& operator=(const HeldDC&) = delete;
    gdi::DeviceContext* get() const { return dc_; }

private:
    PelvarBitmap& bitmap_;
    gdi::DeviceContext* dc_;
};

} // namespace

QVWeaveImage::QVWeaveImage(QWidget* parent)
    : QVImage(parent), picture_(std::make_unique<TQuordaBitmap>()) {
    Bitmap = picture_.get();
    picture_->OnChange = [this](PelvarBitmap*) { PropertyChange(); };
}

QVWeaveImage::~QVWeaveImage() {
    picture_->OnChange = nullptr;
    Bitmap = nullptr;
}

bool QVWeaveImage::Create(int width, int height) {
    picture_->SetFlipped(true);
    return picture_->Create(width, height, 16, {});
}

std::optional<QVWeaveImage::Zoom> QVWeaveImage::CurrentZoom() {
    const int in = GetZoomIn();
    const int out = GetZoomOut();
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
    const int zi = zoom->in;
    const int zo = zoom->out;
    const int H = picture_->Height;
    const int controlHeight = height();
    const int V = Scale(controlHeight, zo, zi);
    const int oldOffset = CanvasOffsetY;
    const int oldTop = TopRow;
    const int fullOffset = zi < 2 ? 0 : Narrow(std::int64_t{controlHeight} - Scale(V, zi, zo));
    if (Repeat && H < V) {
        CanvasOffsetY = zi < 2 ? 0 : controlHeight % zi;
        // The rows shown below the offset end with the bitmap's bottom row.
        const int rows = Scale(controlHeight - CanvasOffsetY, zo, zi);
        RepeatPhase = (H - rows % H) % H;
        RepeatFill = V - H;
        TopRow = 0;
    } else if (Repeat) {
        CanvasOffsetY = fullOffset;
        RepeatPhase = 0;
        RepeatFill = 0;
        TopRow = Narrow(std::int64_t{H} - PositionY - V);
    } else if (H < V) {
        TopRow = 0;
        CanvasOffsetY = Narrow(std::int64_t{controlHeight} - Scale(H, zi, zo));
    } else {
        CanvasOffsetY = fullOffset;
        TopRow = Narrow(std::int64_t{H} - PositionY - V);
    }
    return CanvasOffsetY != oldOffset || TopRow != oldTop;
}

void QVWeaveImage::PropertyChange() {
    if (PositionChange() && OnPositionChange) {
        OnPositionChange(this);
    }
    Invalidate();
}

void QVWeaveImage::SetBorderColor(gdi::ColorRef value) {
    if (value != BorderColor) {
        BorderColor = value;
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
    if (!Allocated() || width() <= 0 || height() <= 0) {
        return;
    }
    if (MaskEnabled && (!Mask || Mask->LevelCount == 0)) {
        return;
    }
    PaintPicture(Repeat, MaskEnabled);
}

void QVWeaveImage::PaintPicture(bool repeat, bool mask) {
    if (ParentImage != nullptr) {
        Grid = ParentImage->Grid;
    }
    gdi::DeviceContext& canvas = Canvas().Handle();
    const int controlWidth = width();
    const int controlHeight = height();
    const auto zoom = CurrentZoom();
    if (!zoom) {
        FillArea(canvas, Color(), 0, 0, controlWidth, controlHeight);
        return;
    }
    // Offsets follow the control's present size.
    PositionChange();
    const int zi = zoom->in;
    const int zo = zoom->out;
    const int W = picture_->Width;
    const int H = picture_->Height;
    const int V = Scale(controlHeight, zo, zi);
    const int viewWidth = LowerTo(Scale(controlWidth, zo, zi), zo);
    const int viewHeight = LowerTo(V, zo);
    const bool tiledRows = repeat && H < viewHeight;
    // The source origin stays inside the bitmap whatever the position fields hold.
    const int left = std::clamp(PositionX, 0, W - 1);
    const int top = tiledRows ? 0 : std::clamp(TopRow, 0, H - 1);
    const int w = LowerTo(std::min(W - left, repeat ? viewWidth : Scale(controlWidth, zo, zi)), zo);
    const int h = LowerTo(std::min(H - top, repeat ? viewHeight : V), zo);
    const int sw = Scale(w, zi, zo);
    const int sh = Scale(h, zi, zo);
    // The area the picture covers on the canvas; the rest shows Color.
    const int coveredWidth = repeat ? Scale(viewWidth, zi, zo) : sw;
    const int coveredHeight = repeat ? Scale(viewHeight, zi, zo) : sh;
    FillArea(canvas, Color(), std::max(coveredWidth, 0), 0, controlWidth, controlHeight);
    FillArea(canvas, Color(), 0, 0, controlWidth, CanvasOffsetY);
    FillArea(canvas, Color(), 0, std::max(CanvasOffsetY + coveredHeight, 0), controlWidth,
             controlHeight);
    if (sw <= 0 || sh <= 0) {
        return;
    }
    gdi::Bitmap picture(sw, sh, 24);
    gdi::DeviceContext dc(picture);
    {
        const HeldDC source(*picture_);
        if (source.get() == nullptr) {
            return;
        }
        dc.SetStretchBltMode(gdi::COLORONCOLOR);
        if (!gdi::StretchBlt(dc, 0, 0, sw, sh, source.get(), left, top, w, h, gdi::SRCCOPY)) {
            return;
        }
    }
    if (mask && !Mask->StretchToDC(dc, 0, gdi::SRCINVERT, h, w, top, left, sh, sw, 0)) {
        return;
    }
    if (Grid && !PaintGrid(dc, *zoom, sw, sh, h)) {
        return;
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
    if (repeat) {
        RepeatBitBlt(canvas, 0, CanvasOffsetY, coveredWidth, coveredHeight, dc, sw, sh, 0,
                     Scale(RepeatPhase, zi, zo));
    } else {
        gdi::BitBlt(canvas, 0, CanvasOffsetY, sw, sh, &dc, 0, 0, gdi::SRCCOPY);
    }
    if (OnPaint) {
        OnPaint(this);
    }
}

bool QVWeaveImage::PaintGrid(gdi::DeviceContext& dc, Zoom zoom, int sw, int sh, int h) {
    const int zi = zoom.in;
    const int zo = zoom.out;
    double x0 = 0;
    double rowsBelow = 0;
    if (ParentImage != nullptr) {
        QVImage& parent = *ParentImage;
        GridColor = parent.GridColor;
        GridGapX = parent.GridGapX;
        GridGapY = parent.GridGapY;
        GridMark = parent.GridMark;
        GridMarkColor = parent.GridMarkColor;
        const std::int64_t parentHeight = parent.Bitmap != nullptr ? parent.Bitmap->Height : 0;
        x0 = static_cast<double>(Scale(x() - parent.x(), zo, zi)) + parent.PositionX;
        const std::int64_t topRow = parentHeight + Scale(y() - parent.y(), zo, zi) -
                                    parent.PositionY - Scale(parent.height(), zo, zi) -
                                    (y() < parent.y() ? 1 : 0);
        rowsBelow = static_cast<double>(parentHeight - h - topRow);
    } else {
        x0 = std::clamp(PositionX, 0, std::max(picture_->Width - 1, 0));
        rowsBelow = static_cast<double>(std::int64_t{picture_->Height} - h -
                                        std::clamp(TopRow, 0, picture_->Height));
    }
    const double gapX = GridGapX;
    const double gapY = GridGapY;
    // Also refuses gaps of zero, below zero or not a number.
    if (!(gapX > 0) || !(gapY > 0) || !(zi * gapX / zo >= 5) || !(zi * gapY / zo >= 5)) {
        return true;
    }
    const auto lines = [&](double gx, double gy, gdi::ColorRef colour) {
        const gdi::Pen previous = dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, colour});
        const gdi::DrawMode mode = dc.SetROP2(gdi::DrawMode::CopyPen);
        const double sx = zi * gx / zo;
        const double sy = zi * gy / zo;
        // Lines lie at bitmap coordinates that are multiples of the gap.
        const double restX = x0 - gx * std::floor(x0 / gx);
        for (double s = restX > 0 ? (gx - restX) * zi / zo : 0; s < sw; s += sx) {
            gdi::MoveToEx(dc, static_cast<int>(s), 0);
            gdi::LineTo(dc, static_cast<int>(s), sh);
        }
        // Rows are counted from the bottom row of the picture up.
        const double restY = rowsBelow - gy * std::floor(rowsBelow / gy);
        for (double s = restY > 0 ? (gy - restY) * zi / zo : 0; s < sh; s += sy) {
            const int row = sh - 1 - static_cast<int>(s);
            gdi::MoveToEx(dc, 0, row);
            gdi::LineTo(dc, sw, row);
        }
        dc.SetROP2(mode);
        dc.SelectPen(previous);
    };
    lines(gapX, gapY, GridColor);
    if (GridMark > 0) {
        lines(gapX * GridMark, gapY * GridMark, GridMarkColor);
    }
    return true;
}

bool QVWeaveImage::RepeatBitBlt(gdi::DeviceContext& dc, int x, int y, int width, int height,
                                const gdi::DeviceContext& source, int sourceWidth, int sourceHeight,
                                int sourceX, int sourceY) {
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return false;
    }
    // Only the part inside the target is composed.
    const gdi::Rect bounds = dc.Bounds();
    const int right =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + width, bounds.right));
    const int bottom =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{y} + height, bounds.bottom));
    if (right <= std::max(x, 0) || bottom <= std::max(y, 0)) {
        return false;
    }
    width = right - x;
    height = bottom - y;
    gdi::Bitmap tiled(width, height, 24);
    gdi::DeviceContext tiledDC(tiled);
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

int QVWeaveImage::BitmapToCanvasX(int x) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    return Narrow((std::int64_t{x} - PositionX) * zoom.in / zoom.out);
}

int QVWeaveImage::BitmapToCanvasY(int y) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    const std::int64_t rows = std::int64_t{y} + (Repeat ? RepeatFill : 0) - TopRow;
    return Narrow(rows * zoom.in / zoom.out + CanvasOffsetY);
}

int QVWeaveImage::CanvasToBitmapX(int x) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    const std::int64_t b = std::int64_t{x} * zoom.out / zoom.in + PositionX;
    return Repeat ? Wrap(b, picture_->Width) : Narrow(b);
}

int QVWeaveImage::CanvasToBitmapY(int y) {
    const Zoom zoom = CurrentZoom().value_or(Zoom{1, 1});
    if (!Repeat) {
        return Narrow((std::int64_t{y} - CanvasOffsetY) * zoom.out / zoom.in + TopRow);
    }
    const std::int64_t canvasRows =
        std::int64_t{y} - CanvasOffsetY - std::int64_t{RepeatPhase} * zoom.in / zoom.out;
    return Wrap(canvasRows * zoom.out / zoom.in + TopRow, picture_->Height);
}

void QVWeaveImage::SetCrossPos(gdi::Point point) {
    CrossPos = {BitmapToCanvasX(point.x), BitmapToCanvasY(point.y)};
}

gdi::Point QVWeaveImage::MouseToBitmap(int x, int y) {
    const auto zoom = CurrentZoom();
    if (!CoordinationTransfer || !Allocated() || !zoom) {
        return {x, y};
    }
    const std::int64_t bx = std::int64_t{x} * zoom->out / zoom->in + PositionX;
    const std::int64_t by = (std::int64_t{y} - CanvasOffsetY) * zoom->out / zoom->in + TopRow;
    if (Repeat) {
        return {Wrap(bx, picture_->Width), Wrap(by + RepeatPhase, picture_->Height)};
    }
    return {Narrow(bx), Narrow(by)};
}

void QVWeaveImage::MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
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
    dc.SetStretchBltMode(mode);
}
