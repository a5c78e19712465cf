// Whole-number reductions by blocks against the Halftone stretch they stand in for.

#include "platform/gdi/BlockShrink.h"

#include "GdiTestUtil.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Masked.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gdi {
namespace {

// Copies the raw bytes of the bitmap's pixel data.
std::vector<std::uint8_t> BytesOf(const Bitmap& bitmap) {
    return {bitmap.Bits().begin(), bitmap.Bits().end()};
}

// Target width and height in pixels, how many source columns and rows each target pixel covers,
// and where the source rectangle starts; that rectangle is width * columns by height * rows.
struct ShrinkCase {
    const char* name;
    int width;
    int height;
    int columns; // block size
    int rows;
    int sourceX;
    int sourceY;
};

// Square and unequal blocks, a one-pixel target, odd sizes and offsets; each source rectangle fits
// the 64 x 64 source, e.g. "8x8 offset" reads 32 x 24 pixels from (1, 2).
const ShrinkCase kCases[] = {
    {"2x2 at the corner", 30, 30, 2, 2, 0, 0},
    {"2x2 offset, odd size", 7, 5, 2, 2, 3, 1},
    {"2x2 one pixel", 1, 1, 2, 2, 5, 9},
    {"4x4", 15, 15, 4, 4, 0, 0},
    {"8x8 offset", 4, 3, 8, 8, 1, 2},
    {"3x3", 10, 6, 3, 3, 2, 0},
    {"2x1", 12, 9, 2, 1, 0, 4},
    {"1x2", 9, 12, 1, 2, 3, 0},
    {"5x3", 5, 7, 5, 3, 0, 0},
};

// The reduction drawn with a plain transfer gives the stretch's bytes, for the transfers the
// painting uses (a copy, and an AND into a masked draw's scratch).
TEST(BlockShrink, MatchesHalftoneStretch) {
    const Bitmap source = test::RandomBitmap(64, 64, 24, 5);
    const Bitmap background = test::RandomBitmap(40, 40, 24, 6);
    for (const ShrinkCase& c : kCases) {
        // SRCAND is here because a masked draw ANDs into its scratch bitmap.
        for (const RasterOp rop : {SRCCOPY, SRCAND}) {
            SCOPED_TRACE(std::string(c.name) + (rop == SRCCOPY ? " copy" : " and"));
            const DeviceContext from = DeviceContext::ForReading(source);
            const int sourceWidth = c.width * c.columns;
            const int sourceHeight = c.height * c.rows;

            // Both results start as the same background and are drawn at (2, 3), so their bytes
            // outside the drawn area must match as well.
            Bitmap stretched = Bitmap::CopyOf(background);
            DeviceContext stretchedDC(stretched);
            stretchedDC.SetStretchBltMode(HALFTONE);
            ASSERT_TRUE(StretchBlt(stretchedDC, 2, 3, c.width, c.height, &from, c.sourceX,
                                   c.sourceY, sourceWidth, sourceHeight, rop));

            // WholeShrink must recover the case's block size from the target and source sizes
            // alone.
            const auto block = WholeShrink(c.width, c.height, sourceWidth, sourceHeight);
            ASSERT_TRUE(block);
            EXPECT_EQ(block->columns, c.columns);
            EXPECT_EQ(block->rows, c.rows);
            Bitmap reduced(c.width, c.height, 24);
            ASSERT_TRUE(ShrinkByBlocks(BitmapView(reduced), c.width, c.height, source, c.sourceX,
                                       c.sourceY, *block));
            Bitmap blitted = Bitmap::CopyOf(background);
            DeviceContext blittedDC(blitted);
            const DeviceContext reducedDC = DeviceContext::ForReading(reduced);
            ASSERT_TRUE(BitBlt(blittedDC, 2, 3, c.width, c.height, &reducedDC, 0, 0, rop));
            EXPECT_EQ(BytesOf(blitted), BytesOf(stretched));
        }
    }
}

// The masked draw with its source taken from the reduction equals the masked stretch.
TEST(BlockShrink, MaskedDrawMatchesMaskedStretch) {
    // For each mask depth, expected comes from MaskedStretchBlt; actual comes from MaskedDraw
    // given the mask stretched with COLORONCOLOR and the source taken from a 2 x 2 block
    // reduction.
    const Bitmap source = test::RandomBitmap(48, 40, 24, 8);
    for (const int maskDepth : {1, 8, 24}) {
        SCOPED_TRACE(std::to_string(maskDepth) + "-bit mask");
        const Bitmap mask = test::RandomBitmap(48, 40, maskDepth, 9);
        const Bitmap background = test::RandomBitmap(30, 30, 24, 10);
        const DeviceContext from = DeviceContext::ForReading(source);
        const DeviceContext maskDC = DeviceContext::ForReading(mask);
        const int width = 20;
        const int height = 16;

        Bitmap expected = Bitmap::CopyOf(background);
        DeviceContext expectedDC(expected);
        Bitmap scratch(30, 30, 24);
        DeviceContext scratchDC(scratch);
        scratchDC.SetStretchBltMode(HALFTONE);
        ASSERT_TRUE(MaskedStretchBlt(expectedDC, 4, 5, width, height, from, 6, 4, 2 * width,
                                     2 * height, maskDC, COLORONCOLOR, &scratchDC, {4, 5}));

        Bitmap reduced(width, height, 24);
        ASSERT_TRUE(ShrinkByBlocks(BitmapView(reduced), width, height, source, 6, 4, {2, 2}));
        const DeviceContext reducedDC = DeviceContext::ForReading(reduced);
        Bitmap actual = Bitmap::CopyOf(background);
        DeviceContext actualDC(actual);
        // Stretches the mask with COLORONCOLOR, the mode MaskedStretchBlt was given for it, then
        // sets the context back to HALFTONE, the mode the scratch context was given.
        const auto drawMask = [&](DeviceContext& to, Point at, RasterOp rop) {
            to.SetStretchBltMode(COLORONCOLOR);
            const bool ok = StretchBlt(to, at.x, at.y, width, height, &maskDC, 6, 4, 2 * width,
                                       2 * height, rop);
            to.SetStretchBltMode(HALFTONE);
            return ok;
        };
        const auto drawSource = [&](DeviceContext& to, Point at, RasterOp rop) {
            return BitBlt(to, at.x, at.y, width, height, &reducedDC, 0, 0, rop);
        };
        ASSERT_TRUE(MaskedDraw(actualDC, Rect::FromSize(4, 5, width, height), scratchDC, {4, 5},
                               MaskedSteps::InverseMaskFirst, drawMask, drawSource));
        EXPECT_EQ(BytesOf(actual), BytesOf(expected));
    }
}

TEST(BlockShrink, RefusesWhatItCannotReduce) {
    // Not whole multiples, 1:1, enlargements and empty rectangles are left to the stretch.
    EXPECT_FALSE(WholeShrink(10, 10, 10, 10));
    EXPECT_FALSE(WholeShrink(10, 10, 25, 20));
    EXPECT_FALSE(WholeShrink(10, 10, 5, 5));
    EXPECT_FALSE(WholeShrink(0, 10, 20, 20));
    EXPECT_FALSE(WholeShrink(10, 10, -20, 20));
    // 10 x 10 to 25 x 20 is not a whole multiple and 5 x 5 is an enlargement, but 10 x 20 is
    // taken: one column by two rows, so only the fully 1:1 case among these is refused.
    ASSERT_TRUE(WholeShrink(10, 10, 10, 20));

    const Bitmap source = test::RandomBitmap(16, 16, 24, 1);
    Bitmap target(8, 8, 24);
    const Bitmap before = Bitmap::CopyOf(target);
    const BitmapView view(target);
    // Source rectangles off the bitmap, targets too small, other depths.
    EXPECT_FALSE(ShrinkByBlocks(view, 8, 8, source, 1, 0, {2, 2}));
    EXPECT_FALSE(ShrinkByBlocks(view, 8, 8, source, 0, -1, {2, 2}));
    // 4 blocks of 8 columns need 32 source columns.
    EXPECT_FALSE(ShrinkByBlocks(view, 4, 4, source, 0, 0, {8, 2}));
    Bitmap small(4, 4, 24);
    EXPECT_FALSE(ShrinkByBlocks(BitmapView(small), 8, 8, source, 0, 0, {2, 2}));
    const Bitmap indexed = test::RandomBitmap(16, 16, 8, 2);
    EXPECT_FALSE(ShrinkByBlocks(view, 8, 8, indexed, 0, 0, {2, 2}));
    Bitmap indexedTarget(8, 8, 8);
    EXPECT_FALSE(ShrinkByBlocks(BitmapView(indexedTarget), 8, 8, source, 0, 0, {2, 2}));
    // No refused call changed a byte of the target.
    EXPECT_EQ(BytesOf(target), BytesOf(before));
}

} // namespace
} // namespace gdi
