/*
 * Checks the selection region kept on a bitmap handle. Rectangles combine into it by replace, add,
 * subtract and intersect, and a transform is applied to a rectangle on the way in and to the
 * region on the way out. A combination that leaves nothing removes the region. Filling paints only
 * inside the region, and framing draws the region's outline in two black-and-white colours that
 * move from one frame number to the next. Rectangles are left, top, right, bottom, with right and
 * bottom exclusive, as the fill test shows.
 */
#include "platform/imagelib/Display.h"
#include "platform/imagelib/Kernel.h"

#include <gtest/gtest.h>

using namespace imagelib;

TEST(ImagingRegions, CombineModesAndTransforms) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 40, 30, 8), kSuccess);
    EXPECT_FALSE(HasRegion(handle));
    // A new handle has no region, and asking for it gives an empty optional instead of an empty
    // region.
    EXPECT_FALSE(GetRegion(handle, kIdentityTransform).has_value());

    const gdi::Rect a{0, 0, 10, 10};
    const gdi::Rect b{5, 5, 15, 15};
    ASSERT_EQ(CombineRectRegion(handle, kIdentityTransform, a, RegionMode::Replace), kSuccess);
    ASSERT_TRUE(HasRegion(handle));
    // After the union, (14, 0) lies in neither rectangle: it is right of a, whose right edge is
    // 10, and above b, which starts at y 5.
    ASSERT_EQ(CombineRectRegion(handle, kIdentityTransform, b, RegionMode::Add), kSuccess);
    auto region = GetRegion(handle, kIdentityTransform);
    ASSERT_TRUE(region.has_value());
    EXPECT_TRUE(region->Contains(0, 0));
    EXPECT_TRUE(region->Contains(14, 14));
    EXPECT_FALSE(region->Contains(14, 0));

    // Subtracting b keeps (4, 9), which is only in a, and removes (6, 6), which both rectangles
    // cover.
    ASSERT_EQ(CombineRectRegion(handle, kIdentityTransform, b, RegionMode::Subtract), kSuccess);
    region = GetRegion(handle, kIdentityTransform);
    EXPECT_TRUE(region->Contains(4, 9));
    EXPECT_FALSE(region->Contains(6, 6));
    ASSERT_EQ(
        CombineRectRegion(handle, kIdentityTransform, gdi::Rect{0, 0, 2, 2}, RegionMode::Intersect),
        kSuccess);
    EXPECT_EQ(GetRegion(handle, kIdentityTransform)->Bounds(), (gdi::Rect{0, 0, 2, 2}));

    // Transforms: the rectangle is scaled and moved on its way in, the region on its way out.
    const RegionTransform twice{0, 2, 1, 3, 1, 1, -1};
    // Replace drops the earlier region, and the rectangle {1, 1, 3, 2} is stored transformed, with
    // bounds {3, 2, 7, 5}.
    ASSERT_EQ(CombineRectRegion(handle, twice, gdi::Rect{1, 1, 3, 2}, RegionMode::Replace),
              kSuccess);
    EXPECT_EQ(GetRegion(handle, kIdentityTransform)->Bounds(), (gdi::Rect{3, 2, 7, 5}));
    const RegionTransform half{0, 1, 2, 1, 1, 0, 0};
    // Read back through half, the expected bounds have x halved (3 to 1, 7 to 3) and y unchanged.
    EXPECT_EQ(GetRegion(handle, half)->Bounds(), (gdi::Rect{1, 2, 3, 5}));
    // This transform differs from half only by a 0 where half has 2, and combining through it must
    // give a negative result.
    EXPECT_LT(CombineRectRegion(handle, RegionTransform{0, 1, 0, 1, 1, 0, 0}, gdi::Rect{0, 0, 1, 1},
                                RegionMode::Replace),
              0);

    // A combination that leaves nothing removes the region.
    ASSERT_EQ(CombineRectRegion(handle, kIdentityTransform, gdi::Rect{30, 20, 31, 21},
                                RegionMode::Intersect),
              kSuccess);
    // {30, 20, 31, 21} is disjoint from the bounds {3, 2, 7, 5}, so the intersection is empty.
    EXPECT_FALSE(HasRegion(handle));
}

TEST(ImagingRegions, FillStaysInsideTheRegion) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 12, 6, 24), kSuccess);
    // The second rectangle runs past the 12 x 6 bitmap, so the expected area below has no right or
    // bottom limit for it.
    CombineRectRegion(handle, kIdentityTransform, gdi::Rect{2, 1, 5, 3}, RegionMode::Replace);
    CombineRectRegion(handle, kIdentityTransform, gdi::Rect{8, 4, 20, 20}, RegionMode::Add);
    ASSERT_EQ(FillBitmap(handle, gdi::RGB(255, 0, 0)), kSuccess);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool inside = (x >= 2 && x < 5 && y >= 1 && y < 3) || (x >= 8 && y >= 4);
            // The red value is checked in the third byte of each 3-byte pixel. Pixels outside the
            // region must still be 0, as the bitmap was created.
            EXPECT_EQ(handle.pixels.Row(y)[3 * x + 2], inside ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(ImagingRegions, FrameDrawsTheOutlineWithTheCrawlingPattern) {
    BitmapHandle picture;
    ASSERT_EQ(CreateBitmap(picture, MemoryKind::Conventional, 30, 30, 24), kSuccess);
    CombineRectRegion(picture, kIdentityTransform, gdi::Rect{2, 3, 12, 11}, RegionMode::Replace);
    // Framing onto the picture's own device context with frame 8 must fail with a negative result.
    EXPECT_LT(FrameRegion(*CreateBitmapDC(picture), picture, kIdentityTransform, 8), 0);

    std::vector<std::vector<std::uint8_t>> frames;
    for (const int frame : {0, 1}) {
        BitmapHandle canvas;
        // Each frame is drawn on a fresh canvas filled with green, so any pixel the frame touches
        // stands out.
        ASSERT_EQ(CreateBitmap(canvas, MemoryKind::Conventional, 30, 30, 24), kSuccess);
        FillBitmap(canvas, gdi::RGB(0, 128, 0));
        gdi::DeviceContext* dc = CreateBitmapDC(canvas);
        // Drawn at twice the size, moved by (1, 1): the outline spans (5, 7) to (24, 22).
        ASSERT_EQ(FrameRegion(*dc, picture, RegionTransform{0, 2, 1, 2, 1, 1, 1}, frame), kSuccess);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                const std::uint8_t* pixel = canvas.pixels.Row(y) + 3 * x;
                // The region {2, 3, 12, 11} doubled and moved by 1 gives {5, 7, 25, 23}; with
                // exclusive right and bottom, the outline's last column is 24 and its last row is
                // 22.
                const bool onOutline = x >= 5 && x < 25 && y >= 7 && y < 23 &&
                                       (x == 5 || x == 24 || y == 7 || y == 22);
                const bool green = pixel[0] == 0 && pixel[1] == 128 && pixel[2] == 0;
                const bool blackOrWhite = pixel[0] == pixel[1] && pixel[1] == pixel[2] &&
                                          (pixel[0] == 0 || pixel[0] == 255);
                // Outline pixels must be pure black or white, and all other pixels must still be
                // green, so nothing is drawn off the outline.
                EXPECT_EQ(onOutline ? blackOrWhite : green, true) << x << "," << y;
            }
        }
        const auto bits = canvas.pixels.Bits();
        // The bits are copied out because the canvas is destroyed at the end of each pass.
        frames.emplace_back(bits.begin(), bits.end());
    }
    EXPECT_NE(frames[0], frames[1]); // the next frame moves the pattern
}
