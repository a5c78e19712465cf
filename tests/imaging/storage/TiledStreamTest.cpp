// The layer file's tiled writer and reader give the union bitmap's own bytes and pixels.

#include "imaging/storage/TiledStream.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One picture shape per case; depth chooses 24-, 8- or 1-bit storage.
struct Case {
    const char* name;
    int width;
    int height;
    int depth;
};

TEST(TiledStream, SameBytesAndPixelsAsTheUnionBitmap) {
    // 961 x 481 leaves a 1-pixel partial column and row, 500 x 1000 is taller than wide, and 1 x 1
    // is a single tile.
    const Case cases[] = {{"24-bit, blank tiles", 1000, 500, 24},
                          {"8-bit", 961, 481, 8},
                          {"1-bit", 500, 1000, 1},
                          {"one pixel", 1, 1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUnionBitmap picture;
        ASSERT_TRUE(picture.Create(c.width, c.height, c.depth, {}));
        // Random pixels in the top half only: the lower tiles stay blank, except one strip of
        // flat colour that compresses well.
        auto rows = union_test::RandomRows(picture, 5);
        picture.BeginLineAccess();
        // Rows 0 to height / 2 are written and stored through PutLineSpan.
        for (int y = 0; y < c.height / 2 + 1; ++y) {
            std::copy(rows[y].begin(), rows[y].end(), picture.GetLine(y));
            picture.PutLineSpan(y, 0, c.width);
        }
        picture.EndLineAccess();
        picture.FillRect(0x123456, 0, c.height - 3, c.width / 3 + 1, c.height);

        core::MemoryStream ours;
        core::MemoryStream theirs;
        // SaveTiled's bytes must equal those of SaveToStream (called with 2) byte for byte.
        ASSERT_TRUE(SaveTiled(picture, ours));
        ASSERT_TRUE(picture.SaveToStream(theirs, 2, nullptr, false));
        ASSERT_EQ(ours.Size(), theirs.Size());
        EXPECT_EQ(
            std::memcmp(ours.Memory(), theirs.Memory(), static_cast<std::size_t>(ours.Size())), 0);

        TUnionBitmap read;
        TUnionBitmap reference;
        ASSERT_TRUE(read.Create(c.width, c.height, c.depth, {}));
        ASSERT_TRUE(reference.Create(c.width, c.height, c.depth, {}));
        ours.SetPosition(0);
        theirs.SetPosition(0);
        ASSERT_TRUE(LoadTiled(read, ours));
        ASSERT_TRUE(reference.LoadFromStream(theirs, 2, nullptr));
        // LoadTiled consumes the stream exactly to its end.
        EXPECT_EQ(ours.Position(), ours.Size());
        EXPECT_TRUE(union_test::ReadRows(read) == union_test::ReadRows(picture));
        for (int level = 0; level < 4; ++level) {
            for (int tile = 0; tile < read.Cols * read.Rows; ++tile) {
                const auto& a = UnionTables::Records(read)[level][tile];
                const auto& b = UnionTables::Records(reference)[level][tile];
                // Blank and Changed match the reference at every level and tile. Non-blank tiles
                // are also loaded and compared byte for byte.
                EXPECT_EQ(a.Blank, b.Blank);
                EXPECT_EQ(a.Changed, b.Changed);
                if (a.Blank == 0) {
                    ASSERT_TRUE(read.MakePresent(tile, level));
                    ASSERT_TRUE(reference.MakePresent(tile, level));
                    const auto x = UnionTables::Tiles(read)[level][tile]->Handle.pixels.Bits();
                    const auto y = UnionTables::Tiles(reference)[level][tile]->Handle.pixels.Bits();
                    EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end()))
                        << "level " << level << " tile " << tile;
                }
            }
        }

        // Every cut of the stream fails.
        for (std::int64_t size = 0; size < ours.Size(); size += 1 + ours.Size() / 50) {
            // The stream covers only the first size bytes of the full output.
            core::MemoryStream part(
                std::span<const std::uint8_t>(ours.Memory(), static_cast<std::size_t>(size)));
            TUnionBitmap cut;
            ASSERT_TRUE(cut.Create(c.width, c.height, c.depth, {}));
            EXPECT_FALSE(LoadTiled(cut, part)) << size;
        }
    }
}

} // namespace
