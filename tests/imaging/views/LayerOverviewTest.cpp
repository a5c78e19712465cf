// The layered view's overview: the reduced composition against the independent model of the
// stack, changes made off screen reaching it through the repaint, the changed marks used up,
// the rectangle update's scaling and events, and drawing it into a device context.

#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

namespace {

using namespace views_test;

constexpr int kWidth = 984; // three tile columns, two tile rows
constexpr int kHeight = 488;

void PaintNow(QVLayerImage& view) {
    static_cast<widgets::GraphicControl&>(view).Repaint();
}

std::uint32_t OverviewAt(QVLayerImage& view, int x, int y) {
    const gdi::Bitmap& pixels = view.bmFullView->Handle.pixels;
    return view.bmFullView->BitsPerPixel == 8 ? gdi::ReadPixel<8>(pixels.Row(y), x)
                                              : gdi::ReadPixel<24>(pixels.Row(y), x);
}

// Overview pixels that differ from the model's composition at the bitmap point each one
// stands for (the top-left one of its area); the first described in *first.
int CompareOverview(QVLayerImage& view, const StackModel& model, int numerator, int denominator,
                    std::string* first) {
    int mismatches = 0;
    for (int y = 0; y < view.bmFullView->Height; ++y) {
        for (int x = 0; x < view.bmFullView->Width; ++x) {
            const std::uint32_t got = OverviewAt(view, x, y);
            const std::uint32_t want =
                model.Composed(x * denominator / numerator, y * denominator / numerator);
            if (got != want && mismatches++ == 0) {
                *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " +
                         std::to_string(got) + " want " + std::to_string(want);
            }
        }
    }
    return mismatches;
}

// Sets a rectangle of layer k's image to value, in the bitmap and in the model, through row
// access (only the tiles it meets become changed).
void Scribble(QVLayerStack& stack, StackModel& model, int k, gdi::Rect rect, std::uint32_t value) {
    TUnionBitmap& image = *stack.GetLayerBitmap(k);
    Rows& rows = model.layers[static_cast<std::size_t>(k)].image;
    ASSERT_TRUE(image.BeginLineAccess());
    for (int y = rect.top; y < rect.bottom; ++y) {
        std::uint8_t* line = image.GetLineSpan(y, rect.left, rect.Width());
        ASSERT_NE(line, nullptr);
        for (int x = rect.left; x < rect.right; ++x) {
            if (model.Depth() == 8) {
                gdi::WritePixel<8>(line, x, value);
                gdi::WritePixel<8>(rows[static_cast<std::size_t>(y)].data(), x, value);
            } else {
                gdi::WritePixel<24>(line, x, value);
                gdi::WritePixel<24>(rows[static_cast<std::size_t>(y)].data(), x, value);
            }
        }
        image.PutLineSpan(y, rect.left, rect.Width());
    }
    image.EndLineAccess();
}

// Makes every layer's image and mask constant over block x block squares (the value of the
// square's top-left pixel), in the stack and the model, so that the reduced levels of the
// union bitmaps hold exact pixels and an overview pixel is the composition of its area.
void MakeBlocky(QVLayerStack& stack, StackModel& model, int block) {
    const int w = model.Width();
    const int h = model.Height();
    const int bytes = model.Depth() / 8;
    for (int k = 0; k < stack.LayerCount(); ++k) {
        ModelLayer& layer = model.layers[static_cast<std::size_t>(k)];
        for (int y = 0; y < h; ++y) {
            const auto& from = layer.image[static_cast<std::size_t>(y - y % block)];
            auto& to = layer.image[static_cast<std::size_t>(y)];
            for (int x = 0; x < w; ++x) {
                std::copy_n(from.begin() + (x - x % block) * bytes, bytes, to.begin() + x * bytes);
            }
        }
        TUnionBitmap* mask = nullptr;
        union_test::WriteRows(*stack.GetLayerBitmap(k, &mask), layer.image);
        if (mask != nullptr) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    layer.covers[static_cast<std::size_t>(y) * w + x] =
                        layer.covers[static_cast<std::size_t>(y - y % block) * w + x - x % block];
                }
            }
            union_test::WriteRows(*mask, MaskRows(layer.covers, w, h, mask->BitsPerPixel));
        }
    }
}

struct OverviewCase {
    const char* name;
    int depth;
    int numerator;
    int denominator;
    int index;
    std::vector<bool> visible;
};

void PrintTo(const OverviewCase& c, std::ostream* out) {
    *out << c.name;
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

class LayerOverview : public ::testing::TestWithParam<OverviewCase> {};

// After the first paint, the overview holds the composition; a change in a tile that is not on
// screen reaches it with the next (incremental) repaint, and the changed marks are used up.
TEST_P(LayerOverview, FollowsTheCompositionAndOffScreenChanges) {
    const OverviewCase& c = GetParam();
    QVLayerImage view;
    view.resize(150, 100);
    StackModel model(kWidth, kHeight, c.depth);
    BuildStack(view, model, 4, 5);
    MakeBlocky(view, model, c.denominator);
    Arrange(view, model, c.index, c.visible);
    ASSERT_TRUE(view.InitbmFullView(c.numerator, c.denominator, 0));
    EXPECT_EQ(view.bmFullView->Width, kWidth * c.numerator / c.denominator);
    EXPECT_EQ(view.bmFullView->Height, kHeight * c.numerator / c.denominator);
    view.LayerChanged = true;
    PaintNow(view);
    std::string first;
    EXPECT_EQ(CompareOverview(view, model, c.numerator, c.denominator, &first), 0) << first;

    // One incremental repaint later every mark is used up.
    PaintNow(view);
    EXPECT_EQ(view.FullViewUpdate(false), 0);

    // The screen shows (0, 0) .. (150, 100); the change lies in the last tile column only.
    const std::uint32_t value = c.depth == 8 ? 77 : 0x123456;
    Scribble(view, model, c.index, {960, 300, 984, 488}, value);
    Scribble(view, model, c.index, {500, 20, 540, 60}, value);
    Scribble(view, model, c.index, {40, 40, 60, 60}, value);
    PaintNow(view);
    EXPECT_EQ(CompareOverview(view, model, c.numerator, c.denominator, &first), 0) << first;
    EXPECT_EQ(view.FullViewUpdate(false), 0);
    // The screen, repainted incrementally, is what a full repaint gives.
    const auto incremental = Grab(view);
    view.RepaintAll = true;
    PaintNow(view);
    EXPECT_EQ(Grab(view), incremental);
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, LayerOverview,
    ::testing::Values(OverviewCase{"8bit_1to1_current1", 8, 1, 1, 1, {true, true, true, true}},
                      OverviewCase{"8bit_1to2_current2", 8, 1, 2, 2, {true, true, true, true}},
                      OverviewCase{"8bit_1to4_hiddenBottom", 8, 1, 4, 0, {false, true, true, true}},
                      OverviewCase{"24bit_1to1_current3", 24, 1, 1, 3, {true, false, true, true}},
                      OverviewCase{"24bit_1to2_current1", 24, 1, 2, 1, {true, true, true, false}},
                      OverviewCase{"24bit_1to1_current0", 24, 1, 1, 0, {true, true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The incremental repaint after SkipFullViewUpdate leaves the overview as it was; the change
// reaches it with the repaint after that. The current layer's thumbnail follows the overview.
TEST(LayerOverviewUpdate, SkipFullViewUpdateDefersTheChange) {
    QVLayerImage view;
    view.resize(100, 100);
    StackModel model(kWidth, kHeight, 8);
    BuildStack(view, model, 1, 9);
    ASSERT_TRUE(view.InitbmFullView(1, 1, 0));
    view.LayerChanged = true;
    PaintNow(view);
    Scribble(view, model, 0, {600, 100, 700, 200}, 42);
    view.SkipFullViewUpdate = true;
    PaintNow(view);
    EXPECT_FALSE(view.SkipFullViewUpdate);
    EXPECT_NE(OverviewAt(view, 650, 150), 42u);
    PaintNow(view);
    EXPECT_EQ(OverviewAt(view, 650, 150), 42u);
    // The thumbnail is 500 x 500: its pixel (329, 153) shows image pixel (647, 149).
    ASSERT_TRUE(view.Layer(0).Thumbnail->Allocated());
    const gdi::Bitmap& thumbnail = view.Layer(0).Thumbnail->Handle.pixels;
    EXPECT_EQ(gdi::ReadPixel<8>(thumbnail.Row(153), 329), 42u);
}

// The rectangle and row repaints bring the overview along: RectPaint unless told not to,
// LineRePaint always (and then no tile counts as changed).
TEST(LayerOverviewUpdate, RectangleAndRowRepaintsUpdateTheOverview) {
    QVLayerImage view;
    view.resize(200, 200);
    StackModel model(kWidth, kHeight, 8);
    BuildStack(view, model, 1, 5);
    ASSERT_TRUE(view.InitbmFullView(1, 1, 0));
    view.LayerChanged = true;
    PaintNow(view);

    Scribble(view, model, 0, {20, 20, 30, 30}, 17);
    ASSERT_TRUE(view.RectPaint({20, 20, 30, 30}, true));
    EXPECT_NE(OverviewAt(view, 25, 25), 17u) << "noFullView updated the overview";
    ASSERT_TRUE(view.RectPaint({20, 20, 30, 30}, false));
    EXPECT_EQ(OverviewAt(view, 25, 25), 17u);

    Scribble(view, model, 0, {40, 40, 50, 50}, 23);
    ASSERT_TRUE(view.LineRePaint(0));
    EXPECT_EQ(OverviewAt(view, 45, 45), 23u);
    EXPECT_EQ(view.FullViewUpdate(false), 0) << "a tile still counts as changed";
}

// Without an overview the repaint uses up the marks of the tiles on screen only, so that an
// overview made later still finds the changes made elsewhere.
TEST(LayerOverviewUpdate, NoOverviewKeepsChangesMadeOffScreen) {
    QVLayerImage view;
    view.resize(100, 100);
    StackModel model(kWidth, kHeight, 24);
    BuildStack(view, model, 2, 3);
    PaintNow(view);
    PaintNow(view);
    Scribble(view, model, model.index, {10, 10, 20, 20}, 0x010203);
    Scribble(view, model, model.index, {900, 400, 950, 450}, 0x040506);
    PaintNow(view);
    ASSERT_TRUE(view.InitbmFullView(1, 1, 0));
    EXPECT_EQ(view.FullViewUpdate(false), 1);
    EXPECT_EQ(OverviewAt(view, 920, 420), model.Composed(920, 420));
    // The tile on screen was used up: the overview keeps its fill there.
    EXPECT_EQ(OverviewAt(view, 15, 15), 0u);
}

// The rectangle update scales the rectangle to the overview (truncating), raises the events
// on a scratch copy (what they draw does not reach the overview) and brings the overview up
// to date.
TEST(LayerOverviewUpdate, RectangleUpdateScalesAndRaisesEvents) {
    QVLayerImage view;
    view.resize(100, 100);
    StackModel model(kWidth, kHeight, 24);
    BuildStack(view, model, 1, 4);
    ASSERT_TRUE(view.InitbmFullView(1, 4, 0));
    ASSERT_EQ(view.bmFullView->Width, 246);
    ASSERT_EQ(view.bmFullView->Height, 122);
    std::vector<std::array<int, 4>> vector;
    std::vector<std::array<int, 4>> rect;
    view.OnPaintVector = [&](gdi::DeviceContext& dc, int px, int py, int w, int h) {
        vector.push_back({px, py, w, h});
        gdi::FillRect(dc, {0, 0, w, h}, gdi::Brush::Solid(gdi::RGB(9, 9, 9)));
    };
    view.OnFullViewRectPaint = [&](gdi::DeviceContext&, int x, int y, int w, int h) {
        rect.push_back({x, y, w, h});
    };
    struct Case {
        std::array<int, 4> bitmap;
        std::array<int, 4> overview;
    };
    const Case cases[] = {{{100, 40, 200, 80}, {25, 10, 50, 20}},
                          {{0, 0, kWidth, kHeight}, {0, 0, 246, 122}},
                          {{983, 487, 1, 1}, {245, 121, 0, 0}}};
    for (const Case& c : cases) {
        vector.clear();
        rect.clear();
        view.FullViewUpdateRect(c.bitmap[0], c.bitmap[1], c.bitmap[2], c.bitmap[3]);
        ASSERT_EQ(rect.size(), 1u);
        EXPECT_EQ(rect[0], c.overview);
        ASSERT_EQ(vector.size(), 1u);
        EXPECT_EQ(vector[0], (std::array<int, 4>{-1, -1, 246, 122}));
    }
    EXPECT_NE(OverviewAt(view, 5, 5), 0x090909u);
    // A change drawn by the rectangle update; its marks stay for the next repaint.
    Scribble(view, model, 0, {0, 0, 480, 480}, 0x0A0B0C);
    view.FullViewUpdateRect(0, 0, 480, 480);
    EXPECT_EQ(OverviewAt(view, 30, 30), 0x0A0B0Cu);
    EXPECT_EQ(view.FullViewUpdate(false), 1);
}

// FbmFullViewUdate stretches a context's picture into the overview at the scaled rectangle;
// FullViewPaint draws the overview with the vector event raised on it first.
TEST(LayerOverviewUpdate, DrawingIntoAndOutOfTheOverview) {
    QVLayerImage view;
    view.resize(100, 100);
    StackModel model(kWidth, kHeight, 24);
    BuildStack(view, model, 1, 6);
    ASSERT_TRUE(view.InitbmFullView(1, 2, 0));
    // A full repaint composes the overview and uses up every changed mark.
    view.LayerChanged = true;
    PaintNow(view);
    gdi::Bitmap source(10, 10, 24);
    gdi::DeviceContext sourceDC(source);
    gdi::FillRect(sourceDC, {0, 0, 10, 10}, gdi::Brush::Solid(gdi::RGB(0x11, 0x22, 0x33)));
    ASSERT_TRUE(view.FbmFullViewUdate(sourceDC, 100, 50, 40, 20, 10, 10));
    EXPECT_EQ(OverviewAt(view, 50, 25), 0x112233u);
    EXPECT_EQ(OverviewAt(view, 69, 34), 0x112233u);
    EXPECT_NE(OverviewAt(view, 70, 25), 0x112233u);
    EXPECT_NE(OverviewAt(view, 50, 35), 0x112233u);

    gdi::Bitmap target(600, 300, 24);
    gdi::DeviceContext targetDC(target);
    gdi::FillRect(targetDC, {0, 0, 600, 300}, gdi::Brush::Solid(gdi::RGB(1, 1, 1)));
    int vectors = 0;
    view.OnPaintVector = [&](gdi::DeviceContext& dc, int px, int py, int, int) {
        EXPECT_EQ(px, -1);
        EXPECT_EQ(py, -1);
        gdi::SetPixel(dc, 0, 0, gdi::RGB(7, 7, 7));
        ++vectors;
    };
    view.FullViewPaint(targetDC, 400, 200);
    EXPECT_EQ(vectors, 1);
    EXPECT_EQ(gdi::GetPixel(targetDC, 0, 0), gdi::RGB(7, 7, 7));
    EXPECT_NE(OverviewAt(view, 0, 0), 0x070707u);
    EXPECT_EQ(gdi::GetPixel(targetDC, 55, 30), gdi::RGB(0x11, 0x22, 0x33));
    const std::uint32_t shown = OverviewAt(view, 300, 100);
    EXPECT_EQ(gdi::GetPixel(targetDC, 300, 100),
              gdi::RGB((shown >> 16) & 0xFF, (shown >> 8) & 0xFF, shown & 0xFF));
    // Only width x height of it.
    EXPECT_EQ(gdi::GetPixel(targetDC, 450, 100), gdi::RGB(1, 1, 1));
    EXPECT_EQ(gdi::GetPixel(targetDC, 100, 250), gdi::RGB(1, 1, 1));
}

// Bad arguments allocate nothing; the updates then do nothing.
TEST(LayerOverviewUpdate, NoOverviewForBadArguments) {
    QVLayerImage view;
    StackModel model(40, 30, 8);
    BuildStack(view, model, 1, 1);
    EXPECT_FALSE(view.InitbmFullView(0, 1, 0));
    EXPECT_FALSE(view.InitbmFullView(1, 0, 0));
    EXPECT_FALSE(view.InitbmFullView(1, 100, 0));
    EXPECT_FALSE(view.bmFullView->Allocated());
    EXPECT_EQ(view.FullViewUpdate(true), 0);
    EXPECT_EQ(view.FullViewLineUpdate(0), 0);
    view.FullViewUpdateRect(0, 0, 10, 10);
    ASSERT_TRUE(view.InitbmFullView(1, 1, 0));
    EXPECT_EQ(view.FullViewLineUpdate(-1), 0);
    EXPECT_EQ(view.FullViewLineUpdate(1), 0);
    EXPECT_EQ(view.FullViewLineUpdate(0), 1);
}

} // namespace
