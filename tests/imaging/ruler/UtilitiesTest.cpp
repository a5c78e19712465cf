/*
 * Tests the ruler's helper pieces with fixed inputs and exact results: TFraction turning a double
 * into a reduced fraction under a digit limit, gcd and QuoVersion, TTransfer's chained scale, move
 * and turn operations, TMaxValue's most-frequent-key counter, and FillRect on the rows of a raw
 * bitmap.
 */
#include "imaging/ruler/Fraction.h"
#include "imaging/ruler/MaxValue.h"
#include "imaging/ruler/QuoUtils.h"
#include "imaging/ruler/Transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

TEST(Fraction, DecimalExpansionReduced) {
    // maxDepth limits the decimal digits taken. A depth of 0 still yields 1/10 for 0.1. For 1/3 at
    // depth 0, nine digits are kept, as the case name says, because of the 32-bit range.
    struct Case {
        const char* name;
        double x;
        int maxDepth;
        bool negative;
        int numerator, denominator;
    } const cases[] = {
        {"one eighth", 0.125, 10, false, 1, 8},
        {"one half", 0.5, 10, false, 1, 2},
        {"whole number", 3.0, 10, false, 3, 1},
        {"zero", 0.0, 10, false, 0, 1},
        {"negative", -2.75, 10, true, 11, 4},
        {"one tenth", 0.1, 0, false, 1, 10},
        {"three sixty-fourths", 3.0 / 64, 10, false, 3, 64},
        {"two digits, next digit 1", 3.14159, 2, false, 157, 50},
        {"two digits rounding up", 0.999, 2, false, 1, 1},
        {"a third stops at the 32-bit range", 1.0 / 3, 0, false, 333333333, 1000000000},
        {"beyond the 32-bit range", 1e12, 10, false, std::numeric_limits<std::int32_t>::max(), 1},
        {"not a number", std::nan(""), 10, false, 0, 1},
    };
    // 3.14159 at depth 2 gives 3.14 = 314/100, reduced to 157/50; the next digit 1 does not round
    // up. 0.999 at depth 2 rounds 0.99 up to 1/1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFraction fraction(c.maxDepth);
        fraction.Value(c.x);
        EXPECT_EQ(fraction.Negative, c.negative);
        EXPECT_EQ(fraction.Numerator, c.numerator);
        EXPECT_EQ(fraction.Denominator, c.denominator);
    }
}

TEST(Fraction, GcdAndVersion) {
    EXPECT_EQ(gcd(-12, 18), 6);
    EXPECT_EQ(gcd(18, -12), 6);
    EXPECT_EQ(gcd(7, 0), 7);
    EXPECT_EQ(gcd(-7, 0), 7);
    EXPECT_EQ(gcd(0, 0), 0);
    // The int32 minimum has no positive int32 counterpart, yet the result is 2.
    EXPECT_EQ(gcd(std::numeric_limits<std::int32_t>::min(), 6), 2);
    // The packing is major + minor × 256 + build × 65536, so the largest values fill all 32 bits.
    EXPECT_EQ(QuoVersion(1, 2, 3), 1u + 2u * 256u + 3u * 65536u);
    EXPECT_EQ(QuoVersion(255, 255, 65535), 0xFFFFFFFFu);
}

TEST(Transfer, ScalingTranslationRotation) {
    TTransfer transfer;
    double x = 1;
    double y = 1;
    // convert changes x and y in place, and convert2 writes to separate outputs. (1, 1) scaled by
    // (2, 3) is (2, 3); moving it by (1, 0) gives (3, 3).
    transfer.scaling(2, 3);
    transfer.convert(x, y);
    EXPECT_DOUBLE_EQ(x, 2);
    EXPECT_DOUBLE_EQ(y, 3);
    transfer.translation(1, 0);
    double X = 0;
    double Y = 0;
    transfer.convert2(1, 1, X, Y);
    EXPECT_DOUBLE_EQ(X, 3);
    EXPECT_DOUBLE_EQ(Y, 3);

    // init clears the earlier scaling and move, so the quarter turn alone maps (1, 0) to (0, 1).
    transfer.init();
    transfer.rotation(std::numbers::pi / 2);
    transfer.convert2(1, 0, X, Y);
    EXPECT_NEAR(X, 0, 1e-15);
    EXPECT_NEAR(Y, 1, 1e-15);
    // Operations act in the order they were applied: turn, then move.
    transfer.translation(5, -1);
    // (0, 2) turns to (−2, 0), then moves by (5, −1) to (3, −1).
    transfer.convert2(0, 2, X, Y);
    EXPECT_NEAR(X, 3, 1e-15);
    EXPECT_NEAR(Y, -1, 1e-15);
}

TEST(MaxValue, MostFrequentKey) {
    TMaxValue counter;
    EXPECT_EQ(counter.Maximum(), 0u) << "no places at all";
    counter.SetSize(3);
    counter.Append(7, 1);
    counter.Append(9, 5);
    counter.Append(7, 2);
    // Key 7 totals 1 + 2 = 3 and key 9 totals 5, so 9 wins. Reading the maximum empties the
    // counter.
    EXPECT_EQ(counter.Maximum(), 9u);
    EXPECT_EQ(counter.Used(), 0);
    EXPECT_EQ(counter.Maximum(), 0u) << "the emptied counter remembers no key";

    // Ties go to the first key; a fourth distinct key finds no place.
    EXPECT_TRUE(counter.Append(4, 2));
    EXPECT_TRUE(counter.Append(5, 2));
    EXPECT_TRUE(counter.Append(6, 1));
    EXPECT_FALSE(counter.Append(8, 100));
    EXPECT_TRUE(counter.Append(6, 1));
    // Keys 4, 5 and 6 each total 2. The second append of key 6 succeeds because 6 already has a
    // place.
    EXPECT_EQ(counter.Maximum(), 4u);
    // Adding 5 to the int32 maximum would overflow. Key 1 still outranks key 2's total of 7.
    counter.Append(1, std::numeric_limits<std::int32_t>::max());
    counter.Append(1, 5);
    counter.Append(2, 7);
    EXPECT_EQ(counter.Maximum(), 1u) << "counts do not wrap around";
}

TEST(QuoUtils, FillRectOfAnEightBitBitmap) {
    gdi::Bitmap bitmap(10, 5, 8);
    // The result covers columns 2 to 7 and rows 1 to 3; the right and bottom edges are exclusive.
    ASSERT_TRUE(FillRect(bitmap, {8, 4, 2, 1}, 7)); // corners in any order
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 8 && y >= 1 && y < 4;
            EXPECT_EQ(bitmap.Row(y)[x], inside ? 7 : 0) << x << "," << y;
        }
    }
    // Beyond the bitmap nothing is written (the rows' padding included).
    ASSERT_TRUE(FillRect(bitmap, {-5, -5, 100, 100}, 9));
    // Row(4)[10] and Row(4)[11] lie past the 10-pixel width, inside the row's padding.
    EXPECT_EQ(bitmap.Row(4)[9], 9);
    EXPECT_EQ(bitmap.Row(4)[10], 0);
    EXPECT_EQ(bitmap.Row(4)[11], 0);

    gdi::Bitmap colour(4, 4, 24);
    // A 24-bit bitmap is refused with false, and its bytes are left as they were.
    EXPECT_FALSE(FillRect(colour, {0, 0, 4, 4}, 1));
    EXPECT_EQ(colour.Row(0)[0], 0);
}

} // namespace
