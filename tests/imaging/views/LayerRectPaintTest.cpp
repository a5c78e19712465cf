// Repaints of part of the layered view: the rectangle's screen state, RectPaint against a full
// PaintTop, RectScreenPaint from bmScreen, RectEditPaint at both resolutions, the row-by-row
// repaint and bad input.

#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/views/LayerViewSupport.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace views_test;

// Checks the layered view's partial repaints against what a full paint draws. MakeRectScreenState
// turns a bitmap rectangle into a clamped screen rectangle, widened to whole screen pixels. The
// paint tests scribble over the canvas, then call RectPaint, RectScreenPaint, RectEditPaint,
// PaintImageEdit or the row-by-row LineRePaint and callBackPaint. They compare each canvas pixel
// with a RepaintAll paint or with the scribble colour. Views are built with the shared helpers
// BuildStack and Arrange and get a full PaintNow before their partial repaints; the row-by-row
// tests clear a static remembered row with ForgetCallBackRow before and after their paints.
constexpr gdi::ColorRef kBackground = gdi::RGB(255, 0, 255);
// Painted over the whole canvas before a partial repaint, so any pixel the repaint leaves alone
// still shows this colour; kBackground is the control colour set with SetColor.
constexpr gdi::ColorRef kScribble = gdi::RGB(1, 2, 3);
// Extreme ints for positions and rectangles, so any unclamped width or scaling of them would not
// fit in an int.
constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

// Worked cases with the view starting at bitmap (10, 20): at 1:1, {15, 25, 35, 45} keeps its 20 x
// 20 size at canvas (15 - 10, 25 - 20) = (5, 5). At 4:1, {11, 21, 13, 22} is 2 x 1 bitmap pixels,
// so 8 x 4 screen pixels at canvas (4, 4). At 1:3, {14, 25, 17, 27} widens to whole groups of
// three from the origin, columns 13..19 and rows 23..29, so 6 x 6 bitmap and 2 x 2 screen pixels
// at (1, 1).
TEST(RectScreenState, ClampsAndWidensToWholeScreenPixels) {
    struct Case {
        const char* name;
        int control; // square control
        int zoomIn;
        int zoomOut;
        int imageWidth; // image height 150
        gdi::Rect rect;
        // X, Y, VisibleWidth, VisibleHeight, ScreenWidth, ScreenHeight, CanvasX, CanvasY
        std::array<int, 8> want;
    };
    // The view shows from (10, 20).
    const Case cases[] = {
        {"1:1 inside", 100, 1, 1, 200, {15, 25, 35, 45}, {15, 25, 20, 20, 20, 20, 5, 5}},
        {"1:1 larger than the view",
         100,
         1,
         1,
         200,
         {0, 0, 500, 500},
         {10, 20, 100, 100, 100, 100, 0, 0}},
        {"1:1 huge", 100, 1, 1, 200, {kMin, kMin, kMax, kMax}, {10, 20, 100, 100, 100, 100, 0, 0}},
        {"1:1 clipped at the image's right edge",
         100,
         1,
         1,
         60,
         {50, 30, 70, 31},
         {50, 30, 10, 1, 10, 1, 40, 10}},
        {"4:1 inside", 40, 4, 1, 200, {11, 21, 13, 22}, {11, 21, 2, 1, 8, 4, 4, 4}},
        {"1:3 widened both ways", 30, 1, 3, 200, {14, 25, 17, 27}, {13, 23, 6, 6, 2, 2, 1, 1}},
        {"1:3 not past the visible area",
         40,
         1,
         3,
         105,
         {100, 25, 200, 26},
         {100, 23, 3, 3, 1, 1, 30, 1}},
        {"2:3 widened", 30, 2, 3, 200, {11, 21, 14, 24}, {10, 20, 6, 6, 4, 4, 0, 0}},
        {"left of the view", 100, 1, 1, 200, {0, 30, 10, 40}, {10, 30, 0, 10, 0, 10, 0, 10}},
        {"above the view", 100, 1, 1, 200, {30, 0, 40, 20}, {30, 20, 10, 0, 10, 0, 20, 0}},
        {"right of the image", 100, 1, 1, 60, {60, 30, 90, 40}, {60, 30, 0, 10, 0, 10, 50, 10}},
        {"below the image", 100, 1, 1, 200, {30, 150, 40, 160}, {30, 120, 10, 0, 10, 0, 20, 100}},
        {"right and bottom before left and top",
         100,
         1,
         1,
         200,
         {40, 40, 30, 30},
         {40, 40, 0, 0, 0, 0, 30, 20}},
    };
    // Outside rectangles are clamped rather than dropped: 'below the image' moves its top to row
    // 120, the last row a 100-pixel control shows from row 20, so it has zero height at canvas row
    // 100. Reversed corners give a zero-size state at canvas (30, 20).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full state comes first because the rectangle state is derived from it: same square
        // control, origin (10, 20), zoom, and an image 150 rows high.
        const auto full = views::MakeScreenState(c.control, c.control, 10, 20, c.zoomIn, c.zoomOut,
                                                 c.imageWidth, 150);
        // Stops the case before *full is read if no full state could be made.
        ASSERT_TRUE(full);
        const views::RectScreenState r = views::MakeRectScreenState(*full, c.rect);
        const views::ScreenState& s = r.Screen;
        EXPECT_EQ((std::array<int, 8>{s.X, s.Y, s.VisibleWidth, s.VisibleHeight, s.ScreenWidth,
                                      s.ScreenHeight, r.CanvasX, r.CanvasY}),
                  c.want);
        // Empty must agree with a zero screen width or height, so 'left of the view', with 0 x 10
        // screen pixels, counts as empty.
        EXPECT_EQ(r.Empty(), c.want[4] == 0 || c.want[5] == 0);
        // Never past the full paint's picture.
        EXPECT_LE(r.CanvasX + s.ScreenWidth, full->ScreenWidth);
        EXPECT_LE(r.CanvasY + s.ScreenHeight, full->ScreenHeight);
    }
    // Only ZoomIn is made zero, with nonzero sizes: the zero zoom alone must make the rectangle
    // state empty.
    views::ScreenState zero;
    zero.ZoomIn = 0;
    zero.VisibleWidth = zero.VisibleHeight = zero.ScreenWidth = zero.ScreenHeight = 100;
    EXPECT_TRUE(views::MakeRectScreenState(zero, {0, 0, 10, 10}).Empty());
}

// One zoom for the repaint tests; gap goes to both GridGapX and GridGapY.
struct ZoomCase {
    const char* name;
    int zoomIn;
    int zoomOut;
    int gap; // grid gap: 6 screen pixels
};

// Magnified four times and reduced to a third as well as 1:1, so rectangle edges fall both on and
// between whole screen pixels.
const ZoomCase kZooms[] = {{"1:1", 1, 1, 6}, {"4:1", 4, 1, 2}, {"1:3", 1, 3, 18}};

// A view of a three-layer stack whose visible area straddles the tiles at 480, with the grid.
void MakeView(QVLayerImage& view, StackModel& model, const ZoomCase& zoom) {
    view.resize(120, 90);
    view.SetColor(kBackground);
    // Three layers, as the comment above says.
    BuildStack(view, model, 3, 21);
    // Layer 1 is made current, so one layer lies below it and one above; all three are shown.
    Arrange(view, model, 1, {true, true, true});
    view.ZoomIn = zoom.zoomIn;
    view.ZoomOut = zoom.zoomOut;
    // Puts bitmap column 470 at canvas column 20: at 1:3 PositionX is 470 - 60 = 410 and (470 -
    // 410) / 3 = 20; at 4:1 it is 470 - 5 = 465 and (470 - 465) * 4 = 20. Column 480 is then on
    // the 120-wide canvas at 30, 60 and 23.
    view.PositionX = 470 - 20 * zoom.zoomOut / zoom.zoomIn;
    // Rows likewise: row 460 lands on canvas row 10 at 1:1 and 1:3, but at row 8 at 4:1, because
    // 10 / 4 truncates to 2 and PositionY becomes 458.
    view.PositionY = 460 - 10 * zoom.zoomOut / zoom.zoomIn;
    view.GridGapX = zoom.gap;
    view.GridGapY = zoom.gap;
    view.GridMark = 3;
    view.GridColor = gdi::RGB(0, 0, 0);
    view.GridMarkColor = gdi::RGB(255, 0, 0);
    // The grid is on, so the partial repaints must reproduce grid lines as well.
    view.Grid = true;
}

// The parameter is the bitmap depth, 8 or 24, passed to StackModel.
class RectPaintDepth : public ::testing::TestWithParam<int> {};

// A changed area repainted with RectPaint over a scribbled canvas gives the same picture as a
// full repaint, at areas not aligned to the zoom and across a tile edge; the canvas outside
// the picture is left alone.
TEST_P(RectPaintDepth, ChangedAreaEqualsAFullRepaint) {
    for (const ZoomCase& zoom : kZooms) {
        SCOPED_TRACE(zoom.name);
        QVLayerImage view;
        StackModel model(700, 600, GetParam());
        MakeView(view, model, zoom);
        PaintNow(view);
        // At 1:3 the left edge 417 is 7 pixels from the origin 410, not a multiple of 3. At every
        // zoom the right edge 481 and bottom edge 482 cross the tile edge at 480.
        const gdi::Rect changed{view.PositionX + 7, view.PositionY + 5, 481, 482};
        // Changes the current layer only inside the rectangle, so the partial repaint has real
        // differences to draw.
        view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), changed.left, changed.top,
                                     changed.right, changed.bottom);
        // Wipes the canvas, so any pixel RectPaint does not draw still shows kScribble in the
        // check below.
        Scribble(view, kScribble);
        ASSERT_TRUE(view.RectPaint(changed, false));
        const auto partial = Grab(view);
        // A whole-view repaint of the same state gives the reference picture.
        view.RepaintAll = true;
        PaintNow(view);
        const auto full = Grab(view);
        const views::ScreenState& s = view.Screen;
        // Built from the same full state, this tells which canvas pixels RectPaint was meant to
        // draw.
        const views::RectScreenState r = views::MakeRectScreenState(s, changed);
        ASSERT_FALSE(r.Empty());
        int mismatches = 0;
        int drawn = 0;
        for (int y = 0; y < view.height(); ++y) {
            for (int x = 0; x < view.width(); ++x) {
                // Pixels inside must equal the full repaint; pixels outside must still hold the
                // scribble.
                const bool inside = x >= r.CanvasX && x < r.CanvasX + r.Screen.ScreenWidth &&
                                    y >= r.CanvasY && y < r.CanvasY + r.Screen.ScreenHeight;
                const gdi::ColorRef want = inside ? At(full, view, x, y) : kScribble;
                mismatches += At(partial, view, x, y) != want ? 1 : 0;
                drawn += inside ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The changed bitmap pixels' screen pixels, the partly covered ones included.
        const int left = (changed.left - s.X) * s.ZoomIn / s.ZoomOut;
        const int top = (changed.top - s.Y) * s.ZoomIn / s.ZoomOut;
        // Right and bottom round up, left and top round down. At 1:3 with the view from column
        // 410, left is (417 - 410) / 3 = 2 and right is (71 + 2) / 3 = 24, so canvas columns 2..23
        // at least must be covered.
        const int right = ((changed.right - s.X) * s.ZoomIn + s.ZoomOut - 1) / s.ZoomOut;
        const int bottom = ((changed.bottom - s.Y) * s.ZoomIn + s.ZoomOut - 1) / s.ZoomOut;
        EXPECT_LE(r.CanvasX, left);
        EXPECT_LE(r.CanvasY, top);
        // Clipped to the full picture, since the rectangle can reach past what the view shows.
        EXPECT_GE(r.CanvasX + r.Screen.ScreenWidth, std::min(right, s.ScreenWidth));
        EXPECT_GE(r.CanvasY + r.Screen.ScreenHeight, std::min(bottom, s.ScreenHeight));
        // drawn counts only canvas pixels, so equality shows the rectangle lies wholly on the
        // canvas.
        EXPECT_EQ(drawn, r.Screen.ScreenWidth * r.Screen.ScreenHeight);
    }
}

// Names the two instances 8bit and 24bit.
INSTANTIATE_TEST_SUITE_P(Depths, RectPaintDepth, ::testing::Values(8, 24),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

// Rectangles outside the view draw nothing and succeed; an image not created fails; with the
// sub image shown the repaint shows it, bmScreen never holds it.
TEST(RectPaint, OutsideTheViewAndTheSubImage) {
    // Sized, but with no stack built: every repaint entry point reports failure.
    QVLayerImage uncreated;
    uncreated.resize(50, 50);
    EXPECT_FALSE(uncreated.RectPaint({0, 0, 10, 10}, false));
    EXPECT_FALSE(uncreated.RectScreenPaint({0, 0, 10, 10}));
    EXPECT_FALSE(uncreated.RectEditPaint({0, 0, 10, 10}, {}));
    EXPECT_FALSE(uncreated.LineRePaint(0));

    QVLayerImage view;
    view.resize(100, 80);
    view.SetColor(kBackground);
    StackModel model(200, 150, 24);
    BuildStack(view, model, 2, 4);
    Arrange(view, model, 1, {true, true});
    // The view shows bitmap columns 50..150 and rows 40..120 of the 200 x 150 image on the 100 x
    // 80 canvas.
    view.PositionX = 50;
    view.PositionY = 40;
    PaintNow(view);
    const auto plain = Grab(view);
    // Each rectangle meets the view or image only at an edge or has no width; 'left', for example,
    // ends at column 50, where the view starts.
    const struct {
        const char* name;
        gdi::Rect rect;
    } outside[] = {{"left", {0, 40, 50, 60}},
                   {"above", {50, 0, 60, 40}},
                   {"right of the image", {200, 40, 300, 60}},
                   {"below the image", {50, 150, 60, 200}},
                   {"right of the view", {150, 40, 160, 60}},
                   {"empty", {60, 60, 60, 70}}};
    for (const auto& c : outside) {
        SCOPED_TRACE(c.name);
        Scribble(view, kScribble);
        // Both calls must succeed yet draw nothing, leaving every pixel scribbled.
        EXPECT_TRUE(view.RectPaint(c.rect, false));
        EXPECT_TRUE(view.RectScreenPaint(c.rect));
        for (const gdi::ColorRef pixel : Grab(view)) {
            ASSERT_EQ(pixel, kScribble);
        }
    }
    // The sub image, 10 x 10 at bitmap (70, 60), wholly showing.
    view.SetSubEnabled(true);
    ASSERT_TRUE(view.SubBitmap->Create(10, 10, 24, {}));
    view.SubBitmap->FillRect(gdi::RGB(0, 128, 255), 0, 0, 10, 10);
    ASSERT_TRUE(view.SubMask->Create(10, 10, 24, {}));
    view.SubMask->FillRect(gdi::RGB(0, 0, 0), 0, 0, 10, 10);
    // Bitmap (70, 60) less the view origin (50, 40) puts the sub image on canvas 20..30, hence the
    // check at (25, 25).
    view.SubLeft = 70;
    view.SubTop = 60;
    view.SetSubVisible(true);
    PaintNow(view);
    const auto withSub = Grab(view);
    EXPECT_EQ(view.Canvas().Pixel(25, 25), gdi::RGB(0, 128, 255));
    Scribble(view, kScribble);
    // Bitmap {60, 50, 90, 80} is canvas 10..40 and holds the whole sub image.
    ASSERT_TRUE(view.RectPaint({60, 50, 90, 80}, false));
    ASSERT_TRUE(view.RectScreenPaint({60, 50, 90, 80}));
    for (int y = 10; y < 40; ++y) {
        for (int x = 10; x < 40; ++x) {
            ASSERT_EQ(view.Canvas().Pixel(x, y), At(withSub, view, x, y)) << x << "," << y;
        }
    }
    // Read through its device context, bmScreen under the sub image must match the picture painted
    // before the sub image was enabled, so bmScreen holds the layers only.
    gdi::DeviceContext* screen = view.bmScreen->GetDC();
    ASSERT_NE(screen, nullptr);
    for (int y = 20; y < 30; ++y) {
        for (int x = 20; x < 30; ++x) {
            EXPECT_EQ(gdi::GetPixel(*screen, x, y), At(plain, view, x, y)) << x << "," << y;
        }
    }
    view.bmScreen->ReleaseDC(screen);
}

// RectScreenPaint takes what lies below from bmScreen and draws the layer above over it; a
// RectPaint before it brings bmScreen up to date.
TEST(RectScreenPaint, TakesBmScreenAndDrawsTheLayerAbove) {
    // Runs at both bitmap depths.
    for (const int depth : {8, 24}) {
        SCOPED_TRACE(depth);
        QVLayerImage view;
        view.resize(100, 80);
        view.SetColor(kBackground);
        StackModel model(200, 150, depth);
        BuildStack(view, model, 3, 9);
        Arrange(view, model, 1, {true, true, true});
        // With the view at (20, 10), the area {30, 20, 60, 50} is canvas 10..40 both ways.
        view.PositionX = 20;
        view.PositionY = 10;
        PaintNow(view);
        const auto before = Grab(view);
        const gdi::Rect area{30, 20, 60, 50};
        // Layer 2, the top of the three, must be bmAfter, the bitmap above the current layer.
        TUnionBitmap* top = view.GetLayerBitmap(2, nullptr);
        ASSERT_EQ(top, view.bmAfter);
        // Both the current layer and the layer above change in the area; the full repaint after
        // this gives the changed picture.
        view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), area.left, area.top, area.right,
                                     area.bottom);
        top->FillRect(gdi::RGB(250, 100, 0), area.left, area.top, area.right, area.bottom);
        view.RepaintAll = true;
        PaintNow(view);
        const auto changed = Grab(view);
        view.RepaintAll = false;
        // bmScreen as before the change, as if it had not been painted.
        {
            gdi::DeviceContext* screen = view.bmScreen->GetDC();
            ASSERT_NE(screen, nullptr);
            for (int y = 0; y < 80; ++y) {
                for (int x = 0; x < 100; ++x) {
                    // Restores bmScreen to the old picture, so pixels taken from bmScreen can be
                    // told from pixels drawn afresh.
                    gdi::SetPixel(*screen, x, y, At(before, view, x, y));
                }
            }
            view.bmScreen->ReleaseDC(screen);
        }
        Scribble(view, kScribble);
        ASSERT_TRUE(view.RectScreenPaint(area));
        int fromScreen = 0;
        int fromAbove = 0;
        for (int y = 10; y < 40; ++y) {
            for (int x = 10; x < 40; ++x) {
                // covers is row-major over the 200-wide model, and canvas (x, y) shows bitmap (x +
                // 20, y + 10): canvas (10, 10) reads entry 20 * 200 + 30 = 4030.
                const bool covered = model.layers[2].covers[static_cast<std::size_t>(y + 10) * 200 +
                                                            static_cast<std::size_t>(x + 20)] != 0;
                // Where the top layer covers, its new colour shows; elsewhere the stale bmScreen
                // shows through, although the current layer changed there.
                const gdi::ColorRef want =
                    covered ? At(changed, view, x, y) : At(before, view, x, y);
                ASSERT_EQ(view.Canvas().Pixel(x, y), want) << x << "," << y;
                (covered ? fromAbove : fromScreen)++;
            }
        }
        // Both sources must occur, or the loop would not test one of them.
        EXPECT_GT(fromScreen, 0);
        EXPECT_GT(fromAbove, 0);
        // (9, 9) is just outside canvas 10..40 and stays scribbled.
        EXPECT_EQ(view.Canvas().Pixel(9, 9), kScribble);
        // RectPaint recomposes and leaves bmScreen showing it.
        ASSERT_TRUE(view.RectPaint(area, true));
        Scribble(view, kScribble);
        // After the RectPaint above, bmScreen holds the new composition, so the whole area matches
        // the changed picture.
        ASSERT_TRUE(view.RectScreenPaint(area));
        for (int y = 10; y < 40; ++y) {
            for (int x = 10; x < 40; ++x) {
                ASSERT_EQ(view.Canvas().Pixel(x, y), At(changed, view, x, y)) << x << "," << y;
            }
        }
    }
}

// The application's drawing lands on the bitmap pixel it means, at bitmap resolution (while
// EditLevel < EditThreshold) and at screen resolution, inside the rectangle enlarged by one.
TEST(RectEditPaint, DrawsTheProcsPictureInPlace) {
    struct Case {
        const char* name;
        int zoomIn;
        int zoomOut;
        bool bitmapResolution;
    };
    const Case cases[] = {{"4:1 at bitmap resolution", 4, 1, true},
                          {"4:1 at screen resolution", 4, 1, false},
                          {"1:1 at bitmap resolution", 1, 1, true},
                          {"1:2 at screen resolution", 1, 2, false}};
    constexpr gdi::ColorRef kInk = gdi::RGB(250, 10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerImage view;
        view.resize(100, 80);
        view.SetColor(kBackground);
        StackModel model(200, 150, 24);
        BuildStack(view, model, 2, 13);
        Arrange(view, model, 1, {true, true}); // nothing above the current layer
        view.ZoomIn = c.zoomIn;
        view.ZoomOut = c.zoomOut;
        view.PositionX = 10;
        view.PositionY = 10;
        // With EditThreshold 1, EditLevel 0 lies below it (bitmap resolution) and 1 does not
        // (screen resolution).
        view.EditThreshold = 1;
        view.EditLevel = c.bitmapResolution ? 0 : 1;
        PaintNow(view);
        const auto plain = Grab(view);
        // Stay -1 unless proc runs, so a proc never called fails the origin checks.
        int originX = -1;
        int originY = -1;
        gdi::Rect procArea;
        // Inks bitmap pixel (21, 22), whichever resolution the context has.
        const auto proc = [&](gdi::DeviceContext& dc, int x, int y) {
            originX = x;
            originY = y;
            procArea = dc.Bounds();
            // At screen resolution, bitmap offsets scale by zoomIn / zoomOut. At 4:1 with origin
            // 19, pixel 21 starts at (21 - 19) * 4 = 8 and is 4 wide; at 1:2 with origin 18 it
            // starts at 3 / 2 = 1 and is max(1 / 2, 1) = 1 wide.
            const int scale = c.bitmapResolution ? 1 : c.zoomIn;
            const int shrink = c.bitmapResolution ? 1 : c.zoomOut;
            gdi::FillRect(dc,
                          gdi::Rect::FromSize((21 - x) * scale / shrink, (22 - y) * scale / shrink,
                                              std::max(scale / shrink, 1),
                                              std::max(scale / shrink, 1)),
                          gdi::Brush::Solid(kInk));
        };
        // Enlarged by one, the rectangle {20, 21, 23, 23} has its origin at (19, 20).
        ASSERT_TRUE(view.RectEditPaint({20, 21, 23, 23}, proc));
        const views::ScreenState& s = view.Screen;
        // The left edge less one, moved down to a multiple of zoomOut: 19 at zoomOut 1, and 19 -
        // 19 % 2 = 18 at zoomOut 2.
        EXPECT_EQ(originX, 19 - 19 % c.zoomOut);
        EXPECT_EQ(originY, 20);
        // From the origin to the right edge plus one (24), padded to a multiple of zoomOut: 24 -
        // 19 = 5 at zoomOut 1, and 24 - 18 = 6, needing no padding, at zoomOut 2.
        const int visible = 23 + 1 - originX + (c.zoomOut - (24 - originX) % c.zoomOut) % c.zoomOut;
        // At screen resolution the width scales: 5 * 4 = 20 at 4:1 and 6 / 2 = 3 at 1:2.
        EXPECT_EQ(procArea.Width(), c.bitmapResolution ? visible : visible * c.zoomIn / c.zoomOut);
        // Bitmap (21, 22) on the canvas: (44, 48), 4 x 4, at 4:1; (11, 12) at 1:1; (5, 6), 1 x 1,
        // at 1:2.
        const int left = (21 - s.X) * c.zoomIn / c.zoomOut;
        const int top = (22 - s.Y) * c.zoomIn / c.zoomOut;
        const int size = std::max(c.zoomIn / c.zoomOut, 1);
        // Inked where meant, the plain picture elsewhere.
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 100; ++x) {
                const bool inked = x >= left && x < left + size && y >= top && y < top + size;
                ASSERT_EQ(view.Canvas().Pixel(x, y), inked ? kInk : At(plain, view, x, y))
                    << x << "," << y;
            }
        }
    }
}

// The application's hooks see the rectangle's canvas position and bitmap area, and
// PaintImageEdit hands over the picture now on the canvas.
TEST(RectPaint, HooksSeeTheRectangle) {
    QVLayerImage view;
    view.resize(100, 80);
    view.SetColor(kBackground);
    StackModel model(200, 150, 24);
    BuildStack(view, model, 2, 6);
    Arrange(view, model, 1, {true, true});
    view.ZoomIn = 4;
    view.PositionX = 10;
    view.PositionY = 20;
    PaintNow(view);
    // Each hook appends four ints, so the list keeps the order of the calls.
    std::vector<std::array<int, 4>> seen;
    view.OnPaintRange = [&](QVLayerImage*, gdi::DeviceContext& dc, int x, int y) {
        seen.push_back({x, y, dc.Bounds().Width(), dc.Bounds().Height()});
    };
    view.OnPaintVector = [&](gdi::DeviceContext&, int px, int py, int vw, int vh) {
        seen.push_back({px, py, vw, vh});
    };
    view.OnLayerGridRectPaint = [&](gdi::DeviceContext&, int px, int py, int vw, int vh) {
        seen.push_back({px, py, vw, vh});
    };
    // A 3 x 2 bitmap rectangle at 4:1 with the view at (10, 20).
    ASSERT_TRUE(view.RectPaint({12, 23, 15, 25}, false));
    // OnPaintRange gets canvas ((12 - 10) * 4, (23 - 20) * 4) = (8, 12) and a 12 x 8 context.
    // OnPaintVector gets the same canvas position, and OnLayerGridRectPaint gets the bitmap
    // rectangle's corner and size. The order must be range, vector, grid.
    const std::vector<std::array<int, 4>> want = {{8, 12, 12, 8}, {8, 12, 0, 0}, {12, 23, 3, 2}};
    EXPECT_EQ(seen, want);

    view.OnPaintRange = nullptr;
    view.OnPaintVector = nullptr;
    view.OnLayerGridRectPaint = nullptr;
    const auto before = Grab(view);
    // The context already shows the canvas picture, and what the callback draws there lands on the
    // canvas.
    view.PaintImageEdit([&](QVImage* sender, gdi::DeviceContext& dc) {
        EXPECT_EQ(sender, &view);
        EXPECT_EQ(gdi::GetPixel(dc, 5, 6), At(before, view, 5, 6));
        gdi::FillRect(dc, {0, 0, 2, 2}, gdi::Brush::Solid(kScribble));
    });
    EXPECT_EQ(view.Canvas().Pixel(1, 1), kScribble);
    // The fill {0, 0, 2, 2} covers pixels 0..1 only, so (2, 2) keeps its earlier colour.
    EXPECT_EQ(view.Canvas().Pixel(2, 2), At(before, view, 2, 2));
}

// Rows written one by one: nothing the first time, the tile row before repainted when the
// rows enter another one; the result equals a full repaint.
TEST(LineRePaint, CallBackPaintRepaintsTheTileRowBefore) {
    QVLayerImage view;
    view.resize(100, 100);
    view.SetColor(kBackground);
    // Tall enough that the 100-row view from row 430 spans bitmap rows 430..530, across the tile
    // edge at 480.
    StackModel model(300, 700, 24);
    BuildStack(view, model, 2, 17);
    Arrange(view, model, 0, {true, true}); // no bmBefore: the current layer's tile rows
    view.PositionX = 0;
    view.PositionY = 430;
    // The remembered row is static, shared by every view, so each test clears it before and after
    // its row-by-row paints.
    QVLayerImage::ForgetCallBackRow();
    PaintNow(view);
    const auto old = Grab(view);
    // Canvas rows 10 and 60 show bitmap rows 440 (tile row 0) and 490 (tile row 1).
    view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), 0, 440, 300, 441);
    view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), 0, 490, 300, 491);
    const auto row = [&](int y) {
        std::vector<gdi::ColorRef> pixels;
        for (int x = 0; x < 100; ++x) {
            pixels.push_back(view.Canvas().Pixel(x, y));
        }
        return pixels;
    };
    const auto oldRow = [&](int y) {
        return std::vector<gdi::ColorRef>(old.begin() + y * 100, old.begin() + y * 100 + 100);
    };
    // Rows 440 and 479 both lie in tile row 0: the first call only remembers it, and staying in it
    // draws nothing.
    view.callBackPaint(440);
    view.callBackPaint(479);
    EXPECT_EQ(Grab(view), old);
    // Row 490 enters tile row 1, so tile row 0 is repainted: canvas row 10 (bitmap 440) shows the
    // fill, and canvas row 60 does not yet.
    view.callBackPaint(490);
    EXPECT_NE(row(10), oldRow(10));
    EXPECT_EQ(row(60), oldRow(60));
    // Row 10 is back in tile row 0, so tile row 1, the one written last, is repainted and canvas
    // row 60 now changes.
    view.callBackPaint(10);
    EXPECT_NE(row(60), oldRow(60));
    const auto rowWise = Grab(view);
    view.RepaintAll = true;
    PaintNow(view);
    EXPECT_EQ(rowWise, Grab(view));
    // The same through bmBefore: the current layer over the bottom one.
    Arrange(view, model, 1, {true, true});
    QVLayerImage::ForgetCallBackRow();
    PaintNow(view);
    view.CurrentBitmap->FillRect(gdi::RGB(200, 20, 30), 0, 450, 300, 451);
    // 450 is in tile row 0 and 520 in tile row 1, so the second call repaints tile row 0 with the
    // new row 450.
    view.callBackPaint(450);
    view.callBackPaint(520);
    const auto throughBefore = Grab(view);
    view.RepaintAll = true;
    PaintNow(view);
    EXPECT_EQ(throughBefore, Grab(view));
    // Scrolled since the last paint: bmScreen shows other rows, so the whole view is painted.
    view.PositionY = 300;
    view.CurrentBitmap->FillRect(gdi::RGB(20, 20, 230), 0, 330, 300, 331);
    // The position moved to 300 with no paint since, so this single call must repaint the whole
    // view, rows 300..400, to match.
    view.callBackPaint(330);
    const auto scrolled = Grab(view);
    view.RepaintAll = true;
    PaintNow(view);
    EXPECT_EQ(scrolled, Grab(view));
    QVLayerImage::ForgetCallBackRow();
}

// A row-by-row repaint keeps what a full paint draws over the layers: the mask overlay, the
// grid and the application's hooks, with the arguments a full paint gives them.
TEST(LineRePaint, KeepsTheOverlaysOfAFullPaint) {
    // Runs with the current layer at 0 and at 1.
    for (const bool withBefore : {false, true}) {
        SCOPED_TRACE(withBefore ? "over bmBefore" : "the current layer's tile row");
        QVLayerImage view;
        view.resize(100, 100);
        view.SetColor(kBackground);
        StackModel model(300, 700, 24);
        BuildStack(view, model, 2, 23);
        Arrange(view, model, withBefore ? 1 : 0, {true, true});
        view.PositionY = 430;
        // Black everywhere except a white block over columns 20..60 and rows 420..600, part of
        // which lies in the view.
        auto mask = std::make_unique<TUnionBitmap>();
        ASSERT_TRUE(mask->Create(300, 700, 24, {}));
        mask->FillRect(gdi::RGB(0, 0, 0), 0, 0, 300, 700);
        mask->FillRect(gdi::RGB(255, 255, 255), 20, 420, 60, 600);
        view.SetMask(std::move(mask));
        view.SetMaskEnabled(true);
        view.GridGapX = 7;
        view.GridGapY = 9;
        view.GridColor = gdi::RGB(0, 0, 255);
        view.Grid = true;
        std::vector<std::array<int, 4>> directly;
        view.OnPaintDirectly = [&](gdi::DeviceContext& dc, int px, int py, int vw, int vh) {
            directly.push_back({px, py, vw, vh});
            gdi::FillRect(dc, {5, 5, 15, 15}, gdi::Brush::Solid(gdi::RGB(250, 250, 0)));
        };
        int ranges = 0;
        // Asserts the canvas origin (0, 0) and paints a cyan square, so the square's presence
        // shows the hook's drawing survived.
        view.OnPaintRange = [&](QVLayerImage*, gdi::DeviceContext& dc, int x, int y) {
            ++ranges;
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            gdi::FillRect(dc, {80, 5, 90, 15}, gdi::Brush::Solid(gdi::RGB(0, 250, 250)));
        };
        int paints = 0;
        view.OnPaint = [&](QVImage*) { ++paints; };
        QVLayerImage::ForgetCallBackRow();
        PaintNow(view);
        // The change comes after the full paint, and the counters are reset, so only LineRePaint's
        // calls are counted.
        view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), 0, 440, 300, 445);
        directly.clear();
        ranges = 0;
        paints = 0;
        // Each hook must run once, OnPaintDirectly with the whole 100 x 100 view, as in a full
        // paint.
        ASSERT_TRUE(view.LineRePaint(0));
        const auto rowWise = Grab(view);
        EXPECT_EQ(directly, (std::vector<std::array<int, 4>>{{0, 0, 100, 100}}));
        EXPECT_EQ(ranges, 1);
        EXPECT_EQ(paints, 1);
        view.RepaintAll = true;
        PaintNow(view);
        EXPECT_EQ(rowWise, Grab(view));
        // The hooks' and the grid's pixels are there.
        EXPECT_EQ(At(rowWise, view, 10, 10), gdi::RGB(250, 250, 0));
        EXPECT_EQ(At(rowWise, view, 85, 10), gdi::RGB(0, 250, 250));
        // Column 49 is 7 times GridGapX 7, so a vertical grid line passes there.
        EXPECT_EQ(At(rowWise, view, 49, 50), gdi::RGB(0, 0, 255));
        QVLayerImage::ForgetCallBackRow();
    }
}

// Zoom 0 or negative, a zero-size control, positions and rectangles far outside: no crash,
// nothing drawn outside the picture or the control.
TEST(RectPaint, BadInputDrawsNothingOutside) {
    QVLayerImage view;
    view.resize(120, 90);
    view.SetColor(kBackground);
    // An 8-bit 100 x 80 image in a 120 x 90 control leaves strips that no paint may touch.
    StackModel model(100, 80, 8);
    BuildStack(view, model, 3, 5);
    Arrange(view, model, 1, {true, true, true});
    // Full int range, wholly negative, reaching kMax, a one-pixel column at kMax - 1, one row at
    // kMin, and reversed corners.
    const gdi::Rect rects[] = {{kMin, kMin, kMax, kMax}, {-50, -50, -10, -10},
                               {90, 70, kMax, kMax},     {kMax - 1, 0, kMax, 10},
                               {0, kMin, 10, kMin + 1},  {50, 50, 40, 40}};
    // Fills far beyond any context it gets, so only clipping keeps the ink inside.
    const auto ink = [](gdi::DeviceContext& dc, int, int) {
        gdi::FillRect(dc, {-1000, -1000, 100000, 100000}, gdi::Brush::Solid(gdi::RGB(0, 0, 0)));
    };
    // Return values are ignored here; only what stays on the canvas is checked.
    const auto tryAll = [&] {
        for (const gdi::Rect& rect : rects) {
            view.RectPaint(rect, false);
            view.RectScreenPaint(rect);
            view.RectEditPaint(rect, ink);
        }
        // Rows before and past the picture, and the extreme callback rows.
        view.LineRePaint(-5);
        view.LineRePaint(1000);
        view.callBackPaint(kMin);
        view.callBackPaint(kMax);
        view.PaintImageEdit([](QVImage*, gdi::DeviceContext& dc) {
            gdi::FillRect(dc, {-10, -10, 1000, 1000}, gdi::Brush::Solid(gdi::RGB(0, 0, 0)));
        });
    };
    // Zero, negative and 2^30 zooms; 2^30 times any size above 1 exceeds int.
    for (const auto& [zoomIn, zoomOut] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-2, -2},
                                          std::pair{1 << 30, 1}, std::pair{1, 1 << 30}}) {
        view.ZoomIn = zoomIn;
        view.ZoomOut = zoomOut;
        PaintNow(view);
        tryAll();
        // The control's bottom-right corner must keep the background after every bad zoom.
        EXPECT_EQ(view.Canvas().Pixel(119, 89), kBackground);
    }
    view.ZoomIn = 1;
    view.ZoomOut = 1;
    // Positions left of and above the image, just past its bottom-right corner, and at kMax, tried
    // with the partial repaints alone.
    for (const auto& [x, y] : {std::pair{-50, -50}, std::pair{100, 80}, std::pair{kMax, 5}}) {
        view.PositionX = x;
        view.PositionY = y;
        tryAll();
    }
    view.PositionX = 0;
    view.PositionY = 0;
    PaintNow(view);
    tryAll();
    // The picture is 100 x 80 in a 120 x 90 control: the strips beyond it keep their colour.
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 120; ++x) {
            if (x >= 100 || y >= 80) {
                ASSERT_EQ(view.Canvas().Pixel(x, y), kBackground) << x << "," << y;
            }
        }
    }
    // The picture's last pixel is painted, so the strip check is not passing on an unpainted
    // canvas.
    EXPECT_NE(view.Canvas().Pixel(99, 79), kBackground);
    view.resize(0, 0);
    // A zero-size control: RectPaint still reports success, and the remaining calls must not fail.
    EXPECT_TRUE(view.RectPaint({0, 0, 10, 10}, false));
    tryAll();
}

} // namespace
