// The selection mask of a union bitmap is made at its first use, and the operations that
// rebuild the picture carry its region over to the new size.

#include "imaging/storage/TUnionBitmap.h"

#include <gtest/gtest.h>

#include <functional>

TEST(UnionSelectionMask, MadeAtFirstUse) {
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

TEST(UnionSelectionMask, RebuildingThePictureKeepsTheRegion) {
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
