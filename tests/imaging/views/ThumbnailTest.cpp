// The layer preview redrawn for one rectangle: the same pixels as a full redraw, only where the
// rectangle shows, also when an overview update after an edit refreshes it.

#include "imaging/layers/QVLayer.h"
#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using views_test::DistinctPalette;

std::vector<std::uint8_t> Pixels(const QVLayer& layer) {
    const gdi::Bitmap& bitmap = layer.Thumbnail->Handle.pixels;
    const int bytes = (bitmap.Width() * bitmap.BitsPerPixel() + 7) / 8;
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.Row(y);
        pixels.insert(pixels.end(), row, row + bytes);
    }
    return pixels;
}

// A full redraw of the same image into a fresh preview.
std::vector<std::uint8_t> FullPreview(QVLayer& layer, const QVLayerStack::PaletteArray& palette) {
    layer.Thumbnail = std::make_unique<TQuordaBitmap>();
    EXPECT_TRUE(layer.MakeThumbnail(palette));
    return Pixels(layer);
}

// Pixels that differ, as a count.
int Differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int count = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        count += a[i] != b[i] ? 1 : 0;
    }
    return count + static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

TEST(Thumbnail, RectangleRedrawEqualsAFullRedraw) {
    struct Case {
        const char* name;
        int width, height, depth;
        gdi::Rect edit;
    };
    // Shrunk and enlarged images; edits inside a tile, across tile edges, at the far edges,
    // one pixel, and outside the image.
    const Case cases[] = {
        {"shrunk 24-bit, inside a tile", 1237, 611, 24, {100, 80, 140, 95}},
        {"shrunk 24-bit, across tile edges", 1237, 611, 24, {470, 470, 500, 490}},
        {"shrunk 8-bit, far corner", 1237, 611, 8, {1230, 600, 1237, 611}},
        {"shrunk 8-bit, one sampled pixel", 1237, 611, 8, {4, 4, 5, 5}},
        {"enlarged 24-bit", 301, 173, 24, {17, 30, 18, 100}},
        {"enlarged 8-bit, whole rows", 301, 173, 8, {0, 90, 301, 92}},
        {"partly outside", 800, 800, 24, {790, -20, 900, 15}},
    };
    const auto palette = DistinctPalette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayer layer(0, "layer");
        ASSERT_TRUE(layer.Image->Create(c.width, c.height, c.depth, palette));
        const gdi::ColorRef first = c.depth == 8 ? 9 : gdi::RGB(10, 20, 30);
        const gdi::ColorRef second = c.depth == 8 ? 200 : gdi::RGB(250, 128, 1);
        layer.Image->FillRect(first, 0, 0, c.width, c.height);
        ASSERT_TRUE(layer.MakeThumbnail(palette));
        const auto before = Pixels(layer);
        layer.Image->FillRect(second, c.edit.left, c.edit.top, c.edit.right, c.edit.bottom);
        ASSERT_TRUE(layer.MakeThumbnail(palette, c.edit));
        const auto partial = Pixels(layer);
        EXPECT_GT(Differences(before, partial), 0) << "the edit shows";
        EXPECT_EQ(Differences(partial, FullPreview(layer, palette)), 0);
    }
}

TEST(Thumbnail, OnlyTheRectanglesPixelsAreRedrawn) {
    QVLayer layer(0, "layer");
    ASSERT_TRUE(layer.Image->Create(2000, 1000, 24, {}));
    layer.Image->FillRect(gdi::RGB(1, 2, 3), 0, 0, 2000, 1000);
    ASSERT_TRUE(layer.MakeThumbnail({}));
    // A mark the image does not hold: a redraw of the whole preview would remove it.
    std::memset(layer.Thumbnail->Handle.pixels.Row(400), 0xEE, 30);
    layer.Image->FillRect(gdi::RGB(9, 9, 9), 100, 100, 120, 110);
    ASSERT_TRUE(layer.MakeThumbnail({}, {100, 100, 120, 110}));
    EXPECT_EQ(layer.Thumbnail->Handle.pixels.Row(400)[29], 0xEE);
    EXPECT_EQ(layer.Thumbnail->Handle.pixels.Row(52)[3 * 27], 9) << "(108, 104) shows the edit";
    // An empty rectangle changes nothing; a preview not made yet is made whole.
    ASSERT_TRUE(layer.MakeThumbnail({}, {}));
    EXPECT_EQ(layer.Thumbnail->Handle.pixels.Row(400)[29], 0xEE);
    layer.Thumbnail = std::make_unique<TQuordaBitmap>();
    ASSERT_TRUE(layer.MakeThumbnail({}, {0, 0, 1, 1}));
    EXPECT_EQ(layer.Thumbnail->Handle.pixels.Row(400)[29], 1);
}

// An edit painted through the view refreshes the current layer's preview from the changed
// tiles: the result equals a full redraw, and a preview pixel far from the edit is not redrawn.
TEST(Thumbnail, OverviewUpdateAfterAnEditRefreshesThePreview) {
    for (const int depth : {8, 24}) {
        SCOPED_TRACE(depth);
        const auto palette = DistinctPalette();
        QVLayerImage view;
        view.resize(200, 150);
        ASSERT_TRUE(view.Create(1500, 1100, depth, depth == 8 ? 3 : gdi::RGB(1, 2, 3), palette));
        view.CurrentBitmap->FillRect(depth == 8 ? 3 : gdi::RGB(1, 2, 3), 0, 0, 1500, 1100);
        ASSERT_TRUE(view.InitbmFullView(1, 8, 0));
        view.SetPosition(950, 650); // the first paint composes the overview and the preview
        QVLayer& layer = view.Layer(view.Index);
        ASSERT_TRUE(layer.Thumbnail->Allocated());
        std::memset(layer.Thumbnail->Handle.pixels.Row(490), 0xEE, 30);
        view.CurrentBitmap->FillRect(depth == 8 ? 77 : gdi::RGB(77, 88, 99), 1000, 700, 1040, 730);
        ASSERT_TRUE(view.RectPaint({1000, 700, 1040, 730}, false));
        EXPECT_EQ(layer.Thumbnail->Handle.pixels.Row(490)[29], 0xEE);
        std::memset(layer.Thumbnail->Handle.pixels.Row(490), depth == 8 ? 3 : 0, 30);
        if (depth == 24) {
            for (int x = 0; x < 10; ++x) {
                std::uint8_t* pixel = layer.Thumbnail->Handle.pixels.Row(490) + 3 * x;
                pixel[0] = 3; // blue, green, red
                pixel[1] = 2;
                pixel[2] = 1;
            }
        }
        const auto refreshed = Pixels(layer);
        EXPECT_EQ(Differences(refreshed, FullPreview(layer, palette)), 0);
    }
}

} // namespace
