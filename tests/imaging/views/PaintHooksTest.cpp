// The application's drawing hooks of both views: which run after a paint, in which order,
// with which arguments, and that what they draw reaches the canvas; and the repeat view's
// reduced picture.

#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"

#include "tests/imaging/views/LayerViewSupport.h"

#include "platform/gdi/Draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace views_test;

constexpr gdi::ColorRef kBackground = gdi::RGB(255, 0, 255);
constexpr gdi::ColorRef kPicture = gdi::RGB(20, 40, 60);

void Dot(gdi::DeviceContext& dc, int x, int y, gdi::ColorRef colour) {
    gdi::FillRect(dc, {x, y, x + 1, y + 1}, gdi::Brush::Solid(colour));
}

// PaintTop: OnPaintRange (0, 0), the grid, OnPaintVector (0, 0, 0, 0), OnPaintDirectly (0, 0,
// screen size) on the off-screen picture, then the copy to the canvas and OnPaint.
TEST(PaintHooks, PaintTopRaisesTheLayerHooksInOrder) {
    struct Case {
        const char* name;
        int zoomIn, zoomOut;
        int screenWidth, screenHeight; // the picture's part of the 100 x 80 control
    };
    // A 60 x 30 picture.
    const Case cases[] = {{"1:1", 1, 1, 60, 30}, {"2:1", 2, 1, 100, 60}, {"1:2", 1, 2, 30, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerImage view;
        view.resize(100, 80);
        view.SetColor(kBackground);
        ASSERT_TRUE(view.Create(60, 30, 24, kPicture, {}));
        view.CurrentBitmap->FillRect(kPicture, 0, 0, 60, 30);
        view.SetZoom(c.zoomIn, c.zoomOut, nullptr);
        std::vector<std::string> log;
        view.OnPaintRange = [&](QVLayerImage* sender, gdi::DeviceContext& dc, int x, int y) {
            EXPECT_EQ(sender, &view);
            log.push_back("range " + std::to_string(x) + "," + std::to_string(y));
            Dot(dc, 0, 0, gdi::RGB(1, 1, 1));
        };
        view.OnPaintVector = [&](gdi::DeviceContext& dc, int px, int py, int vw, int vh) {
            log.push_back("vector " + std::to_string(px) + "," + std::to_string(py) + "," +
                          std::to_string(vw) + "," + std::to_string(vh));
            Dot(dc, 1, 0, gdi::RGB(2, 2, 2));
        };
        view.OnPaintDirectly = [&](gdi::DeviceContext& dc, int px, int py, int vw, int vh) {
            log.push_back("directly " + std::to_string(px) + "," + std::to_string(py) + "," +
                          std::to_string(vw) + "," + std::to_string(vh));
            Dot(dc, vw - 1, vh - 1, gdi::RGB(3, 3, 3));
        };
        view.OnPaint = [&](QVImage* sender) {
            EXPECT_EQ(sender, &view);
            log.emplace_back("paint");
            // The picture is on the canvas already.
            EXPECT_EQ(view.Canvas().Pixel(c.screenWidth - 1, c.screenHeight - 1),
                      gdi::RGB(3, 3, 3));
        };
        view.RepaintAll = true;
        PaintNow(view);
        const std::string size =
            std::to_string(c.screenWidth) + "," + std::to_string(c.screenHeight);
        EXPECT_EQ(log, (std::vector<std::string>{"range 0,0", "vector 0,0,0,0",
                                                 "directly 0,0," + size, "paint"}));
        EXPECT_EQ(view.Canvas().Pixel(0, 0), gdi::RGB(1, 1, 1));
        EXPECT_EQ(view.Canvas().Pixel(1, 0), gdi::RGB(2, 2, 2));
        EXPECT_EQ(view.Canvas().Pixel(2, 0), kPicture);
        // Outside the picture: the control's colour.
        if (c.screenWidth < 100) {
            EXPECT_EQ(view.Canvas().Pixel(99, 0), kBackground);
        }
        EXPECT_EQ(view.Canvas().Pixel(0, 79), kBackground);
    }
}

// The repeat view: OnPaintCrossLine only when the application allows the line and it is
// shown, then OnPaintLocate and OnPaintZoom, all on the off-screen picture, then OnPaint.
TEST(PaintHooks, RepeatViewOverlayHooks) {
    struct Case {
        const char* name;
        bool active;
        bool shown;
        bool repeat;
        bool crossLine; // OnPaintCrossLine expected
    };
    const Case cases[] = {
        {"line allowed and shown", true, true, false, true},
        {"line shown, not allowed", false, true, false, false},
        {"line allowed, not shown", true, false, false, false},
        {"repeat mode", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVWeaveImage view;
        view.resize(80, 60);
        view.SetColor(kBackground);
        ASSERT_TRUE(view.Create(30, 20));
        view.SetRepeat(c.repeat);
        view.CrossLineActive = c.active;
        view.SetCrossLine(c.shown);
        std::vector<std::string> log;
        view.OnPaintCrossLine = [&](QVImage* sender, gdi::DeviceContext& dc) {
            EXPECT_EQ(sender, &view);
            log.emplace_back("crossline");
            Dot(dc, 5, 5, gdi::RGB(9, 9, 9));
        };
        view.OnPaintLocate = [&](QVImage* sender, gdi::DeviceContext& dc) {
            EXPECT_EQ(sender, &view);
            log.emplace_back("locate");
            Dot(dc, 0, 0, gdi::RGB(7, 7, 7));
        };
        view.OnPaintZoom = [&](QVImage* sender, gdi::DeviceContext& dc) {
            EXPECT_EQ(sender, &view);
            log.emplace_back("zoom");
            // The off-screen picture: the bitmap's visible part, not the control.
            EXPECT_EQ(dc.Target()->Width(), 30);
            EXPECT_EQ(dc.Target()->Height(), 20);
        };
        view.OnPaint = [&](QVImage*) { log.emplace_back("paint"); };
        view.PositionChange();
        static_cast<widgets::GraphicControl&>(view).Repaint();
        std::vector<std::string> expected;
        if (c.crossLine) {
            expected.emplace_back("crossline");
        }
        expected.insert(expected.end(), {"locate", "zoom", "paint"});
        EXPECT_EQ(log, expected);
        // The picture sits at the bottom left: its top-left pixel is canvas row 40.
        EXPECT_EQ(view.Canvas().Pixel(0, 40), gdi::RGB(7, 7, 7));
        EXPECT_EQ(view.Canvas().Pixel(5, 45) == gdi::RGB(9, 9, 9), c.crossLine);
        if (c.repeat) {
            // The hooks' drawing is part of the tile repeated over the control.
            EXPECT_EQ(view.Canvas().Pixel(30, 40), gdi::RGB(7, 7, 7));
        }
    }
}

// FullViewPaint draws the bitmap reduced by numerator / denominator at (0, 0), choosing the
// source size so that the scale is exact.
TEST(PaintHooks, RepeatViewFullViewPaint) {
    struct Case {
        const char* name;
        int numerator, denominator;
        int width, height; // drawn size
    };
    const Case cases[] = {{"1/1", 1, 1, 30, 21},
                          {"1/2", 1, 2, 15, 10},
                          {"2/3", 2, 3, 20, 14},
                          {"3/1", 3, 1, 90, 63},
                          {"nothing", 0, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVWeaveImage view;
        ASSERT_TRUE(view.Create(30, 21));
        // Column x of the bitmap in red, row y in green.
        gdi::DeviceContext* picture = view.Picture().GetDC();
        ASSERT_NE(picture, nullptr);
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 30; ++x) {
                gdi::SetPixel(*picture, x, y, gdi::RGB(x * 8, y * 8, 0));
            }
        }
        view.Picture().ReleaseDC(picture);
        gdi::Bitmap target(100, 70, 24);
        gdi::DeviceContext dc(target);
        gdi::FillRect(dc, {0, 0, 100, 70}, gdi::Brush::Solid(kBackground));
        view.FullViewPaint(dc, c.numerator, c.denominator);
        if (c.width == 0) {
            EXPECT_EQ(gdi::GetPixel(dc, 0, 0), kBackground);
            continue;
        }
        EXPECT_EQ(gdi::GetPixel(dc, c.width - 1, c.height - 1) == kBackground, false);
        EXPECT_EQ(gdi::GetPixel(dc, c.width, 0), kBackground);
        EXPECT_EQ(gdi::GetPixel(dc, 0, c.height), kBackground);
        // Destination pixel (x, y) shows source (x * d / n, y * d / n).
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.width - 1, c.height - 1},
                                   std::pair{c.width / 2, c.height / 3}}) {
            const int sx = x * c.denominator / c.numerator;
            const int sy = y * c.denominator / c.numerator;
            const gdi::ColorRef pixel = gdi::GetPixel(dc, x, y);
            EXPECT_EQ(gdi::GetRValue(pixel) / 8, sx) << x << "," << y;
            EXPECT_EQ(gdi::GetGValue(pixel) / 8, sy) << x << "," << y;
        }
    }
}

} // namespace
