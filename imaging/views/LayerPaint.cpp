// The layered view on screen: the composed layers at screen resolution in bmScreen, the sub
// image, the mask overlay, the grid and the application's hooks, copied to the canvas in one
// block transfer.

#include "imaging/views/QVLayerImage.h"

#include "imaging/views/LayerPaint_p.h"

#include "platform/gdi/Raster.h"

#include <algorithm>

using views::paint::FillArea;
using views::paint::HeldDC;
using views::paint::Scale;

void QVLayerImage::Paint() {
    if (PaintDesignRect()) {
        return;
    }
    if (width() <= 0 || height() <= 0) {
        return;
    }
    // A view that is not active shows the picture it had (the frozen screen).
    if (!Active && LayerCount() > 1) {
        if (bmScreen->Allocated()) {
            const HeldDC screen(*bmScreen);
            if (screen.get() != nullptr) {
                gdi::BitBlt(Canvas().Handle(), 0, 0, bmScreen->Width, bmScreen->Height,
                            screen.get(), 0, 0, gdi::SRCCOPY);
            }
        }
        return;
    }
    if (CurrentBitmap != nullptr && CurrentBitmap->LevelCount > 0) {
        PaintTop();
    }
}

bool QVLayerImage::bmScreenResize(int width, int height) {
    const bool indexed = CurrentDepth() == 8;
    bmScreen->Free();
    const bool made = bmScreen->Create(width, height, indexed ? 8 : 24,
                                       indexed ? std::span<const gdi::RGBQuad>(Palette)
                                               : std::span<const gdi::RGBQuad>{});
    bmScreen->NeedsRedraw = true;
    return made;
}

void QVLayerImage::ForgetChanges(const gdi::Rect& area) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || area.IsEmpty()) {
        return;
    }
    // A tile counts as changed while its smallest level is marked so; bring the tiles' levels
    // up to date first, or their older changes would come back on the next paint.
    TUnionBitmap& current = *CurrentBitmap;
    for (const TilePlace place : current.TilesOf(area)) {
        current.RefreshLevels(place.Tile, current.LevelCount - 1);
    }
    current.ClearOverviewChanges(area.left, area.top, area.Height() - 1, area.Width() - 1);
}

void QVLayerImage::PaintTop() {
    gdi::DeviceContext& canvas = Canvas().Handle();
    const int controlWidth = width();
    const int controlHeight = height();
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || controlWidth <= 0 ||
        controlHeight <= 0) {
        return;
    }
    const auto state =
        views::MakeScreenState(controlWidth, controlHeight, PositionX, PositionY, GetZoomIn(),
                               GetZoomOut(), CurrentWidth(), CurrentHeight());
    if (!state || state->Empty()) {
        FillArea(canvas, Color(), 0, 0, controlWidth, controlHeight);
        return;
    }
    Screen = *state;
    const views::ScreenState& s = Screen;
    const int depth = CurrentDepth() == 8 ? 8 : 24;
    if (!bmScreen->Allocated() || bmScreen->Width != s.ScreenWidth ||
        bmScreen->Height != s.ScreenHeight || bmScreen->BitsPerPixel != depth) {
        if (!bmScreenResize(s.ScreenWidth, s.ScreenHeight)) {
            return;
        }
    }
    const bool subShown = SubShown();
    // A zoom change keeps the screen size when the visible area scales with it.
    const bool zoomChanged = s.ZoomIn != lastZoomIn_ || s.ZoomOut != lastZoomOut_;
    const bool full = bmScreen->NeedsRedraw || s.X != LastPaintX || s.Y != LastPaintY ||
                      zoomChanged || LayerChanged || RepaintAll || (screenLacksAfter_ && !subShown);
    const views::TileChoice tiles = full ? views::TileChoice::All : views::TileChoice::Changed;

    // The picture: bmScreen's copy at its depth, so that masks combine stored values. It is
    // kept between paints (wholly overwritten each time): a new one every paint would cost
    // more than an incremental repaint itself.
    gdi::DeviceContext pictureDC = ScreenPictureDC(s, depth);
    {
        const HeldDC screen(*bmScreen);
        if (screen.get() == nullptr) {
            return;
        }
        bool ok = views::ComposeBelow(*this, *screen.get(), s, tiles);
        // bmScreen never holds the sub image: with it, the layers above go on the copy.
        if (ok && !subShown) {
            ok = views::ComposeAfter(*this, *screen.get(), s, tiles);
        }
        if (!ok) {
            bmScreen->NeedsRedraw = true;
            return;
        }
        gdi::BitBlt(pictureDC, 0, 0, s.ScreenWidth, s.ScreenHeight, screen.get(), 0, 0,
                    gdi::SRCCOPY);
    }
    screenLacksAfter_ = subShown;
    if (full) {
        LastPaintX = s.X;
        LastPaintY = s.Y;
        lastZoomIn_ = s.ZoomIn;
        lastZoomOut_ = s.ZoomOut;
    }
    if (subShown && (!SubPaint(pictureDC, s.X, s.Y, s.VisibleWidth, s.VisibleHeight) ||
                     !views::ComposeAfter(*this, pictureDC, s, views::TileChoice::All))) {
        return;
    }
    // The overview takes the changes too. The changed marks stay until it has them, so that
    // it also picks up changes made off screen; the next incremental repaint may redraw a
    // tile again, which gives the same picture.
    const gdi::Rect whole{0, 0, CurrentWidth(), CurrentHeight()};
    if (full) {
        if (LayerChanged && FullViewUpdate(true) >= 0 && bmFullView->Allocated()) {
            ForgetChanges(whole);
        }
        LayerChanged = false;
        RepaintAll = false;
    } else if (SkipFullViewUpdate) {
        SkipFullViewUpdate = false;
    } else if (FullViewUpdate(false) > 0) {
        ForgetChanges(whole);
    }
    // Without an overview nothing else reads the marks: those on screen are used up.
    if (!bmFullView->Allocated()) {
        ForgetChanges(gdi::Rect::FromSize(s.X, s.Y, s.VisibleWidth, s.VisibleHeight));
    }
    bmScreen->NeedsRedraw = false;

    FinishScreenPicture(pictureDC, s);
}

gdi::DeviceContext QVLayerImage::ScreenPictureDC(const views::ScreenState& s, int depth) {
    if (paintPicture_.Width() != s.ScreenWidth || paintPicture_.Height() != s.ScreenHeight ||
        paintPicture_.BitsPerPixel() != depth) {
        paintPicture_ = gdi::Bitmap(s.ScreenWidth, s.ScreenHeight, depth);
    }
    gdi::DeviceContext pictureDC(paintPicture_);
    if (depth == 8) {
        pictureDC.SetColorTable(0, Palette);
    }
    return pictureDC;
}

bool QVLayerImage::FinishScreenPicture(gdi::DeviceContext& pictureDC, const views::ScreenState& s) {
    gdi::DeviceContext& canvas = Canvas().Handle();
    if (MaskEnabled && Mask && Mask->LevelCount > 0 &&
        !Mask->StretchToDC(pictureDC, 0, gdi::SRCINVERT, s.VisibleHeight, s.VisibleWidth, s.Y, s.X,
                           s.ScreenHeight, s.ScreenWidth, 0)) {
        return false;
    }
    if (OnPaintRange) {
        OnPaintRange(this, pictureDC, 0, 0);
    }
    if (Grid && !Paint_GridLine(pictureDC, s.X, s.Y, s.ScreenWidth, s.ScreenHeight)) {
        return false;
    }
    if (OnPaintVector) {
        OnPaintVector(pictureDC, 0, 0, 0, 0);
    }
    if (OnPaintDirectly) {
        OnPaintDirectly(pictureDC, 0, 0, s.ScreenWidth, s.ScreenHeight);
    }
    FillArea(canvas, Color(), s.ScreenWidth, 0, width(), height());
    FillArea(canvas, Color(), 0, s.ScreenHeight, s.ScreenWidth, height());
    if (!gdi::BitBlt(canvas, 0, 0, s.ScreenWidth, s.ScreenHeight, &pictureDC, 0, 0, gdi::SRCCOPY)) {
        return false;
    }
    if (OnPaint) {
        OnPaint(this);
    }
    return true;
}

bool QVLayerImage::Paint_GridLine(gdi::DeviceContext& dc, int x, int y, int width, int height) {
    return views::PaintGridLines(dc, x, y, width, height, std::max(GetZoomIn(), 1),
                                 std::max(GetZoomOut(), 1),
                                 {GridGapX, GridGapY, GridMark, GridColor, GridMarkColor});
}

bool QVLayerImage::SubShown() const {
    return SubEnabled && SubVisible && SubBitmap && SubMask && SubBitmap->LevelCount > 0 &&
           SubMask->LevelCount > 0;
}

int QVLayerImage::BitmapToCanvasX(int x) {
    return Scale(std::int64_t{x} - PositionX, std::max(GetZoomIn(), 1), std::max(GetZoomOut(), 1));
}

int QVLayerImage::BitmapToCanvasY(int y) {
    return Scale(std::int64_t{y} - PositionY, std::max(GetZoomIn(), 1), std::max(GetZoomOut(), 1));
}

int QVLayerImage::CanvasToBitmapX(int x) {
    return Scale(x, std::max(GetZoomOut(), 1), std::max(GetZoomIn(), 1)) + PositionX;
}

int QVLayerImage::CanvasToBitmapY(int y) {
    return Scale(y, std::max(GetZoomOut(), 1), std::max(GetZoomIn(), 1)) + PositionY;
}
