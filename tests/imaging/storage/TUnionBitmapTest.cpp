/*
 * Tests a tiled picture store against its geometry, swap file, line access, level refresh,
 * painting and canvas changes. Pictures are cut into 480-pixel tiles over four levels that each
 * halve the one before, and each tile at each level owns a slot in a swap file. The checks read
 * the internal tile tables through UnionTables and compare them with the swap file's own bytes.
 * ScopedBudget shrinks the memory budget so that loads must evict other tiles, while held device
 * contexts and a file size limit show what may not leave memory.
 */
#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/HalveBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include "platform/gdi/Convert.h"
#include "platform/gdi/Draw.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace union_test;

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads size bytes at offset at as a little-endian number: byte i is shifted 8 * i bits, so the
// bytes 0x64 0x00 0x00 0x00 read as 100. Nothing checks bounds, so at + size must lie within
// bytes.
std::uint32_t Le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= std::uint32_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    }
    return value;
}

using union_test::Greys;

// The stored bytes of one tile of level 0 (rows of the tile's bytes per line).
std::vector<std::uint8_t> TileBytes(TUnionBitmap& bitmap, int tile) {
    // MakePresent loads the tile so that its pixels are in memory for Bits. In the eviction test
    // this is also the read back from the tile's slot.
    EXPECT_TRUE(bitmap.MakePresent(tile, 0));
    const auto bits =
        UnionTables::Tiles(bitmap)[0][static_cast<std::size_t>(tile)]->Handle.pixels.Bits();
    return {bits.begin(), bits.end()};
}

} // namespace

// 1000 x 500 pixels in 480-pixel tiles gives 3 columns (480 + 480 + 40) and 2 rows (480 + 20).
// Stride 3000 is 1000 pixels times 3 bytes.
TEST(TUnionBitmapGeometry, TilesRectanglesAndSlots) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(1000, 500, 24, {}));
    EXPECT_EQ(bitmap.Cols, 3);
    EXPECT_EQ(bitmap.Rows, 2);
    EXPECT_EQ(bitmap.Stride, 3000);
    // Each level halves the last column's width and the last row's height, rounding down: 40, 20,
    // 10, 5 and 20, 10, 5, 2 (5 / 2 = 2).
    const std::array<int, 4> lastWidths = {40, 20, 10, 5};
    const std::array<int, 4> lastHeights = {20, 10, 5, 2};
    // Slots start after the 100-byte header and follow level by level, tile by tile, with no gaps.
    // Each record's offset is the previous offset plus the previous ByteSize, which is the padded
    // row bytes times the rows.
    std::int64_t offset = 100;
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        const auto& rects = UnionTables::Rects(bitmap)[static_cast<std::size_t>(level)];
        EXPECT_EQ(rects[2].Width(), lastWidths[static_cast<std::size_t>(level)]);
        EXPECT_EQ(rects[5].Height(), lastHeights[static_cast<std::size_t>(level)]);
        EXPECT_EQ(rects[4].left, 480 >> level);
        for (int tile = 0; tile < 6; ++tile) {
            const TileRecord& record = UnionTables::Records(
                bitmap)[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)];
            EXPECT_EQ(record.FileOffset, offset);
            const gdi::Rect& rect = rects[static_cast<std::size_t>(tile)];
            EXPECT_EQ(record.ByteSize,
                      static_cast<std::uint32_t>(gdi::Bitmap::StrideFor(rect.Width(), 24) *
                                                 rect.Height()));
            // Every tile of a fresh picture starts blank.
            EXPECT_EQ(record.Blank, 1);
            offset += record.ByteSize;
        }
    }
    struct stat status {};
    // The file is exactly as long as the end of the last slot, so every slot lies inside it from
    // Create on.
    ASSERT_EQ(::stat(bitmap.SwapFileName.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, offset);

    // TileAt clamps x and y into the picture. A negative point gives column 0 and row 0, and a
    // point past the width gives the last column, 2. The index is row * Cols + column: (479, 480)
    // is column 0, row 1, so tile 3, and (480, 499) is tile 4.
    EXPECT_EQ(bitmap.TileAt(-5, -5), 0);
    EXPECT_EQ(bitmap.TileAt(bitmap.Width + 100, 0), 2);
    EXPECT_EQ(bitmap.TileAt(479, 480), 3);
    EXPECT_EQ(bitmap.TileAt(480, 499), 4);

    // A width one past a tile leaves a level-3 column of no pixels: it becomes one.
    TUnionBitmap narrow;
    ASSERT_TRUE(narrow.Create(481, 1, 1, {}));
    // 481 leaves a second column 1 pixel wide. At level 3 it would shrink to 1 >> 3 = 0 pixels,
    // but it is kept at 1, and the 1-pixel height is kept the same way.
    EXPECT_EQ(UnionTables::Rects(narrow)[3][1].Width(), 1);
    EXPECT_EQ(UnionTables::Rects(narrow)[3][0].Height(), 1);
}

TEST(TUnionBitmapGeometry, RefusesSizesAndDepthsItCannotHold) {
    TUnionBitmap bitmap;
    // Width 0 and depth 16 are refused.
    EXPECT_FALSE(bitmap.Create(0, 10, 24, {}));
    EXPECT_FALSE(bitmap.Create(10, 10, 16, {}));
    // 480 * 1024 by 480 * 257 pixels makes 1024 columns times 257 rows, which is 263168 tiles,
    // above 262144.
    EXPECT_FALSE(bitmap.Create(480 * 1024, 480 * 257, 1, {})); // more than 2^18 tiles
    // After a refused Create the bitmap has no levels and no device context.
    EXPECT_EQ(bitmap.LevelCount, 0);
    EXPECT_EQ(bitmap.GetDC(), nullptr);
}

TEST(TUnionBitmapSwap, FilePrivateSparseWithHeaderAndRemoved) {
    plix::test::TempDir folder;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", (folder.path().string() + "/").c_str(), 1);
    std::string name;
    {
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(2000, 1500, 24, {}));
        name = bitmap.SwapFileName;
        // The name is TMPDIR's value followed by "TU" and ends in ".tub".
        EXPECT_EQ(name.rfind(folder.path().string() + "/TU", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tub");
        struct stat status {};
        ASSERT_EQ(::stat(name.c_str(), &status), 0);
        // Only the owner may read and write the swap file.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // Nothing but the header is written: the 12 MB of slots take no blocks.
        EXPECT_LT(status.st_blocks * 512, 64 * 1024);
        const auto bytes = FileBytes(name);
        // Header layout: a 4-byte tag, then the 4-byte first slot offset (100, as in the geometry
        // test), width and height. A 2-byte depth follows at byte 16.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("TUH\0", 4));
        EXPECT_EQ(Le(bytes, 4, 4), 100u);
        EXPECT_EQ(Le(bytes, 8, 4), 2000u);
        EXPECT_EQ(Le(bytes, 12, 4), 1500u);
        EXPECT_EQ(Le(bytes, 16, 2), 24u);

        // A fresh Create makes a fresh file; Free removes it.
        ASSERT_TRUE(bitmap.Create(10, 10, 8, {}));
        EXPECT_TRUE(core::PrivateFile::Exists(bitmap.SwapFileName));
        bitmap.Free();
        EXPECT_FALSE(core::PrivateFile::Exists(bitmap.SwapFileName));
        ASSERT_TRUE(bitmap.Create(10, 10, 8, {}));
        name = bitmap.SwapFileName;
    }
    // The destructor deletes the file of the last Create, so the folder ends empty.
    EXPECT_FALSE(core::PrivateFile::Exists(name));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    if (old != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(TUnionBitmapSwap, AnExistingNameIsNeverOpened) {
    // The constructor chooses the swap name before Create, so another process can take that name
    // first.
    TUnionBitmap bitmap;
    // Another user plants a file (or a link) under the chosen name before Create.
    { std::ofstream(bitmap.SwapFileName) << "planted"; }
    const std::string planted = bitmap.SwapFileName;
    // Create will not open a name that already exists. It picks another name and leaves the
    // planted file at its 7 bytes.
    ASSERT_TRUE(bitmap.Create(100, 100, 8, {}));
    EXPECT_NE(bitmap.SwapFileName, planted);
    EXPECT_EQ(FileBytes(planted).size(), 7u);
    std::filesystem::remove(planted);
}

TEST(TUnionBitmapSwap, FreshPictureReadsBackgroundWithoutSwapTraffic) {
    TUnionBitmap bitmap;
    // In 24-bit rows each pixel reads back as the bytes 0x33, 0x66, 0x99, the value's three low
    // bytes from high to low.
    bitmap.SetBackgroundColor(0x00336699);
    ASSERT_TRUE(bitmap.Create(700, 500, 24, {}));
    for (const auto& row : ReadRows(bitmap)) {
        for (std::size_t x = 0; x < row.size(); x += 3) {
            ASSERT_EQ(row[x], 0x33);
            ASSERT_EQ(row[x + 1], 0x66);
            ASSERT_EQ(row[x + 2], 0x99);
        }
    }
    // Blank tiles need no slot, so swapping out writes nothing, and reading a blank tile reads
    // nothing.
    bitmap.SwapOutAll();
    EXPECT_EQ(bitmap.SwapBytesWritten, 0);
    EXPECT_EQ(bitmap.SwapBytesRead, 0);
    core::MemoryStream stream;
    ASSERT_TRUE(bitmap.SaveToStream(stream, 2, nullptr, false));
    // 700 x 500 makes 2 x 2 = 4 tiles, hence four blank bytes.
    EXPECT_EQ(stream.Size(), 8 + 4); // tile size, level count, four blank bytes
}

// Under a budget of almost nothing every load evicts the others: each tile goes to the swap
// file and comes back byte for byte, and its slot holds exactly its bytes.
TEST(TUnionBitmapSwap, ForcedEvictionRoundTripsEveryTile) {
    // The budget holds for all three cases.
    const ScopedBudget budget("1K");
    struct Case {
        const char* name;
        int width;
        int height;
        int depth;
    };
    for (const Case& c :
         {Case{"24-bit", 1000, 700, 24}, Case{"8-bit", 963, 481, 8}, Case{"1-bit", 1100, 500, 1}}) {
        SCOPED_TRACE(c.name);
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(c.width, c.height, c.depth, {}));
        const auto rows = RandomRows(bitmap, 7);
        WriteRows(bitmap, rows);
        bitmap.SwapOutAll();
        // After SwapOutAll no tile of level 0 is loaded or allocated.
        EXPECT_TRUE(bitmap.LoadLists[0].empty());
        for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
            EXPECT_FALSE(
                UnionTables::Tiles(bitmap)[0][static_cast<std::size_t>(tile)]->Allocated());
        }
        EXPECT_GT(bitmap.SwapBytesWritten, 0);

        // The swap file is read once, before any tile is loaded back.
        const auto swap = FileBytes(bitmap.SwapFileName);
        for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
            const TileRecord& record =
                UnionTables::Records(bitmap)[0][static_cast<std::size_t>(tile)];
            const auto expected = TileBytes(bitmap, tile);
            // Each slot holds exactly the tile's bytes, starting at its FileOffset.
            ASSERT_EQ(expected.size(), record.ByteSize);
            EXPECT_TRUE(
                std::equal(expected.begin(), expected.end(), swap.begin() + record.FileOffset))
                << "tile " << tile;
            // Under the tiny budget each load evicts whatever else was loaded, so at most one tile
            // is present.
            EXPECT_LE(bitmap.LoadLists[0].size(), 1u);
        }
        // Reading every row loads each tile back from its slot, which SwapBytesRead confirms.
        EXPECT_EQ(ReadRows(bitmap), rows);
        EXPECT_GT(bitmap.SwapBytesRead, 0);
    }
}

TEST(TUnionBitmapSwap, HeldTilesAreNeverEvicted) {
    const ScopedBudget budget("1K");
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(1500, 480, 8, {}));
    // A tile device context holds its tile (tile 0, level 0 here, and tile 1 below) until
    // ReleaseTileDC.
    gdi::DeviceContext* dc = bitmap.GetTileDC(0, 0);
    ASSERT_NE(dc, nullptr);
    gdi::DeviceContext* second = bitmap.GetTileDCUnchecked(1, 0);
    ASSERT_NE(second, nullptr);
    // Every loaded tile is held: the next load proceeds without evicting.
    ASSERT_TRUE(bitmap.MakePresent(2, 0));
    EXPECT_TRUE(UnionTables::Tiles(bitmap)[0][0]->Allocated());
    EXPECT_TRUE(UnionTables::Tiles(bitmap)[0][1]->Allocated());
    EXPECT_EQ(bitmap.LoadLists[0].size(), 3u);
    // Tile 2 is not held: the next load evicts it, not the held ones.
    ASSERT_TRUE(bitmap.MakePresent(3, 0));
    // Only the unheld tile 2 was evicted to make room for tile 3.
    EXPECT_FALSE(UnionTables::Tiles(bitmap)[0][2]->Allocated());
    EXPECT_TRUE(UnionTables::Tiles(bitmap)[0][0]->Allocated());
    // Each release names the same tile and level as its get.
    bitmap.ReleaseTileDC(dc, 0, 0);
    bitmap.ReleaseTileDC(second, 1, 0);
}

// A swap write that fails (a full disk) keeps the drawn tile in memory and in the cache.
TEST(TUnionBitmapSwap, FailedSwapWriteKeepsTheTile) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(960, 480, 24, {}));
    // 960 x 480 gives two full tiles, both non-blank after the writes.
    const auto rows = RandomRows(bitmap, 3);
    WriteRows(bitmap, rows);

    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG ("File too large") instead
    // of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64; // no slot lies below byte 100
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = bitmap.SwapOutAll();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The failed swap-out reports false with the system's error text. It counts no written bytes
    // and leaves both tiles loaded.
    EXPECT_FALSE(written);
    EXPECT_TRUE(bitmap.LastStorageError().ends_with("could not be written: File too large"))
        << bitmap.LastStorageError();
    EXPECT_EQ(bitmap.SwapBytesWritten, 0);
    EXPECT_EQ(bitmap.LoadLists[0].size(), 2u);
    EXPECT_TRUE(UnionTables::Tiles(bitmap)[0][0]->Allocated());
    EXPECT_EQ(ReadRows(bitmap), rows);
    // Once the disk takes it, the tile goes out.
    EXPECT_TRUE(bitmap.SwapOutAll());
    EXPECT_TRUE(bitmap.LoadLists[0].empty());
    EXPECT_EQ(ReadRows(bitmap), rows);
}

TEST(TUnionBitmapLines, OpenTilesAreLimited) {
    TUnionBitmap bitmap;
    // 960 x 5760 gives 2 columns and 12 rows, 24 tiles at level 0.
    ASSERT_TRUE(bitmap.Create(960, 480 * 12, 8, {}));
    ASSERT_TRUE(bitmap.BeginLineAccess());
    // A step of 7 rows touches every tile row on the way down.
    for (int y = 0; y < bitmap.Height; y += 7) {
        bitmap.GetLine(y);
    }
    int open = 0;
    for (const auto& tile : UnionTables::Tiles(bitmap)[0]) {
        open += tile->DCHeld ? 1 : 0;
    }
    // After all rows are walked only 12 or 13 tiles stay held (with Cols 2), not all 24.
    EXPECT_LE(open, bitmap.Cols * 4 + 5);
    EXPECT_GE(open, bitmap.Cols * 4 + 4);
    // Nested access keeps the buffer; the outermost end closes every tile.
    ASSERT_TRUE(bitmap.BeginLineAccess());
    bitmap.EndLineAccess();
    EXPECT_NE(bitmap.GetLine(0), nullptr);
    bitmap.EndLineAccess();
    // Once the outermost access ends, GetLine gives null and no tile or handle is held.
    EXPECT_EQ(bitmap.GetLine(0), nullptr);
    for (const auto& tile : UnionTables::Tiles(bitmap)[0]) {
        EXPECT_FALSE(tile->DCHeld);
        EXPECT_FALSE(imagelib::IsHeld(tile->Handle));
    }
}

TEST(TUnionBitmapLines, SpanOutsideThePictureIsClipped) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(500, 10, 8, {}));
    ASSERT_TRUE(bitmap.BeginLineAccess());
    // Rows outside 0 to Height - 1 give null.
    EXPECT_EQ(bitmap.GetLine(-1), nullptr);
    EXPECT_EQ(bitmap.GetLine(10), nullptr);
    // The pointer is to the row's start, indexed by x from 0, so the span's pixels are at line +
    // 490. The count of 100 runs past width 500 and is clipped to 10 pixels.
    std::uint8_t* line = bitmap.GetLineSpan(3, 490, 100);
    std::fill(line + 490, line + 500, 9);
    bitmap.PutLineSpan(3, 490, 1000);
    // This span lies wholly left of the picture and writes nothing, so tile 0 stays blank.
    bitmap.PutLineSpan(3, -1000, 5);
    bitmap.EndLineAccess();
    const auto rows = ReadRows(bitmap);
    // Pixel 489 lies in tile 1 but outside the span, so it keeps the background value 0xFF.
    EXPECT_EQ(rows[3][489], 0xFF & 0xFFFFFF);
    EXPECT_EQ(rows[3][495], 9);
    EXPECT_EQ(UnionTables::Records(bitmap)[0][0].Blank, 1);
    // Tile 1 covers x 480 to 499 and is no longer blank.
    EXPECT_EQ(UnionTables::Records(bitmap)[0][1].Blank, 0);
}

// After a row is written at level 0, a level-2 context shows it: levels 1 and 2 are made
// again and the flags move up.
TEST(TUnionBitmapLevels, RefreshAfterPutLineSpanSeenThroughLevelTwo) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(1000, 500, 24, {}));
    ASSERT_TRUE(bitmap.BeginLineAccess());
    // A 16 x 8 block of pure red; the bytes of a 24-bit pixel are blue, green, red.
    for (int y = 0; y < 8; ++y) {
        std::uint8_t* line = bitmap.GetLine(y);
        for (int x = 0; x < 16; ++x) {
            line[x * 3 + 0] = 0; // blue
            line[x * 3 + 1] = 0;
            line[x * 3 + 2] = 255; // red
        }
        bitmap.PutLineSpan(y, 0, 16);
    }
    bitmap.EndLineAccess();
    // So far only level 0 is marked changed.
    EXPECT_EQ(UnionTables::Records(bitmap)[0][0].Changed, 1);

    gdi::DeviceContext* dc = bitmap.GetTileDC(0, 2);
    ASSERT_NE(dc, nullptr);
    // A level-2 tile is 480 >> 2 = 120 pixels wide.
    EXPECT_EQ(dc->SelectedBitmap()->Width(), 120);
    // At a quarter size the 16 x 8 block is 4 x 2 pixels (x 0 to 3, y 0 to 1). (5, 1) and (1, 3)
    // fall outside it and show the white background.
    EXPECT_EQ(gdi::GetPixel(*dc, 1, 1), gdi::RGB(255, 0, 0));
    EXPECT_EQ(gdi::GetPixel(*dc, 3, 1), gdi::RGB(255, 0, 0));
    EXPECT_EQ(gdi::GetPixel(*dc, 5, 1), gdi::RGB(255, 255, 255));
    EXPECT_EQ(gdi::GetPixel(*dc, 1, 3), gdi::RGB(255, 255, 255));
    bitmap.ReleaseTileDC(dc, 0, 2);
    EXPECT_EQ(UnionTables::Records(bitmap)[0][0].Changed, 0);
    EXPECT_EQ(UnionTables::Records(bitmap)[1][0].Changed, 0);
    EXPECT_EQ(UnionTables::Records(bitmap)[2][0].Changed, 1);
    EXPECT_EQ(UnionTables::Records(bitmap)[2][0].Blank, 0);
    // Tile 1 was never drawn, so its level-2 copy is still blank.
    EXPECT_EQ(UnionTables::Records(bitmap)[2][1].Blank, 1);
}

TEST(TUnionBitmapPaint, OverviewDrawsTilesAndBlankBackground) {
    TUnionBitmap bitmap;
    bitmap.SetBackgroundColor(gdi::RGB(0, 128, 0));
    ASSERT_TRUE(bitmap.Create(960, 480, 24, {}));
    bitmap.FillRect(gdi::RGB(0, 0, 255), 0, 0, 480, 480);
    // 960 x 480 drawn into 120 x 60 is an eighth: tile 0 fills x 0 to 59 and tile 1 fills x 60 to
    // 119.
    gdi::Bitmap target(120, 60, 24);
    gdi::DeviceContext dc(target);
    // PaintOverview returns 1 when it painted something and 0 when no tile qualified.
    EXPECT_EQ(bitmap.PaintOverview(dc, 120, &bitmap, true, 60), 1);
    EXPECT_EQ(gdi::GetPixel(dc, 30, 30), gdi::RGB(0, 0, 255));
    // Blank tile 1 is painted as its background colour.
    EXPECT_EQ(gdi::GetPixel(dc, 90, 30), gdi::RGB(0, 128, 0));
    EXPECT_EQ(gdi::GetPixel(dc, 119, 59), gdi::RGB(0, 128, 0));

    // Only changed tiles: after clearing, nothing is drawn until a tile changes again.
    bitmap.ClearOverviewChanges(0, 0, bitmap.Height, bitmap.Width);
    // With false only tiles changed since ClearOverviewChanges are drawn, and there are none.
    EXPECT_EQ(bitmap.PaintOverview(dc, 120, &bitmap, false, 60), 0);
    bitmap.FillRect(gdi::RGB(255, 0, 0), 500, 0, 960, 480);
    // The target is cleared to black so that any tile not redrawn shows black.
    gdi::FillRect(dc, {0, 0, 120, 60}, gdi::Brush::Solid(0));
    EXPECT_EQ(bitmap.PaintOverview(dc, 120, &bitmap, false, 60), 1);
    EXPECT_EQ(gdi::GetPixel(dc, 30, 30), gdi::RGB(0, 0, 0)); // tile 0 not redrawn
    // x 100 maps to picture x 800, inside the red fill of 500 to 960.
    EXPECT_EQ(gdi::GetPixel(dc, 100, 30), gdi::RGB(255, 0, 0));

    // A rectangle of the picture, enlarged.
    gdi::Bitmap zoom(40, 40, 24);
    gdi::DeviceContext zoomDC(zoom);
    EXPECT_EQ(bitmap.PaintRect(zoomDC, 40, nullptr, true, 20, 20, 10, 470, 40), 1);
    EXPECT_EQ(gdi::GetPixel(zoomDC, 5, 5), gdi::RGB(0, 0, 255));
    EXPECT_EQ(gdi::GetPixel(zoomDC, 35, 5), gdi::RGB(0, 128, 0)); // 480..500 is still blank
}

TEST(TUnionBitmapCanvas, ResizeCanvasFillsNewAreaAtEveryLevel) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(500, 300, 24, {}));
    bitmap.FillRect(gdi::RGB(0, 0, 255), 0, 0, 500, 300);
    // 1000 x 900 gives 3 columns and 2 rows. Tile 5 covers x 960 and up, y 480 and up, entirely
    // beyond the old 500 x 300 area.
    ASSERT_TRUE(bitmap.ResizeCanvas(1000, 900, gdi::RGB(255, 0, 0)));
    EXPECT_EQ(bitmap.Cols, 3);
    const auto rows = ReadRows(bitmap);
    // Rows are stored blue, green, red, so the lambda reverses the bytes into RGB.
    const auto pixel = [&](int x, int y) {
        const auto& row = rows[static_cast<std::size_t>(y)];
        return gdi::RGB(row[static_cast<std::size_t>(x) * 3 + 2],
                        row[static_cast<std::size_t>(x) * 3 + 1],
                        row[static_cast<std::size_t>(x) * 3]);
    };
    EXPECT_EQ(pixel(10, 10), gdi::RGB(0, 0, 255));
    EXPECT_EQ(pixel(499, 299), gdi::RGB(0, 0, 255));
    // These pixels sit just past the old right and bottom edges.
    EXPECT_EQ(pixel(500, 10), gdi::RGB(255, 0, 0));
    EXPECT_EQ(pixel(10, 300), gdi::RGB(255, 0, 0));
    EXPECT_EQ(pixel(999, 899), gdi::RGB(255, 0, 0));
    for (int level = 0; level < 4; ++level) {
        gdi::DeviceContext* dc = bitmap.GetTileDC(5, level); // wholly outside the old area
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(gdi::GetPixel(*dc, 0, 0), gdi::RGB(255, 0, 0)) << level;
        bitmap.ReleaseTileDC(dc, 5, level);
    }
    // Stretching to the current size succeeds, and a zero-width canvas is refused.
    EXPECT_TRUE(bitmap.Stretch(1000, 900, false));
    EXPECT_FALSE(bitmap.ResizeCanvas(0, 5, 0));
}

TEST(TUnionBitmapCanvas, StretchNearestDoublesPixels) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(300, 200, 8, Greys()));
    const auto rows = RandomRows(bitmap, 11);
    WriteRows(bitmap, rows);
    // Each output pixel (x, y) equals source pixel (x / 2, y / 2); for example (13, 37) comes from
    // (6, 18). The loops sample a grid of pixels rather than every one.
    ASSERT_TRUE(bitmap.Stretch(600, 400, false));
    const auto stretched = ReadRows(bitmap);
    for (int y = 0; y < 400; y += 37) {
        for (int x = 0; x < 600; x += 13) {
            ASSERT_EQ(stretched[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)],
                      rows[static_cast<std::size_t>(y / 2)][static_cast<std::size_t>(x / 2)]);
        }
    }
}

// The direct halving of the level refresh gives exactly what a Halftone StretchBlt gives.
TEST(TUnionBitmapLevels, HalvingMatchesHalftoneStretch) {
    struct Case {
        int width;
        int height;
    };
    // A fixed seed keeps the random sources the same on every run.
    std::mt19937 random(17);
    for (const Case& c : {Case{480, 480}, Case{340, 220}, Case{2, 2}, Case{62, 6}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        gdi::Bitmap source(c.width, c.height, 24);
        for (auto& byte : source.Bits()) {
            byte = static_cast<std::uint8_t>(random());
        }
        // The halves round down, so 340 x 220 becomes 170 x 110.
        gdi::Bitmap direct(c.width / 2, c.height / 2, 24);
        gdi::Bitmap stretched(c.width / 2, c.height / 2, 24);
        ASSERT_TRUE(HalveBitmap(source, direct));
        gdi::DeviceContext to(stretched);
        // A HALFTONE StretchBlt into a same-sized bitmap gives the reference bytes.
        to.SetStretchBltMode(gdi::HALFTONE);
        const gdi::DeviceContext from = gdi::DeviceContext::ForReading(source);
        gdi::StretchBlt(to, 0, 0, c.width / 2, c.height / 2, &from, 0, 0, c.width, c.height,
                        gdi::SRCCOPY);
        EXPECT_TRUE(
            std::equal(direct.Bits().begin(), direct.Bits().end(), stretched.Bits().begin()));
    }
    gdi::Bitmap odd(55, 10, 24);
    gdi::Bitmap half(27, 5, 24);
    // HalveBitmap refuses an odd width (55) and an 8-bit indexed picture.
    EXPECT_FALSE(HalveBitmap(odd, half));
    gdi::Bitmap indexed(20, 20, 8);
    gdi::Bitmap indexedHalf(10, 10, 8);
    EXPECT_FALSE(HalveBitmap(indexed, indexedHalf));
}

// dc = (dc AND mask) OR (image AND NOT mask): a mask pixel 0 lets the image cover, 1 keeps what
// the context showed. StretchToDC draws blank tiles as the background they stand for.
TEST(TUnionBitmapPaint, MaskedPaintAndStretchToDC) {
    TUnionBitmap image;
    TUnionBitmap mask;
    ASSERT_TRUE(image.Create(600, 400, 24, {}));
    ASSERT_TRUE(mask.Create(600, 400, 1, {}));
    // The white background makes every unfilled mask pixel 1, which keeps the context.
    mask.SetBackgroundColor(0xFFFFFF);
    image.FillRect(gdi::RGB(255, 0, 0), 0, 0, 300, 400);
    mask.FillRect(0, 0, 0, 600, 200); // the top half covers

    gdi::Bitmap target(600, 400, 24);
    gdi::DeviceContext dc(target);
    // The target starts all green, so any pixel that is kept shows green.
    gdi::FillRect(dc, {0, 0, 600, 400}, gdi::Brush::Solid(gdi::RGB(0, 255, 0)));
    EXPECT_EQ(image.PaintMaskedOverview(dc, 600, &image, true, mask, image, 400), 1);
    EXPECT_EQ(gdi::GetPixel(dc, 100, 100), gdi::RGB(255, 0, 0));     // covered, image
    // x 400 lies outside the red fill, so the image gives its white background there.
    EXPECT_EQ(gdi::GetPixel(dc, 400, 100), gdi::RGB(255, 255, 255)); // covered, image's white
    EXPECT_EQ(gdi::GetPixel(dc, 100, 300), gdi::RGB(0, 255, 0));     // transparent
    EXPECT_EQ(gdi::GetPixel(dc, 590, 390), gdi::RGB(0, 255, 0));     // tile 1: blank mask
    // A blank image tile stands for its background: shown where the mask covers, without the
    // tile being made; where the mask is clear nothing changes.
    TUnionBitmap empty;
    ASSERT_TRUE(empty.Create(600, 400, 24, {}));
    empty.SetBackgroundColor(gdi::RGB(0, 0, 200));
    // Even without the image passed as the source, its blank tiles paint from their background.
    EXPECT_EQ(empty.PaintMaskedOverview(dc, 600, nullptr, true, mask, empty, 400), 1);
    EXPECT_EQ(gdi::GetPixel(dc, 100, 100), gdi::RGB(0, 0, 200));
    EXPECT_EQ(gdi::GetPixel(dc, 100, 300), gdi::RGB(0, 255, 0));
    EXPECT_EQ(gdi::GetPixel(dc, 590, 390), gdi::RGB(0, 255, 0));
    // The same from a smaller level, reduced to a quarter.
    gdi::Bitmap quarter(150, 100, 24);
    gdi::DeviceContext quarterDC(quarter);
    gdi::FillRect(quarterDC, {0, 0, 150, 100}, gdi::Brush::Solid(gdi::RGB(0, 255, 0)));
    EXPECT_EQ(empty.PaintMaskedOverview(quarterDC, 150, nullptr, true, mask, empty, 100), 1);
    EXPECT_EQ(gdi::GetPixel(quarterDC, 25, 25), gdi::RGB(0, 0, 200));
    EXPECT_EQ(gdi::GetPixel(quarterDC, 140, 25), gdi::RGB(0, 0, 200));
    EXPECT_EQ(gdi::GetPixel(quarterDC, 25, 75), gdi::RGB(0, 255, 0));
    // Painting made no tile of the empty picture, neither at level 0 nor at level 2.
    EXPECT_FALSE(UnionTables::Tiles(empty)[0][0].Made());
    EXPECT_FALSE(UnionTables::Tiles(empty)[0][1].Made());
    EXPECT_FALSE(UnionTables::Tiles(empty)[2][0].Made());

    TUnionBitmap picture;
    picture.SetBackgroundColor(gdi::RGB(0, 0, 128));
    ASSERT_TRUE(picture.Create(600, 400, 24, {}));
    // A yellow block at x 470 to 489, y 0 to 9, beside the navy background.
    picture.FillRect(gdi::RGB(255, 255, 0), 470, 0, 490, 10);
    gdi::Bitmap small(40, 20, 24);
    gdi::DeviceContext smallDC(small);
    // Pixel (5, 5) shows the navy background, while (25, 5) and (35, 5) show the yellow block.
    EXPECT_TRUE(picture.StretchToDC(smallDC, 0, gdi::SRCCOPY, 10, 20, 0, 460, 20, 40, 0));
    EXPECT_EQ(gdi::GetPixel(smallDC, 5, 5), gdi::RGB(0, 0, 128));
    EXPECT_EQ(gdi::GetPixel(smallDC, 25, 5), gdi::RGB(255, 255, 0));
    EXPECT_EQ(gdi::GetPixel(smallDC, 35, 5), gdi::RGB(255, 255, 0));
    EXPECT_TRUE(picture.StretchToDC(smallDC, 0, gdi::SRCCOPY, 0, 20, 0, 460, 20, 40, 0));
}
