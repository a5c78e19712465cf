#pragma once
// The layered image view: a QVImage whose bitmap is the current layer of a QVLayerStack (the
// layer model, its composition cache and the layer file, see QVLayerStack.h). It adds the
// screen and overview pictures and the settings of the layer painting.

#include "imaging/views/FloodFill.h"
#include "imaging/views/LayerScreen.h"
#include "imaging/views/QVImage.h"
#include "imaging/views/QVLayerStack.h"

#include "imaging/storage/TQuordaBitmap.h"

#include <functional>
#include <memory>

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
    // Re-allocates bmScreen at the size and the current depth; it then needs a full redraw.
    bool bmScreenResize(int width, int height);
    // Draws the plain sub image into dc, whose top-left shows bitmap point (x, y).
    bool SubPaint(gdi::DeviceContext& dc, int x, int y, int visibleWidth, int visibleHeight);
    int BitmapToCanvasX(int x);
    int BitmapToCanvasY(int y);
    int CanvasToBitmapX(int x);
    int CanvasToBitmapY(int y);

    // The screen state of the last paint.
    views::ScreenState Screen;

protected:
    void Paint() override;

private:
    // Clears the changed marks of the current image's tiles now on screen.
    void ForgetShownChanges();
    // bmScreen was composed without bmAfter (it went over the sub image instead).
    bool screenLacksAfter_ = false;
    // The zoom bmScreen was last composed at.
    int lastZoomIn_ = 0;
    int lastZoomOut_ = 0;
};
