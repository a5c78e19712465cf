/*
 * Checks Region: combining two overlapping rectangles in each mode, the kind a result reports, the
 * rectangle list covering it, offsetting, scaling and hit tests, and drawing regions with
 * FrameRgn, FillRgn and InvertRgn. Picture turns a region into text rows of '#' and '.', so an
 * expected shape can be written out in full.
 */
#include "platform/gdi/Region.h"
#include "platform/gdi/Convert.h"
#include "platform/gdi/Draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace gdi;

namespace {
// The region as a picture of '#' and '.' over [0, width) x [0, height).
std::string Picture(const Region& region, int width, int height) {
    std::string out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // One character per pixel and a newline per row, so a 6 x 4 picture has 28 characters.
            out += region.Contains(x, y) ? '#' : '.';
        }
        out += '\n';
    }
    return out;
}
} // namespace

TEST(Region, CombineModes) {
    // Rect is {left, top, right, bottom} with right and bottom exclusive: a covers columns 0 to 3
    // and rows 0 to 2, b columns 2 to 5 and rows 1 to 3.
    const Region a(Rect{0, 0, 4, 3});
    const Region b(Rect{2, 1, 6, 4});
    struct Case {
        RegionCombine mode;
        const char* picture;
    } const cases[] = {
        {RGN_AND, "......\n..##..\n..##..\n......\n"},
        {RGN_OR, "####..\n######\n######\n..####\n"},
        {RGN_XOR, "####..\n##..##\n##..##\n..####\n"},
        {RGN_DIFF, "####..\n##....\n##....\n......\n"},
        {RGN_COPY, "####..\n####..\n####..\n......\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const Region result = Region::Combine(a, b, c.mode);
        EXPECT_EQ(Picture(result, 6, 4), c.picture);
        // Rects() covers exactly the region, without overlap.
        int area = 0;
        // Overlapping rectangles would add more area than the '#' count, and gaps would add less.
        for (const Rect& r : result.Rects()) {
            area += r.Width() * r.Height();
        }
        const std::string expected = c.picture;
        EXPECT_EQ(area, static_cast<int>(std::count(expected.begin(), expected.end(), '#')));
    }
    // A region combined with itself by XOR is empty.
    EXPECT_EQ(Region::Combine(a, a, RGN_XOR).Kind(), RegionKind::Null);
    EXPECT_EQ(a.Kind(), RegionKind::Simple);
    EXPECT_EQ(Region::Combine(a, b, RGN_OR).Kind(), RegionKind::Complex);
    // Union of touching rectangles is one simple rectangle again.
    EXPECT_EQ(Region::Combine(Region(Rect{0, 0, 2, 2}), Region(Rect{2, 0, 5, 2}), RGN_OR),
              Region(Rect{0, 0, 5, 2}));
    // Left equals right, so the rectangle has no width.
    EXPECT_TRUE(Region(Rect{3, 3, 3, 9}).Empty());
}

TEST(Region, OffsetScaleAndTests) {
    const Rect rects[] = {{0, 0, 2, 2}, {4, 0, 6, 2}, {1, 2, 5, 3}};
    // Rects {0,0,2,2}, {4,0,6,2} and {1,2,5,3}; after Offset(1, 1) they become {1,1,3,3},
    // {5,1,7,3} and {2,3,6,4}.
    Region region = Region::FromRects(rects);
    EXPECT_EQ(region.Bounds(), (Rect{0, 0, 6, 3}));
    region.Offset(1, 1);
    EXPECT_TRUE(region.Contains(1, 1));
    // Column 3 falls in the gap between the first rectangle (columns 1 to 2) and the second (5 to
    // 6).
    EXPECT_FALSE(region.Contains(3, 1));
    EXPECT_TRUE(region.Intersects({3, 3, 4, 4}));
    // Rows 0 to 2 at columns 3 to 4 miss all three rectangles: the third starts at row 3.
    EXPECT_FALSE(region.Intersects({3, 0, 5, 3}));
    // Scaling by 3/2 horizontally and 2 vertically scales every edge.
    const Region scaled = region.Scaled(3, 2, 2, 1);
    // Edges scale as x * 3 / 2 and y * 2, truncated: left 1 gives 1 (1.5), right 7 gives 10
    // (10.5), top 1 gives 2, bottom 4 gives 8.
    EXPECT_EQ(scaled.Bounds(), (Rect{1, 2, 10, 8}));
    EXPECT_TRUE(scaled.Contains(1, 2));
    // Gap edges 3 and 5 scale to 4 and 7, so columns 4 to 6 are outside.
    EXPECT_FALSE(scaled.Contains(5, 2)); // the gap of columns 3..4 becomes 4..6
    // A horizontal factor of 0 maps every x edge to 0, leaving no width.
    EXPECT_TRUE(region.Scaled(1, 0, 1, 1).Empty());
}

TEST(Region, FillAndFrameWithABrush) {
    // An L-shaped region framed with a 2 x 1 border.
    const Rect rects[] = {{1, 1, 9, 4}, {1, 4, 4, 8}};
    const Region region = Region::FromRects(rects);
    Bitmap bitmap(10, 9, 8);
    DeviceContext dc(bitmap);
    // Border 2 pixels wide on the sides and 1 tall at top and bottom, in palette entry 1.
    FrameRgn(dc, region, Brush::Solid(PaletteIndex(1)), 2, 1);
    std::string picture;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 10; ++x) {
            picture += PixelValue(bitmap, x, y) == 1 ? '#' : '.';
        }
        picture += '\n';
    }
    // In row 3, column 3 is not frame because the pixel below it belongs to the leg.
    EXPECT_EQ(picture, ".........."
                       "\n.########."
                       "\n.##....##."
                       "\n.##.#####."
                       "\n.###......" // the leg is 3 wide: all frame
                       "\n.###......"
                       "\n.###......"
                       "\n.###......"
                       "\n..........\n");
    FillRgn(dc, region, Brush::Solid(PaletteIndex(2)));
    // (2, 6) is in the leg and (5, 6) is outside the region, so only the first takes entry 2.
    EXPECT_EQ(PixelValue(bitmap, 2, 6), 2u);
    EXPECT_EQ(PixelValue(bitmap, 5, 6), 0u);
    InvertRgn(dc, Region(Rect{0, 0, 1, 1}));
    // Inverting value 0 in an 8-bit bitmap flips every bit, giving 255.
    EXPECT_EQ(PixelValue(bitmap, 0, 0), 255u);
}
