// Painting zoomed out below the smallest level (1:16, 1:32): the tiles' whole-number reductions
// give the Halftone stretch of the smallest level's picture, plainly and through a mask.

#include "imaging/storage/TUnionBitmap.h"

#include "UnionTestSupport.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Masked.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Three tile columns and two rows, the last of each narrower; sizes multiples of 32.
constexpr int kWidth = 1184;
constexpr int kHeight = 640;
constexpr int kSmallest = 8; // the smallest level's scale

std::vector<std::uint8_t> BytesOf(const gdi::Bitmap& bitmap) {
    return {bitmap.Bits().begin(), bitmap.Bits().end()};
}

// The smallest level's picture, painted at its own scale (a plain copy of its pixels).
gdi::Bitmap SmallestLevel(TUnionBitmap& bitmap, int depth) {
    gdi::Bitmap picture(kWidth / kSmallest, kHeight / kSmallest, depth);
    gdi::DeviceContext dc(picture);
    EXPECT_EQ(bitmap.PaintRect(dc, picture.Width(), nullptr, true, kHeight, kWidth, 0, 0,
                               picture.Height()),
              1);
    return picture;
}

TEST(ZoomOutPaint, BelowTheSmallestLevelIsItsHalftoneStretch) {
    TUnionBitmap image;
    ASSERT_TRUE(image.Create(kWidth, kHeight, 24, {}));
    union_test::WriteRows(image, union_test::RandomRows(image, 21));
    TUnionBitmap mask(LevelReduction::Mask);
    ASSERT_TRUE(mask.Create(kWidth, kHeight, 1, {}));
    // Covering (0) bands across tile edges, the rest of the mask clear (1).
    mask.FillRect(1, 0, 0, kWidth, kHeight);
    for (int top = 0; top < kHeight; top += 96) {
        mask.FillRect(0, 40, top, kWidth - 72, top + 40);
    }
    const gdi::Bitmap level = SmallestLevel(image, 24);
    const gdi::Bitmap maskLevel = SmallestLevel(mask, 1);
    const gdi::DeviceContext levelDC = gdi::DeviceContext::ForReading(level);
    const gdi::DeviceContext maskDC = gdi::DeviceContext::ForReading(maskLevel);

    for (const int zoomOut : {16, 32}) {
        const int width = kWidth / zoomOut;
        const int height = kHeight / zoomOut;
        const gdi::Bitmap below = [&] {
            gdi::Bitmap b(width, height, 24);
            for (int y = 0; y < height; ++y) {
                for (int i = 0; i < 3 * width; ++i) {
                    b.Row(y)[i] = static_cast<std::uint8_t>(7 * i + 13 * y);
                }
            }
            return b;
        }();
        SCOPED_TRACE("1:" + std::to_string(zoomOut));
        // Plain.
        gdi::Bitmap expected(width, height, 24);
        gdi::DeviceContext expectedDC(expected);
        expectedDC.SetStretchBltMode(gdi::HALFTONE);
        ASSERT_TRUE(gdi::StretchBlt(expectedDC, 0, 0, width, height, &levelDC, 0, 0, level.Width(),
                                    level.Height(), gdi::SRCCOPY));
        gdi::Bitmap painted(width, height, 24);
        gdi::DeviceContext paintedDC(painted);
        ASSERT_EQ(image.PaintRect(paintedDC, width, nullptr, true, kHeight, kWidth, 0, 0, height),
                  1);
        EXPECT_EQ(BytesOf(painted), BytesOf(expected));

        // Through the mask: the sampled mask over the averaged image.
        gdi::Bitmap expectedMasked = gdi::Bitmap::CopyOf(below);
        gdi::DeviceContext expectedMaskedDC(expectedMasked);
        expectedMaskedDC.SetStretchBltMode(gdi::HALFTONE);
        ASSERT_TRUE(gdi::MaskedStretchBlt(expectedMaskedDC, 0, 0, width, height, levelDC, 0, 0,
                                          level.Width(), level.Height(), maskDC,
                                          gdi::COLORONCOLOR));
        gdi::Bitmap masked = gdi::Bitmap::CopyOf(below);
        gdi::DeviceContext maskedDC(masked);
        ASSERT_EQ(image.PaintMaskedRect(maskedDC, width, nullptr, true, kHeight, kWidth, 0, 0, mask,
                                        image, height),
                  1);
        EXPECT_EQ(BytesOf(masked), BytesOf(expectedMasked));
        EXPECT_NE(BytesOf(masked), BytesOf(painted));
        EXPECT_NE(BytesOf(masked), BytesOf(below));
    }
}

} // namespace
