// Repaints of part of the layered view: a rectangle after an edit (recomposed, or taken from
// bmScreen with the layers above drawn over it, or with the application's drawing in between),
// drawing over the canvas, and the tile rows of an image being written row by row.

#include "imaging/views/QVLayerImage.h"

#include "imaging/views/LayerPaint_p.h"

#include "platform/gdi/Raster.h"

#include <algorithm>
#include <limits>

using views::paint::HeldDC;
using views::paint::OffScreen;
using views::paint::RectTarget;
using views::paint::SelectedPalette;

namespace {

// The tile row callBackPaint saw last, for all views; -1: none.
int rememberedTileRow = -1;

// Adds by to value in 64 bits and clamps the sum to the int range, so pushing a rectangle edge
// outward saturates instead of wrapping: Widened(5, -1) is 4, and Widened(INT_MAX, 1) stays
// INT_MAX.
int Widened(int value, int by) {
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{value} + by,
                                                     std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

} // namespace

// Gives nullopt, which callers treat as nothing to paint, when there is no bitmap with levels,
// when the control has no area, or when MakeScreenState gives no state or an empty one.
std::optional<views::ScreenState> QVLayerImage::FullScreenState() {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || width() <= 0 ||
        height() <= 0) {
        return std::nullopt;
    }
    auto state = views::MakeScreenState(width(), height(), PositionX, PositionY, GetZoomIn(),
                                        GetZoomOut(), CurrentWidth(), CurrentHeight());
    if (!state || state->Empty()) {
        return std::nullopt;
    }
    return state;
}

// True only when bmScreen can stand for this exact view. It must be allocated and not flagged for
// redraw, with no layer change or full repaint pending. Its size and depth must match; any depth
// other than 8 counts as 24. It must also have been painted at the same position and zoom as s.
// Any mismatch sends the rectangle paths back to composing.
bool QVLayerImage::ScreenInStep(const views::ScreenState& s) const {
    const int depth = CurrentDepth() == 8 ? 8 : 24;
    return bmScreen->Allocated() && !bmScreen->NeedsRedraw && !LayerChanged && !RepaintAll &&
           bmScreen->Width == s.ScreenWidth && bmScreen->Height == s.ScreenHeight &&
           bmScreen->BitsPerPixel == depth && LastPaintX == s.X && LastPaintY == s.Y &&
           lastZoomIn_ == s.ZoomIn && lastZoomOut_ == s.ZoomOut;
}

bool QVLayerImage::RectBelow(views::paint::RectTarget& target, const views::RectScreenState& r,
                             bool inStep) {
    if (!inStep) {
        // bmScreen shows something else (or nothing yet): compose the rectangle afresh.
        return views::ComposeBelow(*this, target.dc(), target.State(), views::TileChoice::All);
    }
    // The held context is released when this scope ends, after the copy. A null context fails the
    // step instead of copying.
    const HeldDC screen(*bmScreen);
    return screen.get() != nullptr &&
           gdi::BitBlt(target.dc(), target.Left(), target.Top(), r.Screen.ScreenWidth,
                       r.Screen.ScreenHeight, screen.get(), r.CanvasX, r.CanvasY, gdi::SRCCOPY);
}

// The sub image is drawn with the target's state. When zoomed out, that is the whole view's
// position and visible size, so the clip set by RectTarget keeps the drawing to the rectangle.
bool QVLayerImage::RectSubImage(views::paint::RectTarget& target) {
    const views::ScreenState& s = target.State();
    return !SubShown() || SubPaint(target.dc(), s.X, s.Y, s.VisibleWidth, s.VisibleHeight);
}

// Order matters here. Mask and composition are finished in the composing context, and only then is
// the rectangle's own picture taken out. The overlays are drawn on that picture, offset by its
// canvas position, before it is copied to the canvas.
bool QVLayerImage::RectFinish(views::paint::RectTarget& target, const views::RectScreenState& r) {
    const views::ScreenState& composed = target.State();
    // The mask is inverted onto the composition before extraction. When zoomed out it is stretched
    // over the whole view's picture and clipped, so it lines up as in a full paint.
    if (MaskEnabled && Mask && Mask->LevelCount > 0 &&
        !Mask->StretchToDC(target.dc(), 0, gdi::SRCINVERT, composed.VisibleHeight,
                           composed.VisibleWidth, composed.Y, composed.X, composed.ScreenHeight,
                           composed.ScreenWidth, 0)) {
        return false;
    }
    // Null when copying the rectangle out of the whole view's picture fails.
    gdi::DeviceContext* picture = target.Picture();
    if (picture == nullptr) {
        return false;
    }
    gdi::DeviceContext& dc = *picture;
    const views::ScreenState& s = r.Screen;
    if (OnPaintRange) {
        OnPaintRange(this, dc, r.CanvasX, r.CanvasY);
    }
    // The grid uses the rectangle's own screen state, so its lines fall where a full paint would
    // put them.
    if (Grid && !Paint_GridLine(dc, s.X, s.Y, s.ScreenWidth, s.ScreenHeight)) {
        return false;
    }
    if (OnPaintVector) {
        OnPaintVector(dc, r.CanvasX, r.CanvasY, 0, 0);
    }
    if (!gdi::BitBlt(Canvas().Handle(), r.CanvasX, r.CanvasY, s.ScreenWidth, s.ScreenHeight, &dc, 0,
                     0, gdi::SRCCOPY)) {
        return false;
    }
    if (OnLayerGridRectPaint) {
        // This callback gets an empty, default-constructed context, not the picture.
        gdi::DeviceContext none;
        OnLayerGridRectPaint(none, s.X, s.Y, s.VisibleWidth, s.VisibleHeight);
    }
    return true;
}

// Returns false without a bitmap with levels, and true when nothing of the rectangle is visible.
// bmScreen gets a copy of the composition at the step that matches what it holds elsewhere. When
// it lacks the layers above, it gets the copy right after the layers below. When it holds them, it
// gets the copy after they are drawn.
bool QVLayerImage::RectPaint(const gdi::Rect& rect, bool noFullView) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return false;
    }
    const auto full = FullScreenState();
    if (!full) {
        return true;
    }
    const views::RectScreenState r = views::MakeRectScreenState(*full, rect);
    if (r.Empty()) {
        return true;
    }
    const views::ScreenState& s = r.Screen;
    const bool indexed = CurrentDepth() == 8;
    // The canvas palette stays selected until return, so it covers RectFinish's copy to the
    // canvas.
    const SelectedPalette canvasPalette(Canvas().Handle(), Palette, indexed);
    RectTarget target(*full, r, indexed, Palette);
    gdi::DeviceContext& dc = target.dc();
    const bool subShown = SubShown();
    // Decided once, before anything is drawn. intoScreen and failed both depend on it.
    const bool inStep = ScreenInStep(*full);
    // bmScreen follows the rectangle when it shows this view, holding what it holds elsewhere:
    // the layers above too, unless they went over the sub image instead.
    const auto intoScreen = [&] {
        // Copies from the composing context at the target's offset, which is nonzero only for the
        // whole-view picture, to the rectangle's place in bmScreen.
        const HeldDC screen(*bmScreen);
        return screen.get() != nullptr &&
               gdi::BitBlt(*screen.get(), r.CanvasX, r.CanvasY, s.ScreenWidth, s.ScreenHeight, &dc,
                           target.Left(), target.Top(), gdi::SRCCOPY);
    };
    // A failure after bmScreen took part may leave it half updated, so it is flagged for a full
    // recomposition.
    const auto failed = [&] {
        if (inStep) {
            bmScreen->NeedsRedraw = true;
        }
        return false;
    };
    if (!views::ComposeBelow(*this, dc, target.State(), views::TileChoice::All)) {
        return failed();
    }
    bool afterDrawn = false;
    if (inStep && screenLacksAfter_ && !intoScreen()) {
        return failed();
    }
    if (!subShown) {
        if (!views::ComposeAfter(*this, dc, target.State(), views::TileChoice::All)) {
            return failed();
        }
        afterDrawn = true;
        if (inStep && !screenLacksAfter_ && !intoScreen()) {
            return failed();
        }
    } else if (inStep && !screenLacksAfter_) {
        // The sub image appeared since bmScreen was composed: the next paint recomposes it.
        bmScreen->NeedsRedraw = true;
    }
    // With the sub image shown, afterDrawn is still false here, so the layers above are drawn
    // after it and cover it.
    if (!RectSubImage(target) ||
        (!afterDrawn && !views::ComposeAfter(*this, dc, target.State(), views::TileChoice::All))) {
        return failed();
    }
    // A failure here does not flag bmScreen, which already holds its part of the result.
    if (!RectFinish(target, r)) {
        return false;
    }
    // The overview is not updated when the caller asks for that, or when the sub image is in the
    // picture.
    if (!noFullView && !subShown) {
        OverviewAfterRect(s.X, s.Y, s.VisibleWidth, s.VisibleHeight);
    }
    return true;
}

// Never writes to bmScreen. In step, the layers below come from it; otherwise they are composed.
// The sub image, the layers above and the overlays follow, in that order.
bool QVLayerImage::RectScreenPaint(const gdi::Rect& rect, bool /*flag*/) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return false;
    }
    const auto full = FullScreenState();
    if (!full) {
        return true;
    }
    const views::RectScreenState r = views::MakeRectScreenState(*full, rect);
    if (r.Empty()) {
        return true;
    }
    const bool indexed = CurrentDepth() == 8;
    const SelectedPalette canvasPalette(Canvas().Handle(), Palette, indexed);
    RectTarget target(*full, r, indexed, Palette);
    // bmScreen never holds the sub image; without it here the repaint would wipe it out.
    return RectBelow(target, r, ScreenInStep(*full)) && RectSubImage(target) &&
           views::ComposeAfter(*this, target.dc(), target.State(), views::TileChoice::All) &&
           RectFinish(target, r);
}

// Widens the rectangle by one pixel on each side before clipping it to the view, so {10,10,20,20}
// becomes {9,9,21,21}. The application's drawing goes between the sub image and the layers above.
bool QVLayerImage::RectEditPaint(const gdi::Rect& rect, const EditProc& drawProc) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return false;
    }
    const auto full = FullScreenState();
    if (!full) {
        return true;
    }
    const gdi::Rect enlarged{Widened(rect.left, -1), Widened(rect.top, -1), Widened(rect.right, 1),
                             Widened(rect.bottom, 1)};
    const views::RectScreenState r = views::MakeRectScreenState(*full, enlarged);
    if (r.Empty()) {
        return true;
    }
    const views::ScreenState& s = r.Screen;
    const bool indexed = CurrentDepth() == 8;
    const SelectedPalette canvasPalette(Canvas().Handle(), Palette, indexed);
    RectTarget target(*full, r, indexed, Palette);
    gdi::DeviceContext& dc = target.dc();
    if (!RectBelow(target, r, ScreenInStep(*full)) || !RectSubImage(target)) {
        return false;
    }
    if (drawProc) {
        // The application draws on the rectangle's own area.
        OffScreen area(s.ScreenWidth, s.ScreenHeight, indexed, Palette);
        // The rectangle's pixels are lifted out of the composing context, which may be the whole
        // view's picture. drawProc then gets a context that starts at 0, with s.X and s.Y as the
        // image origin.
        if (!gdi::BitBlt(area.dc(), 0, 0, s.ScreenWidth, s.ScreenHeight, &dc, target.Left(),
                         target.Top(), gdi::SRCCOPY)) {
            return false;
        }
        // For example, when the rectangle shows 10 image pixels over 40 screen pixels, edit is 10
        // wide. The 40 are sampled down to 10, drawn on, and stretched back to 40.
        if (EditLevel < EditThreshold) {
            // At bitmap resolution: the screen picture shrunk into one pixel per bitmap pixel,
            // drawn on, and stretched back; sampling keeps stored values of 8-bit pictures.
            OffScreen edit(s.VisibleWidth, s.VisibleHeight, indexed, Palette);
            // Both contexts are StretchBlt destinations, one each way, so both get the sampling
            // mode.
            edit.dc().SetStretchBltMode(gdi::COLORONCOLOR);
            area.dc().SetStretchBltMode(gdi::COLORONCOLOR);
            if (!gdi::StretchBlt(edit.dc(), 0, 0, s.VisibleWidth, s.VisibleHeight, &area.dc(), 0, 0,
                                 s.ScreenWidth, s.ScreenHeight, gdi::SRCCOPY)) {
                return false;
            }
            drawProc(edit.dc(), s.X, s.Y);
            if (!gdi::StretchBlt(area.dc(), 0, 0, s.ScreenWidth, s.ScreenHeight, &edit.dc(), 0, 0,
                                 s.VisibleWidth, s.VisibleHeight, gdi::SRCCOPY)) {
                return false;
            }
        } else {
            drawProc(area.dc(), s.X, s.Y);
        }
        // The edited pixels go back before the layers above are drawn, so those layers cover the
        // drawing.
        if (!gdi::BitBlt(dc, target.Left(), target.Top(), s.ScreenWidth, s.ScreenHeight, &area.dc(),
                         0, 0, gdi::SRCCOPY)) {
            return false;
        }
    }
    return views::ComposeAfter(*this, dc, target.State(), views::TileChoice::All) &&
           RectFinish(target, r);
}

// Copies the whole canvas into an off-screen picture, lets drawProc draw on it, and copies it
// back, with the canvas palette selected throughout. Nothing happens when there is no full screen
// state or the first copy fails.
void QVLayerImage::PaintImageEdit(const DCEvent& drawProc) {
    const auto full = FullScreenState();
    if (!full) {
        return;
    }
    const bool indexed = CurrentDepth() == 8;
    gdi::DeviceContext& canvas = Canvas().Handle();
    const SelectedPalette canvasPalette(canvas, Palette, indexed);
    OffScreen picture(full->ScreenWidth, full->ScreenHeight, indexed, Palette);
    if (!gdi::BitBlt(picture.dc(), 0, 0, full->ScreenWidth, full->ScreenHeight, &canvas, 0, 0,
                     gdi::SRCCOPY)) {
        return;
    }
    if (drawProc) {
        drawProc(this, picture.dc());
    }
    gdi::BitBlt(canvas, 0, 0, full->ScreenWidth, full->ScreenHeight, &picture.dc(), 0, 0,
                gdi::SRCCOPY);
}

// Updates bmScreen for one tile row and puts the whole picture on the canvas. Returns false
// without a bitmap with levels, or when a step fails; returns true when nothing is visible or the
// whole view was repainted instead.
bool QVLayerImage::LineRePaint(int tileRow) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return false;
    }
    const auto full = FullScreenState();
    if (!full) {
        return true;
    }
    // Only changed tiles go into bmScreen, so it must show this view already; and with the
    // sub image the layers above are not in it. Otherwise the whole view is repainted.
    if (!ScreenInStep(*full) || screenLacksAfter_ || SubShown()) {
        // Repaints the whole view and reports success whatever happens there.
        PaintTop();
        return true;
    }
    Screen = *full;
    const views::ScreenState& s = Screen;
    {
        const HeldDC screen(*bmScreen);
        if (screen.get() == nullptr) {
            return false;
        }
        gdi::DeviceContext& dc = *screen.get();
        bool ok = true;
        if (bmBefore != nullptr) {
            // With layers below, only their changed tiles are composed. Otherwise only the current
            // bitmap's given tile row is drawn, and only when that layer is visible.
            ok = views::ComposeBelow(*this, dc, s, views::TileChoice::Changed);
        } else if (CurrentVisible) {
            // A negative result from PaintRectRow counts as failure.
            ok = CurrentBitmap->PaintRectRow(dc, s.ScreenWidth, CurrentBitmap, tileRow,
                                             s.VisibleHeight, s.VisibleWidth, s.Y, s.X,
                                             s.ScreenHeight) >= 0;
        }
        // Drawn again over every tile: a masked copy over its own result changes nothing.
        if (!ok || !views::ComposeAfter(*this, dc, s, views::TileChoice::All)) {
            // Flagging bmScreen makes ScreenInStep false, so the next paint recomposes it.
            bmScreen->NeedsRedraw = true;
            return false;
        }
    }
    // The overview is updated before bmScreen is declared current and the picture goes out.
    OverviewAfterLine(tileRow);
    bmScreen->NeedsRedraw = false;
    // The picture goes to the canvas with the overlays a full paint draws over it.
    const int depth = CurrentDepth() == 8 ? 8 : 24;
    gdi::DeviceContext pictureDC = ScreenPictureDC(s, depth);
    {
        const HeldDC screen(*bmScreen);
        if (screen.get() == nullptr || !gdi::BitBlt(pictureDC, 0, 0, s.ScreenWidth, s.ScreenHeight,
                                                    screen.get(), 0, 0, gdi::SRCCOPY)) {
            return false;
        }
    }
    return FinishScreenPicture(pictureDC, s);
}

// Tiles are numbered row by row, so a tile index divided by Cols gives its tile row. With Cols 8
// and tile 24 at column 0, this is tile row 3. A remembered row is repainted only once the rows
// move into another tile row, so the row in progress is never painted here. Cols 0 returns early,
// before the division.
void QVLayerImage::callBackPaint(int row) {
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || CurrentBitmap->Cols == 0) {
        return;
    }
    const int tileRow = CurrentBitmap->TileAt(0, row) / CurrentBitmap->Cols;
    if (tileRow == rememberedTileRow) {
        return;
    }
    // -1 means no row is remembered, so the first call only records the row.
    if (rememberedTileRow != -1) {
        LineRePaint(rememberedTileRow);
    }
    rememberedTileRow = tileRow;
}

// Resets the row memory shared by all views, so the next callBackPaint starts fresh without
// repainting an old row.
void QVLayerImage::ForgetCallBackRow() {
    rememberedTileRow = -1;
}

// Passes the rectangle's image area straight to the overview update.
void QVLayerImage::OverviewAfterRect(int x, int y, int width, int height) {
    FullViewUpdateRect(x, y, width, height);
}

void QVLayerImage::OverviewAfterLine(int tileRow) {
    // Once the overview holds the changes, no tile of the image counts as changed any more.
    if (FullViewLineUpdate(tileRow) > 0) {
        ForgetChanges({0, 0, CurrentBitmap->Width, CurrentBitmap->Height});
    }
}
