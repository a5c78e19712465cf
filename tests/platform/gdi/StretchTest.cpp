/*
 * Checks StretchBlt in its stretch modes, sub-byte depths, mirrored extents and the threaded path
 * for large halftone shrinks, plus TransparentBlt. Each expected pixel is worked out from the
 * source with the same integer arithmetic the test expects the library to use: truncated
 * coordinate mapping for COLORONCOLOR, rounded area averages for HALFTONE. Ramp gives every pixel
 * a value tied to its position, so a wrong source pixel shows up as a wrong colour.
 */
#include "GdiTestUtil.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace gdi;

namespace {
// A 24-bit row whose pixel x has red = x * 10, green = y * 10.
Bitmap Ramp(int width, int height) {
    Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red holds x * 10 and green y * 10, so widths and heights up to 25 keep each channel
            // within a byte.
            SetPixelValue(bitmap, x, y,
                          (static_cast<std::uint32_t>(x * 10) << 16) |
                              (static_cast<std::uint32_t>(y * 10) << 8));
        }
    }
    return bitmap;
}
} // namespace

TEST(Stretch, ColorOnColorPicksTruncatedSourcePixels) {
    const Bitmap source = Ramp(7, 5);
    const DeviceContext src = DeviceContext::ForReading(source);
    struct Case {
        int width, height;
    } const cases[] = {{3, 2}, {10, 9}, {7, 1}, {1, 5}, {13, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bitmap target(c.width, c.height, 24);
        DeviceContext dst(target);
        dst.SetStretchBltMode(COLORONCOLOR);
        ASSERT_TRUE(StretchBlt(dst, 0, 0, c.width, c.height, &src, 0, 0, 7, 5, SRCCOPY));
        for (int j = 0; j < c.height; ++j) {
            for (int k = 0; k < c.width; ++k) {
                // Target pixel k reads source column k * 7 / width, truncated: for a width of 3, k
                // = 2 reads column 14 / 3 = 4.
                EXPECT_EQ(PixelColor(target, k, j),
                          PixelColor(source, k * 7 / c.width, j * 5 / c.height));
            }
        }
    }
}

TEST(Stretch, SubBytePixelsAtOddColumns) {
    for (const int depth : {1, 4}) {
        SCOPED_TRACE(depth);
        const Bitmap source = test::RandomBitmap(5, 3, depth, 12);
        const DeviceContext src = DeviceContext::ForReading(source);
        Bitmap target = test::RandomBitmap(23, 4, depth, 13);
        const Bitmap before = target;
        DeviceContext dst(target);
        // The destination starts at column 3 and spans 13 columns, so at 1 and 4 bits its edges
        // fall inside bytes.
        ASSERT_TRUE(StretchBlt(dst, 3, 1, 13, 2, &src, 0, 0, 5, 3, SRCCOPY));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 23; ++x) {
                const bool inside = x >= 3 && x < 16 && y >= 1 && y < 3;
                EXPECT_EQ(PixelValue(target, x, y),
                          inside ? PixelValue(source, (x - 3) * 5 / 13, (y - 1) * 3 / 2)
                                 : PixelValue(before, x, y))
                    << x << "," << y;
            }
        }
    }
}

TEST(Stretch, NegativeExtentsMirror) {
    const Bitmap source = Ramp(4, 2);
    const DeviceContext src = DeviceContext::ForReading(source);
    Bitmap target(4, 2, 24);
    DeviceContext dst(target);
    // Destination from x = 4 leftwards: the picture is mirrored left to right.
    ASSERT_TRUE(StretchBlt(dst, 4, 0, -4, 2, &src, 0, 0, 4, 2, SRCCOPY));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(PixelColor(target, x, 1), PixelColor(source, 3 - x, 1));
    }
}

TEST(Stretch, HalftoneAveragesTheCoveredArea) {
    // 3 x 2 source onto 2 x 1: column 0 covers source column 0, column 1 covers columns 1-2;
    // the single row covers both rows.
    Bitmap source(3, 2, 24);
    const std::uint32_t values[2][3] = {{0x000000, 0x646464, 0xC8C8C8},
                                        {0x0A0A0A, 0x646464, 0xFFFFFF}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            SetPixelValue(source, x, y, values[y][x]);
        }
    }
    const DeviceContext src = DeviceContext::ForReading(source);
    Bitmap target(2, 1, 24);
    DeviceContext dst(target);
    dst.SetStretchBltMode(HALFTONE);
    ASSERT_TRUE(StretchBlt(dst, 0, 0, 2, 1, &src, 0, 0, 3, 2, SRCCOPY));
    // Target pixel 0 averages source pixels (0, 0) and (0, 1), channel values 0 and 10.
    EXPECT_EQ(PixelValue(target, 0, 0), 0x050505u); // (0 + 10) / 2
    // Four channel values summing to 655 average to 163.75, which this rounding brings to 164 per
    // channel.
    EXPECT_EQ(PixelValue(target, 1, 0), (((100 + 200 + 100 + 255) * 2 + 4) / 8) * 0x010101u);

    // Onto an 8-bit grey-ramp bitmap the average becomes the nearest entry; a 1-bit source is
    // averaged through its colour table.
    Bitmap grey(2, 1, 8);
    DeviceContext greyDc(grey);
    greyDc.SetStretchBltMode(HALFTONE);
    ASSERT_TRUE(StretchBlt(greyDc, 0, 0, 2, 1, &src, 0, 0, 3, 2, SRCCOPY));
    EXPECT_EQ(PixelValue(grey, 0, 0), 5u);
    Bitmap mono(4, 4, 1);
    // Only (0, 0) and (1, 1) are set, both in the top-left 2 x 2 block, which maps to target pixel
    // (0, 0).
    SetPixelValue(mono, 0, 0, 1);
    SetPixelValue(mono, 1, 1, 1);
    const DeviceContext monoDc = DeviceContext::ForReading(mono);
    Bitmap small(2, 2, 24);
    DeviceContext smallDc(small);
    smallDc.SetStretchBltMode(HALFTONE);
    ASSERT_TRUE(StretchBlt(smallDc, 0, 0, 2, 2, &monoDc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(PixelValue(small, 0, 0), 0x808080u); // two of four pixels white: 127.5 rounds up
    // Target pixel (1, 1) covers source pixels 2 to 3 in both directions, all 0.
    EXPECT_EQ(PixelValue(small, 1, 1), 0u);
}

TEST(Stretch, TransparentDrawingLeavesOneColourOut) {
    Bitmap source(2, 2, 8);
    std::vector<RGBQuad> palette(256);
    palette[1] = RGBQuad::FromColor(RGB(255, 0, 255));
    palette[2] = RGBQuad::FromColor(RGB(0, 128, 0));
    source.SetPalette(palette);
    SetPixelValue(source, 0, 0, 1);
    SetPixelValue(source, 1, 0, 2);
    SetPixelValue(source, 0, 1, 2);
    SetPixelValue(source, 1, 1, 1);
    const DeviceContext src = DeviceContext::ForReading(source);
    Bitmap target(4, 4, 24);
    DeviceContext dst(target);
    // A fill distinct from black, so the pixels TransparentBlt leaves out show as RGB(1, 2, 3).
    FillRect(dst, {0, 0, 4, 4}, Brush::Solid(RGB(1, 2, 3)));
    // Each source pixel covers a 2 x 2 block: the magenta pixels (0, 0) and (1, 1) leave the
    // top-left and bottom-right blocks untouched.
    ASSERT_TRUE(TransparentBlt(dst, 0, 0, 4, 4, src, 0, 0, 2, 2, RGB(255, 0, 255)));
    EXPECT_EQ(PixelColor(target, 0, 0), RGB(1, 2, 3));
    EXPECT_EQ(PixelColor(target, 1, 1), RGB(1, 2, 3));
    EXPECT_EQ(PixelColor(target, 2, 0), RGB(0, 128, 0));
    EXPECT_EQ(PixelColor(target, 3, 1), RGB(0, 128, 0));
    EXPECT_EQ(PixelColor(target, 0, 3), RGB(0, 128, 0));
    EXPECT_EQ(PixelColor(target, 3, 3), RGB(1, 2, 3));
}

// Large shrinks share their rows out between threads: the result must be the plain average of
// every covered area all the same.
TEST(Stretch, LargeHalftoneMatchesTheAreaAverages) {
    const int sourceWidth = 2400;
    // 2400 x 2400 pixels at 3 bytes each is about 17 MB.
    const int sourceHeight = 2400; // 17 MB: enough for the threaded path
    const int width = 301;
    const int height = 299;
    const Bitmap source = test::RandomBitmap(sourceWidth, sourceHeight, 24, 99);
    const DeviceContext src = DeviceContext::ForReading(source);
    Bitmap target(width, height, 24);
    DeviceContext dst(target);
    dst.SetStretchBltMode(HALFTONE);
    ASSERT_TRUE(
        StretchBlt(dst, 0, 0, width, height, &src, 0, 0, sourceWidth, sourceHeight, SRCCOPY));
    // Every seventh row, all columns, so rows from across the whole height are checked.
    for (int j = 0; j < height; j += 7) {
        // Each target pixel covers source rows y0 up to y1 and at least one row: for j = 0, rows 0
        // to 7 (2400 / 299 = 8), and for k = 0, columns 0 to 6 (2400 / 301 = 7).
        const int y0 = j * sourceHeight / height;
        const int y1 = std::max(y0 + 1, (j + 1) * sourceHeight / height);
        for (int k = 0; k < width; ++k) {
            const int x0 = k * sourceWidth / width;
            const int x1 = std::max(x0 + 1, (k + 1) * sourceWidth / width);
            std::uint32_t sums[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        sums[c] += source.Row(y)[3 * x + c];
                    }
                }
            }
            const std::uint32_t n = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; ++c) {
                // Adding n / 2 before dividing rounds the average to the nearest value.
                ASSERT_EQ(target.Row(j)[3 * k + c], (sums[c] + n / 2) / n)
                    << k << "," << j << " channel " << c;
            }
        }
    }
}
