#pragma once
// The layered image view: a QVImage whose bitmap is the current layer of a QVLayerStack (the
// layer model, its composition cache and the layer file, see QVLayerStack.h). It adds the
// screen and overview pictures and the settings of the layer painting.

#include "imaging/views/FloodFill.h"
#include "imaging/views/QVImage.h"
#include "imaging/views/QVLayerStack.h"

#include "imaging/storage/TQuordaBitmap.h"

#include <functional>
#include <memory>

class QVLayerImage : public QVImage, public QVLayerStack {
    Q_OBJECT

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
};
