// What a union bitmap costs grows with what it uses: tile bitmaps and the selection mask are
// made at their first use (the operations that rebuild the picture carry the selection over),
// and tiles held open for rows beyond the budget go once row access ends.

#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

TEST(UnionCost, TileBitmapsMadeAtFirstUse) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(20000, 20000, 24, {}));
    bitmap.SetTag(7);
    const auto made = [&bitmap] {
        int count = 0;
        for (const auto& level : UnionTables::Tiles(bitmap)) {
            count += static_cast<int>(std::count_if(level.begin(), level.end(),
                                                    [](const LazyTile& t) { return t.Made(); }));
        }
        return count;
    };
    EXPECT_EQ(made(), 0);
    bitmap.FillRect(gdi::RGB(1, 2, 3), 500, 500, 600, 600); // inside tile 43 (column 1, row 1)
    EXPECT_EQ(made(), 1);
    EXPECT_TRUE(UnionTables::Tiles(bitmap)[0][43].Made());
    EXPECT_EQ(UnionTables::Tiles(bitmap)[0][43]->Tag, 7);
    // A zoomed-out view of it makes that tile's smaller levels, no more.
    gdi::DeviceContext* dc = bitmap.GetTileDC(43, 3);
    ASSERT_NE(dc, nullptr);
    bitmap.ReleaseTileDC(dc, 43, 3);
    EXPECT_EQ(made(), 4);
}

TEST(UnionCost, RowAccessEndsWithinTheBudget) {
    const union_test::ScopedBudget budget("24M"); // two level-0 tiles of a 2400-pixel-wide picture
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(2400, 960, 24, {}));
    ASSERT_TRUE(bitmap.BeginLineAccess());
    for (int y = 470; y < 490; ++y) { // across both tile rows, all five columns
        std::uint8_t* row = bitmap.GetLine(y);
        ASSERT_NE(row, nullptr);
        std::fill(row, row + 2400 * 3, static_cast<std::uint8_t>(y));
        bitmap.PutLineSpan(y, 0, 2400);
    }
    EXPECT_EQ(bitmap.LoadLists[0].size(), 10u); // held while rows are open
    bitmap.EndLineAccess();
    EXPECT_EQ(bitmap.LoadLists[0].size(), 2u);
    const auto rows = union_test::ReadRows(bitmap);
    for (int y = 470; y < 490; ++y) {
        EXPECT_EQ(std::count(rows[y].begin(), rows[y].end(), static_cast<std::uint8_t>(y)),
                  2400 * 3);
    }
}

TEST(UnionCost, SelectionMaskMadeAtFirstUse) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(20000, 20000, 24, {}));
    EXPECT_EQ(bitmap.Mask, nullptr); // 48 MB not spent on a selection nobody made

    TQuordaBitmap& mask = bitmap.EnsureMask();
    EXPECT_EQ(&mask, bitmap.Mask.get());
    EXPECT_EQ(mask.Width, 20000);
    EXPECT_EQ(mask.Height, 20000);
    EXPECT_EQ(mask.BitsPerPixel, 1);
    const gdi::Region selection(gdi::Rect{10, 20, 30, 40});
    mask.SetRegion(selection, 1);
    EXPECT_EQ(&bitmap.EnsureMask(), &mask);
    EXPECT_EQ(bitmap.EnsureMask().GetRegion(false), selection);

    // A new picture starts without one.
    ASSERT_TRUE(bitmap.Create(100, 50, 8, {}));
    EXPECT_EQ(bitmap.Mask, nullptr);
    EXPECT_EQ(bitmap.EnsureMask().Width, 100);
}

TEST(UnionCost, RebuildingThePictureKeepsTheSelection) {
    struct Case {
        const char* name;
        gdi::Rect region;
        std::function<bool(TUnionBitmap& picture, TUnionBitmap& other)> rebuild;
        gdi::Rect expected; // in the rebuilt picture
        bool inOther;       // the rebuilt picture is the other one
    };
    const Case cases[] = {
        {"ResizeCanvas clips",
         {250, 150, 400, 300},
         [](TUnionBitmap& picture, TUnionBitmap&) {
             return picture.ResizeCanvas(300, 200, 0xFFFFFF);
         },
         {250, 150, 300, 200},
         false},
        {"Stretch scales",
         {100, 100, 200, 200},
         [](TUnionBitmap& picture, TUnionBitmap&) { return picture.Stretch(300, 200, false); },
         {50, 50, 100, 100},
         false},
        {"AssignResized moves it over",
         {250, 150, 400, 300},
         [](TUnionBitmap& picture, TUnionBitmap& other) {
             return other.AssignResized(picture, 300, 200, 0xFFFFFF);
         },
         {250, 150, 300, 200},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUnionBitmap picture;
        TUnionBitmap other;
        ASSERT_TRUE(picture.Create(600, 400, 24, {}));
        picture.EnsureMask().SetRegion(gdi::Region(c.region), 1);
        ASSERT_TRUE(c.rebuild(picture, other));
        TUnionBitmap& rebuilt = c.inOther ? other : picture;
        ASSERT_NE(rebuilt.Mask, nullptr);
        EXPECT_EQ(rebuilt.Mask->GetRegion(false), gdi::Region(c.expected));
        EXPECT_EQ(rebuilt.Mask->Width, 300);
        if (c.inOther) {
            EXPECT_FALSE(picture.Mask->GetRegion(false).has_value());
        }
    }
}
