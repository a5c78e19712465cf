// Masks at the smaller levels: the mask halving against a pixel-by-pixel rule on random masks of
// odd sizes (the clamped last column and row included), and a union bitmap that is a mask keeps
// its levels transparent or covering whatever its palette holds, through Free and Create.

#include "imaging/storage/HalveBitmap.h"
#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include "platform/gdi/Pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

int Pixel(const gdi::Bitmap& bitmap, int x, int y) {
    const std::uint8_t* row = bitmap.Row(y);
    switch (bitmap.BitsPerPixel()) {
    case 24:
        return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    case 8:
        return row[x];
    default:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    }
}

// The rule, bit by bit: a reduced bit is set when at least 3 of the 4 source bits are.
int Expected(const gdi::Bitmap& source, int x, int y) {
    const int x0 = std::min(2 * x, source.Width() - 1);
    const int x1 = std::min(2 * x + 1, source.Width() - 1);
    const int y0 = std::min(2 * y, source.Height() - 1);
    const int y1 = std::min(2 * y + 1, source.Height() - 1);
    const int bits = source.BitsPerPixel();
    int result = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const int set = ((Pixel(source, x0, y0) >> bit) & 1) +
                        ((Pixel(source, x1, y0) >> bit) & 1) +
                        ((Pixel(source, x0, y1) >> bit) & 1) + ((Pixel(source, x1, y1) >> bit) & 1);
        result |= (set >= 3 ? 1 : 0) << bit;
    }
    return result;
}

TEST(MaskHalve, FollowsTheMajorityRuleOnRandomMasks) {
    struct Case {
        const char* name;
        int depth;
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
    };
    // Exact halves, odd sources whose last column is dropped, and the one-pixel tiles of a
    // picture's last column, which stay one pixel at every level.
    const Case cases[] = {
        {"8-bit 480 x 480", 8, 480, 480, 240, 240},
        {"8-bit 7 x 5", 8, 7, 5, 3, 2},
        {"8-bit 1 x 1", 8, 1, 1, 1, 1},
        {"8-bit 3 x 1", 8, 3, 1, 1, 1},
        {"1-bit 480 x 480", 1, 480, 480, 240, 240},
        {"1-bit 37 x 11", 1, 37, 11, 18, 5},
        {"1-bit 33 x 3", 1, 33, 3, 17, 2},
        {"1-bit 1 x 1", 1, 1, 1, 1, 1},
        {"24-bit 9 x 6", 24, 9, 6, 4, 3},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gdi::Bitmap source(c.sourceWidth, c.sourceHeight, c.depth);
        gdi::Bitmap target(c.targetWidth, c.targetHeight, c.depth);
        // Values biased to 0 and all ones, as masks mostly hold, with any value in between.
        for (int y = 0; y < c.sourceHeight; ++y) {
            std::uint8_t* row = source.Row(y);
            for (int i = 0; i < source.Stride(); ++i) {
                const auto draw = random() % 4;
                row[i] = draw == 0 ? 0 : draw == 1 ? 0xFF : static_cast<std::uint8_t>(random());
            }
        }
        ASSERT_TRUE(HalveMask(source, target));
        int wrong = 0;
        for (int y = 0; y < c.targetHeight; ++y) {
            for (int x = 0; x < c.targetWidth; ++x) {
                if (Pixel(target, x, y) != Expected(source, x, y) && wrong++ == 0) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << Pixel(target, x, y)
                                  << " instead of " << Expected(source, x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(MaskHalve, RefusesWhatIsNotAMask) {
    gdi::Bitmap colour(8, 8, 32);
    gdi::Bitmap half(4, 4, 32);
    EXPECT_FALSE(HalveMask(colour, half));
    gdi::Bitmap mask(8, 8, 8);
    gdi::Bitmap larger(9, 4, 8);
    EXPECT_FALSE(HalveMask(mask, larger));
    gdi::Bitmap otherDepth(4, 4, 1);
    EXPECT_FALSE(HalveMask(mask, otherDepth));
}

// Entries 0 and 255 of the palette the same colour: reduced through the palette, a transparent
// 255 comes back as the first entry of that colour, 0, which covers.
std::array<gdi::RGBQuad, 256> BlackEnds() {
    auto palette = union_test::Greys();
    palette[255] = palette[0];
    return palette;
}

TEST(MaskLevels, AMaskKeepsItsValuesAtEveryLevelThroughFreeAndCreate) {
    const auto palette = BlackEnds();
    TUnionBitmap mask(LevelReduction::Mask);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "created" : "created again after Free");
        ASSERT_TRUE(mask.Create(1000, 500, 8, palette));
        EXPECT_EQ(mask.Reduction(), LevelReduction::Mask);
        // Left part transparent, right part covering (split on a multiple of 8), drawn (not blank)
        // tiles.
        mask.FillRect(0x010000FF, 0, 0, 504, 500);
        mask.FillRect(0x01000000, 504, 0, 1000, 500);
        for (int level = 1; level < mask.LevelCount; ++level) {
            for (int tile = 0; tile < mask.Cols * mask.Rows; ++tile) {
                ASSERT_TRUE(mask.MakePresent(tile, level));
                const gdi::Bitmap& pixels =
                    UnionTables::Tiles(
                        mask)[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)]
                        ->Handle.pixels;
                const int left = (tile % mask.Cols) * (480 >> level);
                for (int x = 0; x < pixels.Width(); ++x) {
                    const int want = (left + x) * (1 << level) < 504 ? 255 : 0;
                    ASSERT_EQ(Pixel(pixels, x, 0), want)
                        << "level " << level << " tile " << tile << " x " << x;
                }
            }
        }
        mask.Free();
    }
}

// A bitmap told it is a mask after its levels were made remakes them.
TEST(MaskLevels, BecomingAMaskRemakesTheSmallerLevels) {
    const auto palette = BlackEnds();
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(480, 480, 8, palette));
    bitmap.FillRect(0x010000FF, 0, 0, 480, 480);
    ASSERT_TRUE(bitmap.MakePresent(0, 1));
    const auto levelOne = [&bitmap] {
        return Pixel(UnionTables::Tiles(bitmap)[1][0]->Handle.pixels, 5, 5);
    };
    ASSERT_EQ(levelOne(), 0) << "reduced as a colour, through the palette";
    bitmap.SetLevelReduction(LevelReduction::Mask);
    ASSERT_TRUE(bitmap.MakePresent(0, 1));
    EXPECT_EQ(levelOne(), 255);
}

} // namespace
