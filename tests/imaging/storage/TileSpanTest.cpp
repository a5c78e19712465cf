// The tile walk of the union bitmap: which tiles a rectangle touches and in which order, on a
// picture of 1000 x 500 pixels (3 x 2 tiles, the last column 40 pixels wide, the last row 20).

#include "imaging/storage/TUnionBitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Walk(const TileSpan& span) {
    std::vector<int> tiles;
    for (const TilePlace place : span) {
        EXPECT_EQ(place.Tile, place.Row * span.Cols + place.Column);
        tiles.push_back(place.Tile);
    }
    EXPECT_EQ(static_cast<int>(tiles.size()), span.Count());
    return tiles;
}

} // namespace

TEST(TileSpan, RectanglesWalkTheirTilesInIndexOrder) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(1000, 500, 8, {}));
    struct Case {
        const char* name;
        gdi::Rect area;
        std::vector<int> tiles;
    };
    const Case cases[] = {
        {"whole picture", {0, 0, 1000, 500}, {0, 1, 2, 3, 4, 5}},
        {"one pixel", {479, 479, 480, 480}, {0}},
        {"straddles a corner", {479, 479, 481, 481}, {0, 1, 3, 4}},
        {"the short last column and row", {960, 480, 1000, 500}, {5}},
        {"end exclusive at a tile edge", {0, 0, 480, 480}, {0}},
        {"beyond the picture clamps", {-50, -50, 5000, 5000}, {0, 1, 2, 3, 4, 5}},
        {"empty", {500, 100, 500, 300}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(bitmap.TilesOf(c.area)), c.tiles);
    }
    const TileSpan all = bitmap.TilesOf({0, 0, 1000, 500});
    EXPECT_EQ(Walk(all.OnlyRow(1)), (std::vector<int>{3, 4, 5}));
    EXPECT_TRUE(all.OnlyRow(2).Empty());
    EXPECT_EQ(Walk(all.OnlyRow(2)), std::vector<int>{});

    TUnionBitmap none;
    EXPECT_TRUE(none.TilesOf({0, 0, 10, 10}).Empty());
}
