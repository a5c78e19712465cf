/*
 * Checks the gdi raster operations BitBlt, PatBlt and StretchBlt by drawing through a
 * DeviceContext bound to a bitmap and comparing every affected pixel with a value the test works
 * out itself from PixelValue or PixelColor. Random bitmaps come from fixed seeds, so each run sees
 * the same pixels. The tests cover all 256 ternary truth tables, brush patterns and their origin,
 * copies that overlap inside one bitmap, clipping to the bitmaps and to a clip region, and the
 * calls that must fail.
 */
#include "GdiTestUtil.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <string>

using namespace gdi;

// Every one of the 256 truth tables on 1-, 8- and 24-bit bitmaps: each result bit must be the
// table's bit indexed by the pattern, source and destination bits at that place. The rectangle
// starts at odd columns on both sides so that 1-bit rows are shifted against each other.
TEST(RasterOps, EveryTruthTableOnOneEightAndTwentyFourBits) {
    for (const int depth : {1, 8, 24}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const Bitmap source = test::RandomBitmap(41, 9, depth, 1);
        const Bitmap original = test::RandomBitmap(37, 9, depth, 2);
        const Bitmap patternBits = test::RandomBitmap(8, 8, depth, 3);
        // The expected value is built over 24 bits and then cut with this mask, so it compares
        // with pixel values of the given depth.
        const std::uint32_t mask = test::ValueMask(depth);
        // Left 3, top 1, 29 wide, 7 tall: columns 3 to 31 and rows 1 to 7 of the 37 x 9 target, so
        // columns 0 to 2, columns 32 to 36 and rows 0 and 8 must stay as they were.
        const Rect area = Rect::FromSize(3, 1, 29, 7);
        // The source rectangle starts at column 5 and row 2, so it reads source columns 5 to 33
        // and rows 2 to 8, inside the 41 x 9 source.
        const int dx = 5 - 3;
        const int dy = 2 - 1;
        for (int table = 0; table < 256; ++table) {
            // A fresh copy for each table, so every table is applied to the same destination
            // pixels.
            Bitmap target = original;
            DeviceContext dc(target);
            dc.SelectBrush(Brush::Pattern(patternBits));
            const DeviceContext src = DeviceContext::ForReading(source);
            ASSERT_TRUE(BitBlt(dc, area.left, area.top, area.Width(), area.Height(), &src,
                               area.left + dx, area.top + dy,
                               TernaryRop(static_cast<std::uint8_t>(table))));
            for (int y = 0; y < target.Height(); ++y) {
                for (int x = 0; x < target.Width(); ++x) {
                    const std::uint32_t d = PixelValue(original, x, y);
                    std::uint32_t expected = d;
                    if (area.Contains(x, y)) {
                        const std::uint32_t s = PixelValue(source, x + dx, y + dy);
                        // No brush origin is set, so the test expects the 8 x 8 pattern to repeat
                        // from the bitmap's origin.
                        const std::uint32_t p = PixelValue(patternBits, x & 7, y & 7);
                        expected = 0;
                        // Raster operations work bit by bit, so each of the 24 bit places is
                        // looked up on its own.
                        for (int bit = 0; bit < 24; ++bit) {
                            // The index is p * 4 + s * 2 + d. For SRCCOPY (0xCC) the set bits 2,
                            // 3, 6 and 7 are exactly the indices with s = 1, so the result equals
                            // the source.
                            const int index = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) |
                                              ((d >> bit) & 1);
                            expected |= ((table >> index) & 1u) << bit;
                        }
                        expected &= mask;
                    }
                    // FAIL is fatal and returns from the test, so only the first wrong pixel is
                    // reported.
                    if (PixelValue(target, x, y) != expected) {
                        FAIL() << "table " << table << " at " << x << "," << y << ": got "
                               << PixelValue(target, x, y) << " expected " << expected;
                    }
                }
            }
        }
    }
}

TEST(RasterOps, PatBltUsesBrushAndOrigin) {
    Bitmap target(16, 4, 8);
    DeviceContext dc(target);
    Bitmap pattern(8, 8, 8);
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            SetPixelValue(pattern, x, y, static_cast<std::uint32_t>(x + 10 * y));
        }
    }
    dc.SelectBrush(Brush::Pattern(pattern));
    dc.SetBrushOrigin({2, 1});
    ASSERT_TRUE(PatBlt(dc, 0, 0, 16, 4, PATCOPY));
    // Origin (2, 1) shifts the pattern: pixel (0, 0) takes pattern cell (6, 7), which holds 6 + 70
    // = 76.
    EXPECT_EQ(PixelValue(target, 0, 0), 6u + 10 * 7); // (0 - 2) & 7, (0 - 1) & 7
    // Pixel (5, 2) takes cell ((5 - 2) & 7, (2 - 1) & 7) = (3, 1), which holds 13.
    EXPECT_EQ(PixelValue(target, 5, 2), 3u + 10 * 1);
    // PatBlt refuses operations that need a source; a clear brush draws nothing.
    EXPECT_FALSE(PatBlt(dc, 0, 0, 16, 4, SRCCOPY));
    dc.SelectBrush(Brush::Clear());
    // The call succeeds, but pixel (5, 2) keeps the 13 written before.
    ASSERT_TRUE(PatBlt(dc, 0, 0, 16, 4, PATCOPY));
    EXPECT_EQ(PixelValue(target, 5, 2), 3u + 10 * 1);
    ASSERT_TRUE(PatBlt(dc, 0, 0, 1, 1, BLACKNESS));
    ASSERT_TRUE(PatBlt(dc, 1, 0, 1, 1, WHITENESS));
    // In this 8-bit bitmap the test expects BLACKNESS to store value 0 and WHITENESS value 255.
    EXPECT_EQ(PixelValue(target, 0, 0), 0u);
    EXPECT_EQ(PixelValue(target, 1, 0), 255u);
}

TEST(RasterOps, OverlappingCopyWithinOneBitmap) {
    for (const int depth : {1, 4, 8, 24}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // Shifts in every direction, so the copy must not read pixels it has already overwritten,
        // whichever way the rectangles overlap.
        for (const auto& [dx, dy] : {std::pair{3, 2}, {-3, -2}, {5, 0}, {-5, 0}, {0, 3}}) {
            Bitmap bitmap = test::RandomBitmap(20, 12, depth, 7);
            const Bitmap before = bitmap;
            DeviceContext dc(bitmap);
            // The same context is both source and destination.
            ASSERT_TRUE(BitBlt(dc, 6 + dx, 4 + dy, 8, 5, &dc, 6, 4, SRCCOPY));
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // Only the destination rectangle is checked, against the copy taken before the
                    // blit.
                    ASSERT_EQ(PixelValue(bitmap, 6 + dx + x, 4 + dy + y),
                              PixelValue(before, 6 + x, 4 + y))
                        << dx << "," << dy << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(RasterOps, ClipsToBothBitmapsAndTheClipRegion) {
    const Bitmap source = test::RandomBitmap(10, 10, 24, 9);
    Bitmap target(10, 10, 24);
    DeviceContext dc(target);
    const DeviceContext src = DeviceContext::ForReading(source);
    // Rectangles far outside, negative sizes and huge sizes do nothing and do not crash.
    EXPECT_TRUE(BitBlt(dc, -100, -100, 50, 50, &src, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(dc, 0, 0, -5, 5, &src, 0, 0, SRCCOPY));
    // Destination x equals source x plus 1000000000, so source column 0 would land at column
    // 1000000000, far off the 10-wide target.
    EXPECT_TRUE(BitBlt(dc, 0, 0, 2000000000, 2000000000, &src, -1000000000, 5, SRCCOPY));
    // The source rectangle from (-100, -100) at 5 x 5 lies wholly outside the source.
    EXPECT_TRUE(StretchBlt(dc, -5, -5, 20, 20, &src, -100, -100, 5, 5, SRCCOPY));
    EXPECT_TRUE(PatBlt(dc, 1 << 30, 1 << 30, 1 << 30, 1 << 30, WHITENESS));
    // Every byte of the target must still be 0 after all five calls.
    for (auto byte : target.Bits()) {
        ASSERT_EQ(byte, 0);
    }
    // A huge stretch only maps what lands on the bitmap: column 0 of the source fills it.
    EXPECT_TRUE(StretchBlt(dc, 0, 0, 2000000000, 3, &src, 0, 0, 10, 10, SRCCOPY));
    // Each source column spreads over 200000000 destination columns, so target columns 0 to 9 all
    // come from source column 0.
    EXPECT_EQ(PixelColor(target, 9, 0), PixelColor(source, 0, 0));
    // Negative and extreme extents must return true without crashing; the pixels drawn are not
    // checked.
    EXPECT_TRUE(StretchBlt(dc, -2000000000, 0, 2000000000, -2000000000, &src, 0, 0, -10, INT32_MIN,
                           SRCCOPY));
    target = Bitmap(10, 10, 24);
    // Copying from (-3, -3) only fills what the source has.
    EXPECT_TRUE(BitBlt(dc, 0, 0, 10, 10, &src, -3, -3, SRCCOPY));
    // Destination (2, 2) would read source (-1, -1), which does not exist, so it stays black.
    EXPECT_EQ(PixelColor(target, 2, 2), RGB(0, 0, 0));
    EXPECT_EQ(PixelColor(target, 3, 3), PixelColor(source, 0, 0));

    Bitmap clipped(10, 10, 24);
    DeviceContext clippedDc(clipped);
    // The union of two 4 x 4 squares, top left and bottom right, with right and bottom edges
    // exclusive.
    const Region clip =
        Region::Combine(Region(Rect{0, 0, 4, 4}), Region(Rect{6, 6, 10, 10}), RegionCombine::Or);
    clippedDc.SelectClipRegion(&clip);
    EXPECT_TRUE(PatBlt(clippedDc, 0, 0, 10, 10, WHITENESS));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Each pixel must be white exactly where the clip region contains it.
            EXPECT_EQ(PixelColor(clipped, x, y) == clWhite, clip.Contains(x, y)) << x << "," << y;
        }
    }
    // No bitmap, or a needed source missing: the call fails.
    DeviceContext empty;
    // A default-constructed context has no bitmap, so the blit fails.
    EXPECT_FALSE(BitBlt(empty, 0, 0, 1, 1, &src, 0, 0, SRCCOPY));
    // SRCCOPY needs a source, so a null source makes the call fail.
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    // Both the empty context and the screen report 24 bits per pixel.
    EXPECT_EQ(empty.BitsPerPixel(), 24);
    EXPECT_EQ(DeviceContext::Screen().BitsPerPixel(), 24);
}
