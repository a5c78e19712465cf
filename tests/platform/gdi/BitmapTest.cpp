/*
 * Checks the bitmap's layout and what it refuses: the row stride is the bytes a row needs rounded
 * up to a multiple of 4, the palette holds 2 to the power of the depth entries up to 8 bits and
 * none above, and a depth of 2, negative sizes or a size too large to allocate throw, while a zero
 * width gives an empty bitmap.
 */
#include "platform/gdi/Bitmap.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

// For example 33 one-bit pixels need 5 bytes, rounded to 8, and 5 pixels at 24 bits need 15,
// rounded to 16.
TEST(Bitmap, StrideIsRowBytesRoundedToFourAndPaletteMatchesDepth) {
    struct Case {
        int width, bitsPerPixel, stride, paletteSize;
    } const cases[] = {
        {1, 1, 4, 2},  {33, 1, 8, 2}, {7, 4, 4, 16},  {9, 4, 8, 16},  {5, 8, 8, 256},
        {3, 16, 8, 0}, {1, 24, 4, 0}, {5, 24, 16, 0}, {3, 32, 12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "px at " + std::to_string(c.bitsPerPixel));
        const gdi::Bitmap bitmap(c.width, 3, c.bitsPerPixel);
        EXPECT_EQ(bitmap.Stride(), c.stride);
        EXPECT_EQ(bitmap.ByteSize(), static_cast<std::size_t>(c.stride * 3));
        EXPECT_EQ(static_cast<int>(bitmap.Palette().size()), c.paletteSize);
    }
}

TEST(Bitmap, RefusesBadDepthsAndSizes) {
    EXPECT_THROW(gdi::Bitmap(1, 1, 2), core::EInvalidGraphicOperation);
    EXPECT_THROW(gdi::Bitmap(-1, 1, 8), core::EInvalidGraphicOperation);
    EXPECT_THROW(gdi::Bitmap(1, -1, 8), core::EInvalidGraphicOperation);
    EXPECT_THROW(gdi::Bitmap(2000000000, 2000000000, 32), core::EInvalidGraphicOperation);
    EXPECT_TRUE(gdi::Bitmap(0, 5, 24).Empty());
}
