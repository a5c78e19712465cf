#pragma once
// The pattern repeat view: one 16-bit paged bitmap anchored at the bottom-left corner of the
// control, shown plainly or tiled as a repeating pattern (Repeat), as it will be woven.
// Vertical positions count from the bottom row of the bitmap: PositionY 0 shows the bottom of
// the bitmap at the bottom of the control. The grid's rows are counted from the bottom too,
// and follow a ParentImage's geometry so that the grids of both views line up.
//
// TopRow is the bitmap row drawn at the top of the picture. In repeat mode with a bitmap lower
// than the view, the tiling starts at pattern row RepeatPhase so that the bitmap's bottom row
// lands on the control's bottom row, and RepeatFill is the visible rows minus the bitmap's
// height.

#include "imaging/layers/WeaveLayout.h"
#include "imaging/views/QVImage.h"

#include "imaging/storage/TQuordaBitmap.h"

#include <memory>

class QVWeaveImage : public QVImage {
    Q_OBJECT
    Q_PROPERTY(uint BorderColor MEMBER BorderColor WRITE SetBorderColor)
    Q_PROPERTY(bool Repeat MEMBER Repeat WRITE SetRepeat)

public:
    explicit QVWeaveImage(QWidget* parent = nullptr);
    ~QVWeaveImage() override;

    // Allocates the bitmap (rows stored bottom-up, 16 bits per pixel); false when it cannot.
    bool Create(int width, int height);
    TQuordaBitmap& Picture() { return *picture_; }

    void SetBorderColor(gdi::ColorRef value);
    void SetRepeat(bool value);
    void SetCrossPos(gdi::Point point);

    int BitmapToCanvasX(int x);
    int BitmapToCanvasY(int y);
    int CanvasToBitmapX(int x);
    int CanvasToBitmapY(int y);

    // Frames the bitmap's selection region on the canvas where the picture shows it, with the
    // next frame pattern (FrameRgnPhase advances by one, modulo 8), so that repeated calls
    // make the outline crawl. Nothing (false) without a region or while the bitmap is busy.
    bool OutlineBitmapRgn();

    // Draws the whole bitmap into dc reduced by numerator / denominator (at (0, 0)).
    void FullViewPaint(gdi::DeviceContext& dc, int numerator, int denominator);

    // Tiles the source's sourceWidth x sourceHeight picture over width x height of dc at
    // (x, y), starting at source point (sourceX, sourceY) (taken modulo the source size).
    // False when there is nothing to tile or nothing to draw on.
    static bool RepeatBitBlt(gdi::DeviceContext& dc, int x, int y, int width, int height,
                             const gdi::DeviceContext& source, int sourceWidth, int sourceHeight,
                             int sourceX, int sourceY);

    // Recomputes CanvasOffsetY, TopRow, RepeatPhase and RepeatFill; true when the offset or
    // the top row changed.
    bool PositionChange() override;

    gdi::ColorRef BorderColor = 0;
    std::int32_t TopRow = 0;
    std::int32_t RepeatPhase = 0;
    std::int32_t RepeatFill = 0;
    bool Repeat = false;

protected:
    void Paint() override;
    void PropertyChange() override;
    void MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;
    void MouseMove(widgets::ShiftState shift, int x, int y) override;
    void MouseUp(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;

private:
    struct Zoom {
        int in;
        int out;
    };
    // The zoom in force (a parent's when there is one), or nothing when it is not positive.
    std::optional<Zoom> CurrentZoom();
    bool Allocated() const { return picture_->Allocated(); }
    void PaintPicture(bool repeat, bool mask);
    // The grid on the picture, lined up with a parent view's grid when there is one.
    void PaintGrid(gdi::DeviceContext& dc, Zoom zoom, const views::WeaveLayout& layout);
    // Mouse position in bitmap coordinates (wrapped around the pattern in repeat mode).
    gdi::Point MouseToBitmap(int x, int y);

    std::unique_ptr<TQuordaBitmap> picture_;
};
