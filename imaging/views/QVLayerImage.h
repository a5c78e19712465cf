#pragma once
// The layered image view: a QVImage whose bitmap is the current layer of a QVLayerStack (the
// layer model, its composition cache and the layer file, see QVLayerStack.h). It adds the
// screen and overview pictures and the settings of the layer painting.

#include "imaging/layers/FloodFill.h"
#include "imaging/layers/LayerScreen.h"
#include "imaging/layers/QVLayerStack.h"
#include "imaging/views/QVImage.h"

#include "imaging/storage/TQuordaBitmap.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace views::paint {
class RectTarget;
}

class QVLayerImage : public QVImage, public QVLayerStack {
    Q_OBJECT
    Q_PROPERTY(uint BorderColor MEMBER BorderColor WRITE SetBorderColor)

public:
    explicit QVLayerImage(QWidget* parent = nullptr);
    ~QVLayerImage() override;

    void SetBorderColor(gdi::ColorRef value);
    void setSubPaintType(int type) { SubPaintType = type; }
    void setSubPaintRatio(double x, double y) {
        SubPaintRatioX = x;
        SubPaintRatioY = y;
    }

    gdi::ColorRef BorderColor = 0;
    std::unique_ptr<TQuordaBitmap> bmScreen;
    std::unique_ptr<TQuordaBitmap> bmFullView;
    std::int32_t LastPaintX = 0;
    std::int32_t LastPaintY = 0;
    std::int32_t EditThreshold = 0;
    std::int32_t EditLevel = 0;
    std::function<void(QVLayerImage* sender, gdi::DeviceContext& dc, int x, int y)> OnPaintRange;
    int SubPaintType = 0;
    double SubPaintRatioX = 1.0;
    double SubPaintRatioY = 1.0;

protected:
    void PropertyChange() override { Invalidate(); }
    bool PositionChange() override { return true; }
    void CurrentChanged(bool notify) override;
    std::unique_ptr<TUnionBitmap>& BackGround() override { return bmBackGround; }
    TUnionBitmap* SelectionMask() override { return Mask.get(); }
    void Deactivated() override;
    // A re-created 8-bit view shows the new palette in the screen picture, the overview and
    // the sub image too, not the colours they were made with.
    void PaletteCreated() override { ChangeRGBColors(Palette); }

    // ---- Flood fill, palette changes and screen painting (LayerFill.cpp, PaletteChange.cpp) ----
public:
    // Fills the current layer (see FloodFill.h); the bottom layer's test gets null mask rows.
    void FloodFill(gdi::Point seed, const views::FillTest& test, const views::FillSet& set,
                   gdi::Rect& changed, const gdi::Rect* bounds = nullptr);
    // False when visited is null or cannot be allocated.
    bool FloodFillMask(gdi::Point seed, const views::FillTest& test, const views::FillSet& set,
                       gdi::Rect& changed, QVBitmap* visited, const gdi::Rect* bounds = nullptr);
    // The view's palette becomes palette, pushed into the current layer, the cache, the sub
    // image, the overview and the screen picture.
    void ChangeRGBColors(const PaletteArray& palette);
    // One entry (0 .. 255) of palette into the view's palette and every 8-bit picture.
    void ColorChange(int index, const PaletteArray& palette);
    // Reordered entries: the pixels are the caller's to remap.
    void RearrangeColors(const PaletteArray& palette);

    // Full or incremental repaint of the visible area (LayerPaint.cpp).
    void PaintTop();
    // Draws the grid with the view's settings and zoom over width x height pixels of dc,
    // whose top-left shows bitmap point (x, y). False only when a pen cannot be made.
    bool Paint_GridLine(gdi::DeviceContext& dc, int x, int y, int width, int height);
    // Re-allocates bmScreen at the size and the current depth; it then needs a full redraw.
    bool bmScreenResize(int width, int height);
    // Draws the sub image into dc, whose top-left shows bitmap point (x, y) and which covers
    // visibleWidth x visibleHeight bitmap pixels at the view's zoom (LayerSubPaint.cpp):
    // plain (type 0) or stretched by SubPaintRatioX/Y (type 1) at (SubLeft, SubTop), or with
    // SubClip the part of the sub bitmaps, which lie in the image's own coordinates, inside
    // SubLeft..SubRight x SubTop..SubBottom. False when a drawing step failed.
    bool SubPaint(gdi::DeviceContext& dc, int x, int y, int visibleWidth, int visibleHeight);

    // ---- Repaints of a rectangle and of rows being written (LayerRectPaint.cpp) ----
    // The rectangles are in bitmap coordinates, right and bottom exclusive. Each returns false
    // when the current image has not been created or a drawing step failed (the canvas then
    // keeps what it showed), true otherwise, also when nothing of the rectangle is visible.

    // Draws on an edited area: dc's top-left shows bitmap point (x, y).
    using EditProc = std::function<void(gdi::DeviceContext& dc, int x, int y)>;
    // Recomposes the rectangle's part of the view and copies it to the canvas; unless
    // noFullView is set or the sub image is shown, the overview follows.
    bool RectPaint(const gdi::Rect& rect, bool noFullView);
    // The same from bmScreen (the layers up to the current one are not recomposed) with the
    // layers above drawn over it; the overview is not updated. The flag is not used.
    bool RectScreenPaint(const gdi::Rect& rect, bool flag = false);
    // The rectangle enlarged by one pixel, with drawProc's drawing between the current layer
    // (and the sub image) and the layers above. While EditLevel < EditThreshold drawProc draws
    // at bitmap resolution and its picture is stretched to the screen.
    bool RectEditPaint(const gdi::Rect& rect, const EditProc& drawProc);
    // Lets drawProc draw over the picture now on the canvas, in one block transfer.
    void PaintImageEdit(const DCEvent& drawProc);
    // Brings the changed tiles of a tile row of the current image onto the screen.
    bool LineRePaint(int tileRow);
    // Called for each row an image is writing: when the row enters another tile row, the tile
    // row before is repainted. The remembered tile row is one for the whole program.
    void callBackPaint(int row);
    // Forgets the remembered tile row (the next callBackPaint repaints nothing).
    static void ForgetCallBackRow();
    int BitmapToCanvasX(int x);
    int BitmapToCanvasY(int y);
    int CanvasToBitmapX(int x);
    int CanvasToBitmapY(int y);
    // All four edges of a bitmap rectangle in canvas coordinates.
    gdi::Rect BitmapToCanvasRect(const gdi::Rect& rect);
    // CrossPos becomes the canvas position of the bitmap point.
    void SetCrossPos(gdi::Point point);

    // ---- The overview picture bmFullView (LayerOverview.cpp) ----
    // Allocates the overview at the image's size times numerator / denominator (8 bits with
    // palette, the view's when empty, for 8-bit images; else 24 bits) filled with colour (a
    // palette index for 8 bits). The old overview is freed first; false when the size comes
    // out empty or the allocation fails. FullViewUpdate(true) (or a paint with LayerChanged
    // set) then composes it; afterwards the repaints keep it up to date.
    bool InitbmFullView(int numerator, int denominator, gdi::ColorRef colour,
                        std::span<const gdi::RGBQuad> palette = {});
    // Composes the stack into the overview: every tile (all) or the tiles changed in the
    // current image. -1 on failure, 0 when nothing was drawn, 1 when something was (the
    // current layer's thumbnail is then refreshed too).
    int FullViewUpdate(bool all);
    // The update after a tile row of the current image was rewritten; the result as above.
    int FullViewLineUpdate(int row);
    // After a rectangle (bitmap coordinates) was repainted: brings the overview up to date and
    // raises OnPaintVector (-1, -1, overview size) and OnFullViewRectPaint (the rectangle in
    // overview coordinates) on a scratch copy of it.
    void FullViewUpdateRect(int x, int y, int width, int height);
    // Stretches dc's area (0, 0, sourceWidth, sourceHeight) into the overview at the bitmap
    // rectangle (x, y, width, height), then raises the events of FullViewUpdateRect. False
    // without an overview or when the transfer fails.
    bool FbmFullViewUdate(gdi::DeviceContext& dc, int x, int y, int width, int height,
                          int sourceWidth, int sourceHeight);
    // Brings the overview up to date and draws it into dc at (0, 0), at most width x height,
    // with OnPaintVector (-1, -1, overview size) raised on the picture first.
    void FullViewPaint(gdi::DeviceContext& dc, int width, int height);

    // ---- The crawling selection outline (LayerOutline.cpp) ----
    // Frames the current image's selection region on the canvas with the next frame pattern
    // (FrameRgnPhase advances by one, modulo 8), so that repeated calls make the outline
    // crawl. useRegionFrame: the imaging layer draws the frame; otherwise the region is
    // framed here with a pattern brush of bmFrameRgn. Nothing (false) without a region or
    // while the image is busy (see views::SelectionBusy). The region is the one of the
    // current image's Mask (made at first use): CurrentBitmap->EnsureMask().SetRegion(region, 1).
    bool OutlineBitmapRgn(bool useRegionFrame);
    // The same for a bitmap's own region, drawn into the bitmap itself (no scaling).
    bool WAOutlineBitmapRgn(TQuordaBitmap* bitmap, bool useRegionFrame);
    // The union bitmap's selection region (its Mask's), drawn into its own pixels.
    bool WAOutlineBitmapRgn(TUnionBitmap* bitmap, bool useRegionFrame);

    // The screen state of the last paint.
    views::ScreenState Screen;

protected:
    void Paint() override;
    // With CoordinationTransfer, the handlers and events get bitmap coordinates.
    void MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;
    void MouseMove(widgets::ShiftState shift, int x, int y) override;
    void MouseUp(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;

private:
    bool SubShown() const;
    // Sub image variants (LayerSubPaint.cpp).
    bool SubPaintPlaced(gdi::DeviceContext& dc, int x, int y, int visibleWidth, int visibleHeight);
    bool SubPaintClipped(gdi::DeviceContext& dc, int x, int y, int visibleWidth, int visibleHeight);
    // The full paint's screen state; nothing when nothing can be painted.
    std::optional<views::ScreenState> FullScreenState();
    // bmScreen holds the composition of state (position, zoom, size and stack unchanged).
    bool ScreenInStep(const views::ScreenState& state) const;
    // The rectangle's picture up to the current layer: from bmScreen when in step.
    bool RectBelow(views::paint::RectTarget& target, const views::RectScreenState& rect,
                   bool inStep);
    // The sub image over a rectangle's composition when it is shown.
    bool RectSubImage(views::paint::RectTarget& target);
    // The mask overlay and the hooks of a rectangle, its copy to the canvas and
    // OnLayerGridRectPaint.
    bool RectFinish(views::paint::RectTarget& target, const views::RectScreenState& rect);
    // The overview after a rectangle or row repaint.
    void OverviewAfterRect(int x, int y, int width, int height);
    void OverviewAfterLine(int tileRow);
    // PaintTop's off-screen picture, kept for the next paint.
    gdi::Bitmap paintPicture_;
    // A device context on paintPicture_, made the screen's size and depth.
    gdi::DeviceContext ScreenPictureDC(const views::ScreenState& s, int depth);
    // The overlays on the screen picture (mask, OnPaintRange, grid, OnPaintVector,
    // OnPaintDirectly), its copy to the canvas and OnPaint; false when a step failed.
    bool FinishScreenPicture(gdi::DeviceContext& pictureDC, const views::ScreenState& s);
    // Clears the changed marks of the current image's tiles in the bitmap rectangle.
    void ForgetChanges(const gdi::Rect& area);
    // The overview's composition with the given tiles; -1, 0 or 1 as FullViewUpdate.
    int ComposeOverview(gdi::DeviceContext& dc, bool all);
    // A scratch copy of the overview for the application's overlay events.
    void RaiseOverviewEvents(const gdi::Rect& rect);
    // The canvas position the last MouseMove passed on (one for the whole program).
    static inline std::optional<gdi::Point> lastMouseMove_;
    // bmScreen was composed without bmAfter (it went over the sub image instead).
    bool screenLacksAfter_ = false;
    // The zoom bmScreen was last composed at.
    int lastZoomIn_ = 0;
    int lastZoomOut_ = 0;
};
