// The layered view on screen: PaintTop against the independent model of the stack at 1:1 and
// 4:1 with hidden layers, the incremental repaint against a full one, the mask overlay, the sub
// image, the grid's phase and spacing rules, and bad view state.

#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

namespace {

using namespace views_test;

constexpr gdi::ColorRef kBackground = gdi::RGB(255, 0, 255);
constexpr int kWidth = 493;
constexpr int kHeight = 487;

// The colour a stored value of the model shows.
gdi::ColorRef Shown(std::uint32_t value, int depth) {
    if (depth == 8) {
        const gdi::RGBQuad entry = DistinctPalette()[value & 0xFF];
        return gdi::RGB(entry.red, entry.green, entry.blue);
    }
    return gdi::RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void PaintNow(QVLayerImage& view) {
    static_cast<widgets::GraphicControl&>(view).Repaint();
}

std::vector<gdi::ColorRef> Grab(QVLayerImage& view) {
    std::vector<gdi::ColorRef> pixels;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            pixels.push_back(view.Canvas().Pixel(x, y));
        }
    }
    return pixels;
}

// Canvas pixels that differ from the model's composition of the bitmap point they show (the
// first one described in *first), and pixels outside the picture not in the control's colour.
int CompareToModel(QVLayerImage& view, const StackModel& model, std::string* first) {
    const views::ScreenState& s = view.Screen;
    int mismatches = 0;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            const bool inside = x < s.ScreenWidth && y < s.ScreenHeight;
            const gdi::ColorRef want = inside
                                           ? Shown(model.Composed(s.X + x * s.ZoomOut / s.ZoomIn,
                                                                  s.Y + y * s.ZoomOut / s.ZoomIn),
                                                   model.Depth())
                                           : kBackground;
            const gdi::ColorRef got = view.Canvas().Pixel(x, y);
            if (got != want && mismatches++ == 0) {
                *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " +
                         std::to_string(got) + " want " + std::to_string(want);
            }
        }
    }
    return mismatches;
}

struct ViewCase {
    const char* name;
    int zoomIn;
    int positionX;
    int positionY;
};

class LayerPaintDepth : public ::testing::TestWithParam<int> {};

// Positions straddle the tile edges at 480; the control reaches past the picture's right and
// bottom edges in some cases, where the control's colour must show.
TEST_P(LayerPaintDepth, PaintTopShowsTheModelsComposition) {
    QVLayerImage view;
    view.resize(160, 120);
    view.SetColor(kBackground);
    StackModel model(kWidth, kHeight, GetParam());
    BuildStack(view, model, 4, 7);
    const ViewCase views[] = {{"1:1", 1, 400, 420}, {"4:1", 4, 470, 460}, {"4:1 at 0,0", 4, 0, 0}};
    const std::vector<std::vector<bool>> patterns = {{true, true, true, true},
                                                     {false, true, true, true},
                                                     {true, true, false, true},
                                                     {true, false, true, true}};
    for (const auto& visible : patterns) {
        for (const int index : {0, 1, 2, 3}) {
            Arrange(view, model, index, visible);
            for (const ViewCase& c : views) {
                SCOPED_TRACE(std::string(c.name) + ", current " + std::to_string(index) +
                             ", visible " + std::to_string(visible[0]) +
                             std::to_string(visible[1]) + std::to_string(visible[2]) +
                             std::to_string(visible[3]));
                view.ZoomIn = c.zoomIn;
                view.PositionX = c.positionX;
                view.PositionY = c.positionY;
                PaintNow(view);
                std::string first;
                EXPECT_EQ(CompareToModel(view, model, &first), 0) << first;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, LayerPaintDepth, ::testing::Values(8, 24),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

// After one tile of the current layer changed, the repaint draws the changed tiles only, and
// the result equals a full repaint pixel for pixel: with layers below and above, with the
// current layer hidden (white below the layers above), and with an own composite below.
TEST(LayerPaint, IncrementalRepaintEqualsAFullOne) {
    struct Case {
        const char* name;
        int index;
        std::vector<bool> visible;
    };
    const Case cases[] = {{"between two layers", 1, {true, true, true}},
                          {"hidden bottom layer under two", 0, {false, true, true}},
                          {"over a composite below", 2, {true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerImage view;
        view.resize(300, 250);
        view.SetColor(kBackground);
        StackModel model(kWidth * 2, kHeight, 24);
        BuildStack(view, model, 3, 11);
        Arrange(view, model, c.index, c.visible);
        view.PositionX = 350;
        view.PositionY = 300;
        PaintNow(view);
        const auto scribble = [&view] {
            gdi::DeviceContext* screen = view.bmScreen->GetDC();
            ASSERT_NE(screen, nullptr);
            gdi::FillRect(*screen, {0, 0, 20, 20}, gdi::Brush::Solid(gdi::RGB(1, 2, 3)));
            view.bmScreen->ReleaseDC(screen);
        };
        // The tiles at (480, 0) and (480, 480) change; the one at (0, 0) not.
        view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), 490, 400, 600, 487);
        scribble();
        PaintNow(view);
        EXPECT_EQ(view.Canvas().Pixel(5, 5), gdi::RGB(1, 2, 3)) << "an unchanged tile was redrawn";
        view.RepaintAll = true;
        PaintNow(view);
        const auto full = Grab(view);
        EXPECT_NE(view.Canvas().Pixel(5, 5), gdi::RGB(1, 2, 3));
        // Changed twice and repainted incrementally each time: the same as the full repaint.
        view.CurrentBitmap->FillRect(gdi::RGB(90, 20, 230), 500, 410, 520, 430);
        PaintNow(view);
        view.CurrentBitmap->FillRect(gdi::RGB(10, 200, 30), 500, 410, 520, 430);
        PaintNow(view);
        EXPECT_EQ(Grab(view), full);
    }
}

TEST(LayerPaint, MaskOverlayAndSubImage) {
    QVLayerImage view;
    view.resize(100, 80);
    view.SetColor(kBackground);
    StackModel model(200, 150, 24);
    BuildStack(view, model, 3, 3);
    Arrange(view, model, 1, {true, true, true});
    view.PositionX = 20;
    view.PositionY = 10;
    PaintNow(view);
    const auto plain = Grab(view);
    const auto at = [&](const std::vector<gdi::ColorRef>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y) * 100 + x];
    };
    // Mask overlay: white mask pixels invert what is shown.
    auto mask = std::make_unique<TUnionBitmap>();
    ASSERT_TRUE(mask->Create(200, 150, 24, {}));
    mask->FillRect(gdi::RGB(0, 0, 0), 0, 0, 200, 150);
    mask->FillRect(gdi::RGB(255, 255, 255), 30, 20, 40, 30);
    view.SetMask(std::move(mask));
    view.SetMaskEnabled(true);
    PaintNow(view);
    EXPECT_EQ(view.Canvas().Pixel(10, 10), at(plain, 10, 10) ^ 0xFFFFFF);
    EXPECT_EQ(view.Canvas().Pixel(9, 10), at(plain, 9, 10));
    view.SetMaskEnabled(false);
    // The sub image: 10 x 10 at bitmap (50, 40), its mask covering the left half.
    view.SetSubEnabled(true);
    ASSERT_TRUE(view.SubBitmap->Create(10, 10, 24, {}));
    view.SubBitmap->FillRect(gdi::RGB(0, 128, 255), 0, 0, 10, 10);
    ASSERT_TRUE(view.SubMask->Create(10, 10, 24, {}));
    view.SubMask->FillRect(gdi::RGB(255, 255, 255), 0, 0, 10, 10);
    view.SubMask->FillRect(gdi::RGB(0, 0, 0), 0, 0, 5, 10);
    view.SubLeft = 50;
    view.SubTop = 40;
    view.SetSubVisible(true);
    PaintNow(view);
    // Canvas (30, 30) shows bitmap (50, 40). The top layer lies above the sub image.
    const auto shown = [&](int x, int y) { return view.Canvas().Pixel(x, y); };
    const int covered = [&] {
        int count = 0;
        for (int y = 30; y < 40; ++y) {
            for (int x = 30; x < 35; ++x) {
                const bool topCovers =
                    model.layers[2].covers[static_cast<std::size_t>(y + 10) * 200 + x + 20] != 0;
                EXPECT_EQ(shown(x, y), topCovers ? at(plain, x, y) : gdi::RGB(0, 128, 255))
                    << x << "," << y;
                count += topCovers ? 0 : 1;
            }
        }
        return count;
    }();
    EXPECT_GT(covered, 0);
    for (int y = 30; y < 40; ++y) {
        EXPECT_EQ(shown(36, y), at(plain, 36, y));
    }
    // bmScreen never holds the sub image; hiding it brings back the plain picture.
    view.SetSubVisible(false);
    PaintNow(view);
    EXPECT_EQ(Grab(view), plain);
}

// Grid spacing and phase: no grid below 5 screen pixels; lines at bitmap coordinates that are
// multiples of the gap, marked ones at multiples of gap x mark.
TEST(LayerPaint, GridLinesFollowTheBitmapsGrid) {
    struct Case {
        const char* name;
        int x;
        int zoomIn;
        int zoomOut;
        double gap;
        int mark;
        std::vector<int> lines;  // canvas columns of ordinary lines (first few)
        std::vector<int> marked; // canvas columns of marked lines
    };
    const Case cases[] = {
        {"1:1 gap 4: none", 0, 1, 1, 4, 0, {}, {}},
        {"4:1 gap 1: none (4 pixels)", 0, 4, 1, 1, 0, {}, {}},
        {"4:1 gap 2 from 0", 0, 4, 1, 2, 0, {0, 8, 16, 24}, {}},
        {"4:1 gap 2 from 3", 3, 4, 1, 2, 0, {4, 12, 20}, {}},
        {"1:3 gap 15 from 0", 0, 1, 3, 15, 0, {0, 5, 10}, {}},
        {"2:1 gap 3 from 1, marks every 2", 1, 2, 1, 3, 2, {4, 16}, {10, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gdi::Bitmap picture(40, 30, 24);
        gdi::DeviceContext dc(picture);
        gdi::FillRect(dc, {0, 0, 40, 30}, gdi::Brush::Solid(gdi::RGB(255, 255, 255)));
        const views::GridStyle grid{c.gap, c.gap, c.mark, gdi::RGB(0, 0, 0), gdi::RGB(255, 0, 0)};
        ASSERT_TRUE(views::PaintGridLines(dc, c.x, c.x, 40, 30, c.zoomIn, c.zoomOut, grid));
        std::vector<int> lines;
        std::vector<int> marked;
        // A row between horizontal lines.
        int freeRow = 0;
        for (int y = 0; y < 30; ++y) {
            bool any = false;
            for (int x = 0; x < 40; ++x) {
                any = any || gdi::GetPixel(dc, x, y) == gdi::RGB(255, 255, 255);
            }
            if (any && gdi::GetPixel(dc, 39, y) != gdi::RGB(0, 0, 0) &&
                gdi::GetPixel(dc, 39, y) != gdi::RGB(255, 0, 0)) {
                freeRow = y;
                break;
            }
        }
        for (int x = 0; x < 40; ++x) {
            const gdi::ColorRef pixel = gdi::GetPixel(dc, x, freeRow);
            if (pixel == gdi::RGB(0, 0, 0)) {
                lines.push_back(x);
            } else if (pixel == gdi::RGB(255, 0, 0)) {
                marked.push_back(x);
            }
        }
        lines.resize(std::min(lines.size(), c.lines.size()));
        EXPECT_EQ(lines, c.lines);
        marked.resize(std::min(marked.size(), c.marked.size()));
        EXPECT_EQ(marked, c.marked);
    }
}

// Zoom 0 or negative, a zero-size control, positions far outside the picture, an inactive
// view with two layers: no crash, nothing outside the control, and the view paints again.
TEST(LayerPaint, BadStateNeverCrashes) {
    QVLayerImage view;
    view.resize(60, 40);
    view.SetColor(kBackground);
    StackModel model(100, 90, 8);
    BuildStack(view, model, 2, 5);
    Arrange(view, model, 1, {true, true});
    for (const auto& [zoomIn, zoomOut] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-2, -2},
                                          std::pair{1 << 30, 1}, std::pair{1, 1 << 30}}) {
        view.ZoomIn = zoomIn;
        view.ZoomOut = zoomOut;
        PaintNow(view);
        EXPECT_EQ(view.Canvas().Pixel(59, 39), kBackground);
    }
    view.ZoomIn = 1;
    view.ZoomOut = 1;
    for (const auto& [x, y] : {std::pair{-50, -50}, std::pair{100, 90}, std::pair{1 << 30, 5}}) {
        view.PositionX = x;
        view.PositionY = y;
        PaintNow(view);
    }
    view.resize(0, 0);
    PaintNow(view);
    view.resize(60, 40);
    view.PositionX = 0;
    view.PositionY = 0;
    PaintNow(view);
    std::string first;
    EXPECT_EQ(CompareToModel(view, model, &first), 0) << first;
    // Inactive with two layers: the frozen picture stays even when the position changes.
    const auto frozen = Grab(view);
    ASSERT_TRUE(view.Deactivate());
    view.PositionX = 30;
    PaintNow(view);
    EXPECT_EQ(Grab(view), frozen);
}

} // namespace
