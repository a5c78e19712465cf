// The view base: position and zoom rules, setters, the parent's zoom, the frame-region
// patterns; and the layered view's bitmap following its current layer.

#include "imaging/views/QVImage.h"
#include "imaging/views/QVLayerImage.h"

#include "platform/gdi/Pixels.h"

#include <gtest/gtest.h>

namespace {

// A view over a picture of the given size, the control 200 x 100.
struct ViewFixture {
    explicit ViewFixture(int width, int height = 500) {
        picture.Create(width, height, 24, {});
        view.resize(200, 100);
        view.Bitmap = &picture;
        view.OnPositionChange = [this](QVImage*) { ++positionEvents; };
    }
    TUnionBitmap picture;
    QVImage view;
    int positionEvents = 0;
};

TEST(QVImage, StartsAsTheTableSays) {
    QVImage view;
    EXPECT_EQ(view.width(), 105);
    EXPECT_EQ(view.height(), 105);
    EXPECT_EQ(view.Color(), 0x8000000Fu);
    EXPECT_EQ(view.ZoomIn, 1);
    EXPECT_EQ(view.ZoomOut, 1);
    EXPECT_EQ(view.GridGapX, 1.0);
    EXPECT_EQ(view.Bitmap, nullptr);
    EXPECT_FALSE(view.MaskEnabled);
}

struct PositionCase {
    const char* name;
    int bitmapWidth;
    int zoomIn;
    int zoomOut;
    int requested;
    int expected;
};

TEST(QVImage, PositionXIsClampedAndRounded) {
    const PositionCase cases[] = {
        {"negative", 1000, 1, 1, -5, 0},
        {"inside", 1000, 1, 1, 321, 321},
        {"beyond the right edge", 1000, 1, 1, 950, 800},
        {"bitmap narrower than the control", 150, 1, 1, 40, 0},
        {"zoom 1:3 rounds down", 1000, 1, 3, 10, 9},
        {"zoom 1:3 at the edge", 1000, 1, 3, 990, 399},
        {"zoom 4:1", 1000, 4, 1, 990, 950},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f(c.bitmapWidth);
        f.view.ZoomIn = c.zoomIn;
        f.view.ZoomOut = c.zoomOut;
        f.view.SetPositionX(c.requested);
        EXPECT_EQ(f.view.PositionX, c.expected);
        EXPECT_EQ(f.positionEvents, c.expected != 0 ? 1 : 0);
    }
}

TEST(QVImage, UnchangedPositionsRepaintOnlyWhenTheViewAsks) {
    ViewFixture f(1000);
    f.view.SetPositionX(0); // unchanged: PositionChange is not asked
    EXPECT_EQ(f.positionEvents, 0);
    f.view.SetPositionY(0); // unchanged: the base's PositionChange says true
    EXPECT_EQ(f.positionEvents, 1);
    f.view.SetPosition(30, 0); // only x changes
    EXPECT_EQ(f.view.PositionX, 30);
    EXPECT_EQ(f.positionEvents, 2);
    f.view.SetPosition(30, 1000); // y clamped to 500 - 100
    EXPECT_EQ(f.view.PositionY, 400);
    EXPECT_EQ(f.positionEvents, 3);

    // Re-validation after the picture shrank.
    f.picture.Create(100, 50, 24, {});
    f.view.SetPosition();
    EXPECT_EQ(f.view.PositionX, 0);
    EXPECT_EQ(f.view.PositionY, 0);
    f.view.PositionX = -7; // a negative position is left alone when the picture is smaller
    f.view.SetPosition();
    EXPECT_EQ(f.view.PositionX, -7);
}

TEST(QVImage, ZoomKeepsTheAnchorInPlace) {
    ViewFixture f(1000);
    f.view.SetZoom(2, 1, nullptr);
    EXPECT_EQ(f.view.PositionX, 50);
    EXPECT_EQ(f.view.PositionY, 25);
    EXPECT_EQ(f.positionEvents, 1);

    // Out to 1:2 about a given point: 300 + 100 - 100 * 2 = 200; y would be -50, so 0.
    ViewFixture g(1000);
    g.view.PositionX = 300;
    const gdi::Point center{100, 50};
    g.view.SetZoom(1, 2, &center);
    EXPECT_EQ(g.view.ZoomOut, 2);
    EXPECT_EQ(g.view.PositionX, 200);
    EXPECT_EQ(g.view.PositionY, 0);
    // Out to 1:3: the anchor is 100 * 2 = 200 pixels in; 200 + 200 - 200 * 3 / 2 = 100,
    // lowered to a multiple of 3.
    g.view.SetZoom(1, 3, &center);
    EXPECT_EQ(g.view.PositionX, 99);
}

TEST(QVImage, AParentImageDecidesTheZoom) {
    ViewFixture parent(1000);
    ViewFixture child(1000);
    child.view.ParentImage = &parent.view;
    parent.view.SetZoom(1, 3, nullptr);
    child.view.SetZoom(5, 1, nullptr);
    EXPECT_EQ(child.view.ZoomIn, 1);
    EXPECT_EQ(child.view.GetZoomOut(), 3);
    child.view.SetGrid(true);
    child.view.SetGridGapX(4.0);
    EXPECT_FALSE(child.view.Grid);
    EXPECT_EQ(child.view.GridGapX, 1.0);
    // A position setter copies the zoom too and does not clamp.
    parent.view.ZoomOut = 2;
    child.view.SetPositionX(5001);
    EXPECT_EQ(child.view.ZoomOut, 2);
    EXPECT_EQ(child.view.PositionX, 5000);
}

TEST(QVImage, MaskAndSubImageSetters) {
    QVImage view;
    view.SetMaskEnabled(true);
    EXPECT_FALSE(view.MaskEnabled);
    view.SetMask(std::make_unique<TUnionBitmap>());
    view.SetMaskEnabled(true);
    EXPECT_TRUE(view.MaskEnabled);
    view.SetMask(nullptr);
    EXPECT_FALSE(view.MaskEnabled);
    EXPECT_EQ(view.Mask, nullptr);

    view.SetSubEnabled(true);
    EXPECT_NE(view.SubBitmap, nullptr);
    EXPECT_NE(view.SubMask, nullptr);
    view.SetSubEnabled(false);
    EXPECT_EQ(view.SubBitmap, nullptr);
    view.SetGridMark(5);
    EXPECT_EQ(view.GridMark, 5);
}

TEST(QVImage, FramePatternsLiveFromTheFirstToTheLastView) {
    const int before = QVImage::FInstance;
    ASSERT_EQ(before, 0);
    EXPECT_EQ(QVImage::FrameRegion(0), nullptr);
    {
        QVImage first;
        {
            QVImage second;
            EXPECT_EQ(QVImage::FInstance, 2);
        }
        ASSERT_NE(QVImage::FrameRegion(0), nullptr);
        for (int k = 0; k < 8; ++k) {
            const gdi::Bitmap& frame = *QVImage::FrameRegion(k);
            ASSERT_EQ(frame.Width(), 8);
            ASSERT_EQ(frame.BitsPerPixel(), 4);
            for (int y = 0; y < 8; ++y) {
                int black = 0;
                for (int x = 0; x < 8; ++x) {
                    const std::uint32_t value = gdi::ReadPixel<4>(frame.Row(y), x);
                    // Frame k is frame 0 moved down by k rows.
                    EXPECT_EQ(value,
                              gdi::ReadPixel<4>(QVImage::FrameRegion(0)->Row((y - k + 8) % 8), x));
                    black += value == 0 ? 1 : 0;
                }
                EXPECT_EQ(black, 4);
            }
        }
        // The bottom row of frame 0 as stored: f0000fff.
        const gdi::Bitmap& frame0 = *QVImage::FrameRegion(0);
        EXPECT_EQ(gdi::ReadPixel<4>(frame0.Row(7), 0), 15u);
        EXPECT_EQ(gdi::ReadPixel<4>(frame0.Row(7), 1), 0u);
        EXPECT_EQ(gdi::ReadPixel<4>(frame0.Row(7), 5), 15u);
        EXPECT_EQ(gdi::ReadPixel<4>(frame0.Row(0), 4), 15u); // top row 0000ffff
        EXPECT_EQ(frame0.Palette()[15].red, 255);
    }
    EXPECT_EQ(QVImage::FInstance, 0);
    EXPECT_EQ(QVImage::FrameRegion(3), nullptr);
}

TEST(QVLayerImage, TheBitmapIsTheCurrentLayer) {
    QVLayerImage view;
    EXPECT_EQ(view.Bitmap, view.CurrentBitmap);
    ASSERT_TRUE(view.Create(600, 500, 24, 0, {}));
    ASSERT_TRUE(view.AddLayer("top", 600, 500, 24, 0, {}));
    EXPECT_EQ(view.Bitmap, view.Layer(1).Image.get());
    ASSERT_TRUE(view.SetIndex(0));
    EXPECT_EQ(view.Bitmap, view.Layer(0).Image.get());
    view.SetPositionX(550);
    EXPECT_EQ(view.PositionX, 600 - view.width());
    // Deactivating drops the sub-image flags.
    view.SetSubEnabled(true);
    view.SetSubVisible(true);
    ASSERT_TRUE(view.Deactivate());
    EXPECT_FALSE(view.SubEnabled);
    EXPECT_FALSE(view.SubVisible);
    // The background composite is the base's field.
    ASSERT_TRUE(view.Activate());
    ASSERT_TRUE(view.SetIndex(1));
    ASSERT_TRUE(view.InitBackGround(1));
    EXPECT_NE(view.bmBackGround, nullptr);
}

// Handing the view its own mask again changes nothing: the mask is neither freed nor
// repainted (a second owner of the same object gives it up).
TEST(QVImage, SetMaskWithTheCurrentMaskKeepsIt) {
    ViewFixture f(300);
    auto mask = std::make_unique<TUnionBitmap>();
    ASSERT_TRUE(mask->Create(300, 500, 24, {}));
    TUnionBitmap* const current = mask.get();
    f.view.SetMask(std::move(mask));
    f.view.SetMaskEnabled(true);
    ASSERT_TRUE(f.view.MaskEnabled);
    f.view.SetMask(std::unique_ptr<TUnionBitmap>(current));
    EXPECT_EQ(f.view.Mask.get(), current);
    EXPECT_TRUE(f.view.MaskEnabled);
    EXPECT_EQ(f.view.Mask->Width, 300) << "still alive";
}

} // namespace
