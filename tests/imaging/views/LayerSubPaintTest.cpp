// The floating sub image of the layered view: stretched (type 1) in both zoom branches, the
// clipped variant, other types not drawn; each pixel checked against what it must show.

#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/views/LayerViewSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace views_test;

constexpr gdi::ColorRef kBackground = gdi::RGB(255, 0, 255);

// Sub pixels all differ; the mask leaves sub column 2 (or image column 42) transparent.
gdi::ColorRef SubColour(int x, int y) {
    return gdi::RGB(x * 9 + 10, y * 11 + 10, 200);
}

void FillSub(QVLayerImage& view, int width, int height, int transparentColumn) {
    ASSERT_TRUE(view.SubBitmap->Create(width, height, 24, {}));
    ASSERT_TRUE(view.SubMask->Create(width, height, 24, {}));
    view.SubMask->FillRect(gdi::RGB(0, 0, 0), 0, 0, width, height);
    view.SubMask->FillRect(gdi::RGB(255, 255, 255), transparentColumn, 0, transparentColumn + 1,
                           height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            view.SubBitmap->FillRect(SubColour(x, y), x, y, x + 1, y + 1);
        }
    }
}

TEST(SubPaint, StretchedClippedAndOtherTypes) {
    // The sub pixel a bitmap point shows, or nothing.
    using Shows = std::function<std::optional<gdi::ColorRef>(int x, int y)>;
    struct Case {
        const char* name;
        int type;
        bool clip;
        int zoomIn;
        int subLeft;
        Shows shows;
    };
    // Type 1: 6 x 4 sub pixels of 2 x 3 image pixels from (subLeft, 20); clipped: the image-
    // sized sub bitmaps inside 30..50 x 20..35.
    const auto stretched = [](int subLeft) {
        return [subLeft](int x, int y) -> std::optional<gdi::ColorRef> {
            const int sx = (x - subLeft) / 2;
            const int sy = (y - 20) / 3;
            if (x < subLeft || y < 20 || sx >= 6 || sy >= 4 || sx == 2) {
                return std::nullopt;
            }
            return SubColour(sx, sy);
        };
    };
    const Shows clipped = [](int x, int y) -> std::optional<gdi::ColorRef> {
        if (x < 30 || x >= 50 || y < 20 || y >= 35 || x == 42) {
            return std::nullopt;
        }
        return SubColour(x % 20, y % 20);
    };
    const Shows none = [](int, int) -> std::optional<gdi::ColorRef> { return std::nullopt; };
    const Case cases[] = {
        {"stretched 1:1", 1, false, 1, 30, stretched(30)},
        {"stretched 4:1 (through image resolution)", 1, false, 4, 30, stretched(30)},
        {"stretched, starting left of the view", 1, false, 4, 22, stretched(22)},
        {"clipped 1:1", 0, true, 1, 30, clipped},
        {"clipped 4:1", 0, true, 4, 30, clipped},
        {"type 2 is not drawn", 2, false, 1, 30, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerImage view;
        view.resize(100, 80);
        view.SetColor(kBackground);
        StackModel model(100, 80, 24);
        BuildStack(view, model, 2, 8);
        Arrange(view, model, 1, {true, true}); // nothing above the current layer
        view.ZoomIn = c.zoomIn;
        view.PositionX = 24;
        view.PositionY = 14;
        PaintNow(view);
        const auto plain = Grab(view);
        view.SetSubEnabled(true);
        if (c.clip) {
            // Image-sized, in the image's coordinates: sub pixel (x % 20, y % 20) at (x, y).
            ASSERT_TRUE(view.SubBitmap->Create(100, 80, 24, {}));
            ASSERT_TRUE(view.SubMask->Create(100, 80, 24, {}));
            view.SubMask->FillRect(gdi::RGB(0, 0, 0), 0, 0, 100, 80);
            view.SubMask->FillRect(gdi::RGB(255, 255, 255), 42, 0, 43, 80);
            for (int y = 0; y < 80; ++y) {
                for (int x = 0; x < 100; ++x) {
                    view.SubBitmap->FillRect(SubColour(x % 20, y % 20), x, y, x + 1, y + 1);
                }
            }
            view.SubClip = true;
            view.SubLeft = 30;
            view.SubTop = 20;
            view.SubRight = 50;
            view.SubBottom = 35;
        } else {
            FillSub(view, 6, 4, 2);
            view.SubLeft = c.subLeft;
            view.SubTop = 20;
        }
        view.setSubPaintType(c.type);
        view.setSubPaintRatio(2, 3);
        view.SetSubVisible(true);
        PaintNow(view);
        const auto check = [&](const char* what) {
            SCOPED_TRACE(what);
            int subPixels = 0;
            for (int y = 0; y < view.height(); ++y) {
                for (int x = 0; x < view.width(); ++x) {
                    const auto sub = c.shows(24 + x / c.zoomIn, 14 + y / c.zoomIn);
                    subPixels += sub ? 1 : 0;
                    ASSERT_EQ(view.Canvas().Pixel(x, y), sub ? *sub : At(plain, view, x, y))
                        << x << "," << y;
                }
            }
            EXPECT_EQ(subPixels > 0, c.type != 2);
        };
        check("PaintTop");
        // A rectangle across the sub image's edges gives the same picture.
        Scribble(view, kBackground);
        ASSERT_TRUE(view.RectPaint({0, 0, 100, 80}, false));
        check("RectPaint");
    }
}

} // namespace
