// The colour fill of a stack's current layer: the tolerance decides the area, an upper layer's
// mask covers what was filled, image and mask undo together, and a fill without undo records
// nothing.

#include "imaging/layers/ColourFill.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Rows = std::vector<std::vector<std::uint8_t>>;

// A 24-bit stack of one 40 x 4 layer, white but for one vertical band of grey per entry of
// greys (each 4 pixels wide, from x = 8 on).
void MakeBands(QVLayerStack& stack, const std::vector<int>& greys) {
    ASSERT_TRUE(stack.Create(40, 4, 24, 0xFFFFFF, {}));
    for (std::size_t i = 0; i < greys.size(); ++i) {
        const auto grey = static_cast<std::uint8_t>(greys[i]);
        const int left = 8 + 4 * static_cast<int>(i);
        stack.CurrentBitmap->FillRect(gdi::RGB(grey, grey, grey), left, 0, left + 4, 4);
    }
}

// Whether pixel x of row 0 holds the colour (24-bit, blue-green-red).
bool Holds(const Rows& rows, int x, gdi::ColorRef colour) {
    const std::uint8_t* pixel = rows[0].data() + 3 * x;
    return pixel[0] == gdi::GetBValue(colour) && pixel[1] == gdi::GetGValue(colour) &&
           pixel[2] == gdi::GetRValue(colour);
}

// Bands of grey 250, 240, 200, 100 beside white (255): the area reaches as far as each channel
// stays within the tolerance of the seed's white, band by band.
TEST(ColourFill, ToleranceDecidesTheArea) {
    struct Case {
        int tolerance;
        int filledUpTo; // pixels x < filledUpTo are filled, the rest are not
    };
    const std::vector<int> greys{250, 240, 200, 100};
    const Case cases[] = {{0, 8}, {5, 12}, {15, 16}, {54, 16}, {55, 20}, {155, 40}, {999, 40}};
    const gdi::ColorRef red = gdi::RGB(255, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("tolerance " + std::to_string(c.tolerance));
        QVLayerStack stack;
        MakeBands(stack, greys);
        layers::ColourFill fill;
        const layers::FillResult result = fill.Fill(stack, {0, 0}, red, c.tolerance);
        EXPECT_TRUE(result.filled);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.changed.left, 0);
        EXPECT_EQ(result.changed.right, c.filledUpTo);
        const Rows rows = union_test::ReadRows(*stack.CurrentBitmap);
        for (int x = 0; x < 40; ++x) {
            EXPECT_EQ(Holds(rows, x, red), x < c.filledUpTo) << "x " << x;
        }
        EXPECT_TRUE(fill.CanUndo());
    }
}

// An upper layer: its filled pixels cover in its mask, and one undo takes back image and mask
// together, making the filled layer current again; a second fill undone after the layer is
// gone is refused and ends the history.
TEST(ColourFill, UpperLayerCoversAndUndoesImageAndMaskTogether) {
    QVLayerStack stack;
    ASSERT_TRUE(stack.Create(600, 20, 24, 0xFFFFFF, {}));
    ASSERT_TRUE(stack.AddLayer("top", 600, 20, 24, gdi::RGB(0, 0, 255), {}));
    ASSERT_EQ(stack.Index, 1);
    TUnionBitmap* mask = nullptr;
    TUnionBitmap* image = stack.GetLayerBitmap(1, &mask);
    ASSERT_NE(mask, nullptr);
    // A wall across the top layer at x = 500 keeps the fill to its left part.
    image->FillRect(gdi::RGB(0, 0, 0), 500, 0, 501, 20);
    const Rows imageBefore = union_test::ReadRows(*image);
    const Rows maskBefore = union_test::ReadRows(*mask);

    layers::ColourFill fill;
    const layers::FillResult result = fill.Fill(stack, {10, 10}, gdi::RGB(0, 200, 0), 0);
    ASSERT_TRUE(result.filled);
    EXPECT_EQ(result.changed.right, 500);
    const Rows maskRows = union_test::ReadRows(*mask);
    for (const int x : {0, 499}) {
        EXPECT_EQ(maskRows[5][x / 8] & (0x80 >> (x % 8)), 0) << "covers at " << x;
    }
    EXPECT_EQ(maskRows[5][501 / 8] & (0x80 >> (501 % 8)),
              maskBefore[5][501 / 8] & (0x80 >> (501 % 8)));
    EXPECT_NE(union_test::ReadRows(*image), imageBefore);

    ASSERT_TRUE(stack.SetIndex(0));
    gdi::Rect changed{};
    ASSERT_TRUE(fill.UndoLast(stack, changed));
    EXPECT_EQ(stack.Index, 1);
    EXPECT_EQ(changed.right, 500);
    EXPECT_EQ(union_test::ReadRows(*image), imageBefore);
    EXPECT_EQ(union_test::ReadRows(*mask), maskBefore);
    EXPECT_FALSE(fill.CanUndo());

    ASSERT_TRUE(fill.Fill(stack, {10, 10}, gdi::RGB(0, 200, 0), 0).filled);
    ASSERT_TRUE(stack.DeleteLayer());
    EXPECT_FALSE(fill.UndoLast(stack, changed));
    EXPECT_FALSE(fill.CanUndo());
}

// Without undo a fill records no step; a fill that changes nothing is no step either way, and
// a seed outside the picture is an error.
TEST(ColourFill, NoStepWithoutUndoOrChange) {
    QVLayerStack stack;
    MakeBands(stack, {});
    layers::ColourFill once(layers::ColourFill::Undo::None);
    EXPECT_TRUE(once.Fill(stack, {0, 0}, gdi::RGB(1, 2, 3), 0).filled);
    EXPECT_FALSE(once.CanUndo());
    EXPECT_TRUE(Holds(union_test::ReadRows(*stack.CurrentBitmap), 39, gdi::RGB(1, 2, 3)));

    layers::ColourFill recorded;
    const layers::FillResult same = recorded.Fill(stack, {0, 0}, gdi::RGB(1, 2, 3), 0);
    EXPECT_FALSE(same.filled);
    EXPECT_EQ(same.error, "");
    EXPECT_FALSE(recorded.CanUndo());
    const layers::FillResult outside = recorded.Fill(stack, {40, 0}, gdi::RGB(9, 9, 9), 0);
    EXPECT_FALSE(outside.filled);
    EXPECT_FALSE(outside.error.empty());
}

} // namespace
