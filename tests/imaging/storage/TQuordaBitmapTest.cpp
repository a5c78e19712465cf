/*
 * Exercises the in-memory bitmap's whole life: creating and freeing, change events, palette
 * access, flipping, depth changes, resizing, holding a drawing context, filling, copying, moving
 * rows and pixel blocks, and loading BMP files, plus the small locked buffer QVBitmap.
 * ChangeCounter hooks a bitmap's OnChange so each test can count the events a call fires. Pixels
 * snapshots the raw bytes, and PaintIndices lays down a pattern whose values can be worked out by
 * hand. WriteBmp builds BMP files byte by byte, so the tests control exact palettes, row order and
 * header fields that a saving library would choose on its own.
 */
#include "imaging/storage/TQuordaBitmap.h"
#include "imaging/storage/QVBitmap.h"

#include "core/FileStream.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"
#include "platform/imagelib/Display.h"
#include "platform/imagelib/Kernel.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Counts OnChange calls of a bitmap.
struct ChangeCounter {
    // Replaces whatever OnChange handler was set. Each call checks that the sender is the bitmap
    // being watched, then adds one.
    explicit ChangeCounter(PelvarBitmap& bitmap) {
        bitmap.OnChange = [this, &bitmap](PelvarBitmap* sender) {
            EXPECT_EQ(sender, &bitmap);
            ++count;
        };
    }
    int count = 0;
};

// Copies the whole pixel buffer, row padding included, so a comparison sees every stored byte.
std::vector<std::uint8_t> Pixels(TQuordaBitmap& bitmap) {
    const auto bits = bitmap.Handle.pixels.Bits();
    return {bits.begin(), bits.end()};
}

using union_test::Greys;

// An 8-bit picture whose pixel (x, y) holds index (x + 3y) mod 256.
void PaintIndices(TQuordaBitmap& bitmap) {
    // The cast wraps values at 256. For example, pixel (4, 2) holds 4 + 6 = 10.
    for (int y = 0; y < bitmap.Height; ++y) {
        for (int x = 0; x < bitmap.Width; ++x) {
            bitmap.Handle.pixels.Row(y)[x] = static_cast<std::uint8_t>(x + 3 * y);
        }
    }
}

// Appends the low size bytes of value, lowest first, as BMP headers store them. For example,
// 0x0102 with size 2 appends 02 then 01.
void Put(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// An uncompressed bottom-up BMP of 8 or 32 bits per pixel, written by hand so that its
// palette can hold exactly the entries a test needs.
void WriteBmp(const std::string& path, int width, int height, int depth,
              const std::vector<gdi::RGBQuad>& palette,
              const std::function<std::uint32_t(int, int)>& pixel, bool topDown = false) {
    // Rows are padded to whole 32-bit words. A 9-pixel 8-bit row takes (72 + 31) / 32 = 3 words,
    // which is 12 bytes.
    const int stride = ((width * depth + 31) / 32) * 4;
    const int paletteBytes = static_cast<int>(palette.size()) * 4;
    std::vector<std::uint8_t> bytes{'B', 'M'};
    // The 14-byte file header plus the 40-byte info header make the 54. The palette and pixel rows
    // follow them.
    Put(bytes, static_cast<std::uint32_t>(54 + paletteBytes + stride * height), 4);
    Put(bytes, 0, 4);
    // Offset from the start of the file to the first pixel row.
    Put(bytes, static_cast<std::uint32_t>(54 + paletteBytes), 4);
    Put(bytes, 40, 4);
    Put(bytes, static_cast<std::uint32_t>(width), 4);
    // A negative height marks rows stored top row first, as the BMP format defines.
    Put(bytes, static_cast<std::uint32_t>(topDown ? -height : height), 4);
    Put(bytes, 1, 2);
    Put(bytes, static_cast<std::uint32_t>(depth), 2);
    // Compression 0 means uncompressed rows. The next field is the size of the pixel data.
    Put(bytes, 0, 4);
    Put(bytes, static_cast<std::uint32_t>(stride * height), 4);
    // 3780 pixels per metre, horizontally and then vertically, which is roughly 96 dots per inch.
    Put(bytes, 3780, 4);
    Put(bytes, 3780, 4);
    // The colours-used count is the palette size, so a short palette is declared as short. Zero
    // important colours follows.
    Put(bytes, static_cast<std::uint32_t>(palette.size()), 4);
    Put(bytes, 0, 4);
    for (const auto& entry : palette) {
        // Palette entries are stored as blue, green, red and then a zero byte.
        bytes.insert(bytes.end(), {entry.blue, entry.green, entry.red, 0});
    }
    for (int i = 0; i < height; ++i) {
        // Bottom-up files store the picture's last row first.
        const int y = topDown ? i : height - 1 - i;
        const std::size_t start = bytes.size();
        for (int x = 0; x < width; ++x) {
            // Each pixel takes depth / 8 bytes, low byte first. For 32 bits, the value's low byte
            // is the blue channel.
            Put(bytes, pixel(x, y), depth / 8);
        }
        // Pads the row out to the stride with zeros.
        bytes.resize(start + static_cast<std::size_t>(stride), 0);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // test opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(TQuordaBitmap, StartsEmptyAndCreateFiresOnce) {
    TQuordaBitmap bitmap;
    EXPECT_FALSE(bitmap.Flipped);
    EXPECT_EQ(bitmap.Width, 0);
    EXPECT_EQ(bitmap.BitsPerPixel, 0);
    EXPECT_EQ(bitmap.Tag, 0);
    // A new bitmap starts out marked as needing a redraw.
    EXPECT_TRUE(bitmap.NeedsRedraw);
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    ChangeCounter changes(bitmap);

    const auto greys = Greys();
    ASSERT_TRUE(bitmap.Create(10, 4, 8, greys));
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(bitmap.Width, 10);
    EXPECT_EQ(bitmap.Height, 4);
    EXPECT_EQ(bitmap.BitsPerPixel, 8);
    EXPECT_EQ(bitmap.GetHandle(), &bitmap.Handle);
    std::array<gdi::RGBQuad, 256> back{};
    bitmap.GetPalette(0, 256, back);
    EXPECT_EQ(back, greys);

    // A depth of 3 is refused. The earlier picture is freed anyway, yet no event fires.
    EXPECT_FALSE(bitmap.Create(10, 4, 3, {}));
    EXPECT_EQ(bitmap.Width, 0);
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(changes.count, 1);
    ASSERT_TRUE(bitmap.CreateInMemory(3, 3, 24, imagelib::MemoryKind::Large, {}));
    EXPECT_EQ(bitmap.Handle.xResolution, TQuordaBitmap::DefaultResolution);
    // Between the check at count 1 and here, CreateInMemory and Free together fire exactly one
    // event.
    bitmap.Free();
    EXPECT_EQ(bitmap.Width, 0);
    EXPECT_EQ(changes.count, 2);
}

TEST(TQuordaBitmap, PaletteCallsUseTheirOffsets) {
    TQuordaBitmap bitmap;
    std::array<gdi::RGBQuad, 256> entries{};
    bitmap.GetPalette(0, 4, entries); // empty: nothing happens
    ASSERT_TRUE(bitmap.Create(2, 2, 8, Greys()));
    const std::array<gdi::RGBQuad, 2> two = {gdi::RGBQuad{1, 2, 3, 0}, gdi::RGBQuad{4, 5, 6, 0}};
    bitmap.SetPalette(10, 2, two);
    // Entries are written at their own indices, 9 to 11. Entry 9 is still grey 9 from Greys.
    bitmap.GetPalette(9, 3, entries);
    EXPECT_EQ(entries[9], (gdi::RGBQuad{9, 9, 9, 0}));
    EXPECT_EQ(entries[10], two[0]);
    EXPECT_EQ(entries[11], two[1]);
    EXPECT_EQ(entries[0], gdi::RGBQuad{}); // entries before start are not written
}

TEST(TQuordaBitmap, SetFlippedFlipsOnlyOnAChange) {
    TQuordaBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(5, 3, 8, {}));
    PaintIndices(bitmap);
    const auto original = Pixels(bitmap);
    ChangeCounter changes(bitmap);
    bitmap.SetFlipped(false);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(Pixels(bitmap), original);
    bitmap.SetFlipped(true);
    EXPECT_EQ(changes.count, 1);
    // Flipping the 5-by-3 picture reverses its rows, so new row 0 is old row 2. Its first pixel is
    // 0 + 3 * 2 = 6.
    EXPECT_EQ(bitmap.Handle.pixels.Row(0)[0], 6);
    bitmap.SetFlipped(true);
    EXPECT_EQ(changes.count, 1);
    bitmap.SetFlipped(false);
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(Pixels(bitmap), original);
}

TEST(TQuordaBitmap, SetBitsPerPixelRecordsCreatesOrConverts) {
    TQuordaBitmap bitmap;
    ChangeCounter changes(bitmap);
    bitmap.SetBitsPerPixel(8); // no size: only recorded
    EXPECT_EQ(bitmap.BitsPerPixel, 8);
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(changes.count, 1);
    bitmap.SetBitsPerPixel(8);
    EXPECT_EQ(changes.count, 1);

    bitmap.Width = 4;
    bitmap.Height = 2;
    bitmap.SetBitsPerPixel(24); // a known size: storage is made
    EXPECT_NE(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(bitmap.Handle.bitsPerPixel, 24);
    EXPECT_EQ(changes.count, 2);

    bitmap.FillRect(gdi::RGB(10, 20, 30), 0, 0, 2, 2);
    bitmap.SetBitsPerPixel(8); // allocated: converted, colours kept
    EXPECT_EQ(bitmap.BitsPerPixel, 8);
    EXPECT_EQ(changes.count, 3);
    // (1, 1) lies inside the filled 2-by-2 square. After the conversion, its palette entry holds
    // the filled colour.
    const int index = bitmap.Handle.pixels.Row(1)[1];
    EXPECT_EQ(bitmap.Handle.pixels.Palette()[static_cast<std::size_t>(index)],
              (gdi::RGBQuad{30, 20, 10, 0}));
}

TEST(TQuordaBitmap, ResizeRules) {
    TQuordaBitmap bitmap;
    ChangeCounter changes(bitmap);
    EXPECT_FALSE(bitmap.Resize(5, 5, false)); // no depth yet: nothing can be made
    EXPECT_EQ(changes.count, 0);
    bitmap.BitsPerPixel = 24;
    EXPECT_TRUE(bitmap.Resize(5, 4, false)); // empty: created at the current depth
    EXPECT_EQ(bitmap.Width, 5);
    EXPECT_EQ(bitmap.Handle.bitsPerPixel, 24);
    EXPECT_EQ(changes.count, 1);

    // A zero or negative size is refused with no change and no event.
    EXPECT_FALSE(bitmap.Resize(0, 4, false));
    EXPECT_FALSE(bitmap.Resize(4, -1, true));
    EXPECT_EQ(bitmap.Width, 5);
    EXPECT_EQ(changes.count, 1);

    EXPECT_TRUE(bitmap.Resize(5, 4, true)); // same size: nothing resized, still an event
    EXPECT_EQ(changes.count, 2);
    EXPECT_TRUE(bitmap.Resize(10, 2, true));
    EXPECT_EQ(bitmap.Width, 10);
    EXPECT_EQ(bitmap.Height, 2);
    EXPECT_EQ(changes.count, 3);
}

TEST(TQuordaBitmap, GetDCTwiceGivesNullTheSecondTime) {
    TQuordaBitmap bitmap;
    EXPECT_EQ(bitmap.GetDC(), nullptr); // no storage
    EXPECT_FALSE(bitmap.DCHeld);
    ASSERT_TRUE(bitmap.Create(4, 4, 24, {}));
    gdi::DeviceContext* dc = bitmap.GetDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(bitmap.DCHeld);
    EXPECT_EQ(bitmap.GetDC(), nullptr);
    // A pointer other than the one handed out releases nothing.
    bitmap.ReleaseDC(nullptr);
    EXPECT_TRUE(bitmap.DCHeld);
    bitmap.ReleaseDC(dc);
    EXPECT_FALSE(bitmap.DCHeld);
    gdi::DeviceContext* again = bitmap.GetDC();
    EXPECT_NE(again, nullptr);
    bitmap.ReleaseDC(again);
}

// A context held across Create keeps working: it draws into the new picture.
TEST(TQuordaBitmap, ContextHeldAcrossCreateDrawsIntoTheNewPicture) {
    TQuordaBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(4, 4, 24, {}));
    gdi::DeviceContext* dc = bitmap.GetDC();
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(bitmap.Create(6, 6, 24, {}));
    // The fill reaches (5, 5), which lies outside the old 4-by-4 picture. This shows the context
    // now draws into the new one.
    gdi::FillRect(*dc, gdi::Rect{0, 0, 6, 6}, gdi::Brush::Solid(gdi::RGB(10, 20, 30)));
    EXPECT_EQ(gdi::GetPixel(*dc, 5, 5), gdi::RGB(10, 20, 30));
    bitmap.ReleaseDC(dc);
    EXPECT_FALSE(bitmap.DCHeld);
}

TEST(TQuordaBitmap, FillRectFillsTheRectangleAndKeepsTheRegion) {
    TQuordaBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(8, 6, 8, Greys()));
    // Fills exclude the right and bottom edges, so this covers x and y from 0 to 2.
    bitmap.FillRect(200, 0, 0, 3, 3); // no region before: none after
    EXPECT_FALSE(imagelib::HasRegion(bitmap.Handle));
    const gdi::Region selection(gdi::Rect{4, 0, 8, 6});
    bitmap.SetRegion(selection, 1);
    // The region does not clip the fill. For example, (2, 2) lies outside the selection, which
    // starts at x 4, and still gets 7.
    bitmap.FillRect(gdi::PaletteIndex(7), 2, 2, 6, 4);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int expected = (x >= 2 && x < 6 && y >= 2 && y < 4) ? 7
                                 : (x < 3 && y < 3)                   ? 200
                                                                      : 0;
            EXPECT_EQ(bitmap.Handle.pixels.Row(y)[x], expected) << x << "," << y;
        }
    }
    const auto kept = bitmap.GetRegion(false);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, selection);
    // Passing true returns the region and removes it, so the next query finds none.
    EXPECT_TRUE(bitmap.GetRegion(true).has_value());
    EXPECT_FALSE(bitmap.GetRegion(false).has_value());
    // Left and right are both 5, so the rectangle has no width.
    bitmap.FillRect(9, 5, 5, 5, 6); // an empty rectangle fills nothing
    EXPECT_EQ(bitmap.Handle.pixels.Row(5)[5], 0);
}

TEST(TQuordaBitmap, CopyFromCreatesCopiesTagAndKeepsTheRegion) {
    TQuordaBitmap source;
    auto palette = Greys();
    palette[3] = {0, 0, 255, 0};
    ASSERT_TRUE(source.Create(7, 5, 8, palette));
    PaintIndices(source);
    source.Tag = 42;

    TQuordaBitmap target;
    ChangeCounter changes(target);
    // Copying into an empty bitmap creates it with the source's size, depth and palette.
    ASSERT_TRUE(target.CopyFrom(&source, gdi::SRCCOPY));
    EXPECT_EQ(changes.count, 1); // from the Create
    EXPECT_EQ(target.Width, 7);
    EXPECT_EQ(target.BitsPerPixel, 8);
    EXPECT_EQ(target.Tag, 42);
    EXPECT_EQ(Pixels(target), Pixels(source));
    std::array<gdi::RGBQuad, 256> copied{};
    target.GetPalette(0, 256, copied);
    EXPECT_EQ(copied, palette);
    EXPECT_FALSE(source.DCHeld);
    EXPECT_FALSE(target.DCHeld);

    // Into an allocated bitmap: the whole picture is combined, the region is left as it was.
    const gdi::Region selection(gdi::Rect{1, 1, 2, 2});
    target.SetRegion(selection, 1);
    source.FillRect(0x0F, 0, 0, 7, 5);
    source.Tag = 5;
    ASSERT_TRUE(target.CopyFrom(&source, gdi::SRCAND));
    // The first copy left (6, 4) at 6 + 3 * 4 = 18, and 18 AND 0x0F = 2.
    EXPECT_EQ(target.Handle.pixels.Row(4)[6], (6 + 12) & 0x0F);
    EXPECT_EQ(target.Tag, 5);
    EXPECT_EQ(target.GetRegion(false), selection);

    // A source whose DC is out cannot be copied; nothing is left held.
    gdi::DeviceContext* held = source.GetDC();
    // The copy fails without taking the target's context or touching its region.
    EXPECT_FALSE(target.CopyFrom(&source, gdi::SRCCOPY));
    EXPECT_EQ(target.GetRegion(false), selection);
    EXPECT_FALSE(target.DCHeld);
    source.ReleaseDC(held);
    TQuordaBitmap empty;
    EXPECT_FALSE(target.CopyFrom(&empty, gdi::SRCCOPY));
    EXPECT_FALSE(target.CopyFrom(nullptr, gdi::SRCCOPY));
}

TEST(TQuordaBitmap, RowsTransferTopDownOrBottomUp) {
    TQuordaBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(3, 3, 8, {}));
    const std::uint8_t rows[3][5] = {{1, 1, 1, 9, 9}, {2, 2, 2, 9, 9}, {3, 3, 3, 9, 9}};
    // The source's first row ends up as the bitmap's bottom row, so row 0 holds the 3s.
    bitmap.PutRows(rows, 5, true);
    EXPECT_EQ(bitmap.Handle.pixels.Row(0)[0], 3);
    EXPECT_EQ(bitmap.Handle.pixels.Row(2)[2], 1);
    std::uint8_t back[3][4] = {};
    // With false, rows come out in the bitmap's own order: back[0] is bitmap row 0, which holds 3.
    bitmap.GetRows(back, 4, false);
    EXPECT_EQ(back[0][0], 3);
    EXPECT_EQ(back[2][0], 1);
    EXPECT_EQ(back[0][3], 9); // stride 4: the fourth byte of the row is padding from the put
    // Moving rows leaves no context held on the handle.
    EXPECT_FALSE(imagelib::IsHeld(bitmap.Handle));
}

TEST(TQuordaBitmap, PixelBlocksRoundTripThroughFiles) {
    const plix::test::TempDir dir;
    for (const int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        TQuordaBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(33, 9, 24, {}));
        for (std::size_t i = 0; i < bitmap.Handle.pixels.Bits().size(); ++i) {
            // A value of i / 7 changes every seven bytes, so a byte out of place shows up.
            bitmap.Handle.pixels.Bits()[i] = static_cast<std::uint8_t>(i / 7);
        }
        const auto original = Pixels(bitmap);
        const std::string path = (dir / "pixels.bin").string();
        {
            core::FileStream file(path, core::FileMode::Create);
            // The 4-byte prefix makes saving and loading work from a nonzero file position.
            file.Write("head", 4);
            ASSERT_TRUE(bitmap.SavePixels(file, mode));
        }
        TQuordaBitmap back;
        ASSERT_TRUE(back.Create(33, 9, 24, {}));
        {
            core::FileStream file(path, core::FileMode::OpenRead);
            file.Seek(4, core::SeekOrigin::Beginning);
            ASSERT_TRUE(back.LoadPixels(file, mode));
        }
        EXPECT_EQ(Pixels(back), original);

        // A file cut short fails and leaves the pixels as they were.
        std::filesystem::resize_file(path, 4 + 40);
        TQuordaBitmap damaged;
        ASSERT_TRUE(damaged.Create(33, 9, 24, {}));
        damaged.FillRect(gdi::RGB(1, 2, 3), 0, 0, 33, 9);
        const auto before = Pixels(damaged);
        core::FileStream file(path, core::FileMode::OpenRead);
        file.Seek(4, core::SeekOrigin::Beginning);
        EXPECT_FALSE(damaged.LoadPixels(file, mode));
        EXPECT_EQ(Pixels(damaged), before);
        TQuordaBitmap empty;
        // An empty bitmap neither loads nor saves, whatever the file holds.
        EXPECT_FALSE(empty.LoadPixels(file, mode));
        EXPECT_FALSE(empty.SavePixels(file, mode));
    }
}

TEST(TQuordaBitmap, LoadingEightBitsKeepsWhiteAndNearWhiteApart) {
    const plix::test::TempDir dir;
    const std::string path = (dir / "white.bmp").string();
    std::vector<gdi::RGBQuad> palette(256, gdi::RGBQuad{0, 0, 0, 0});
    palette[1] = {255, 255, 255, 0};
    // Index 2 is near white but not white. It must not merge with indices 1 or 4 on load.
    palette[2] = {253, 252, 253, 0}; // the colour that stands in for white while converting
    palette[3] = {0, 0, 200, 0};
    palette[4] = {255, 255, 255, 0}; // white twice
    palette[255] = {10, 20, 30, 0};
    WriteBmp(path, 9, 5, 8, palette, [](int x, int y) {
        const std::uint32_t indices[] = {1, 2, 3, 4, 255, 0};
        return indices[(x + y) % 6];
    });
    TQuordaBitmap bitmap;
    ChangeCounter changes(bitmap);
    ASSERT_TRUE(bitmap.LoadFromFile(path));
    EXPECT_EQ(changes.count, 0); // loads fire no event
    EXPECT_EQ(bitmap.Width, 9);
    EXPECT_EQ(bitmap.BitsPerPixel, 8);
    std::array<gdi::RGBQuad, 256> loaded{};
    bitmap.GetPalette(0, 256, loaded);
    EXPECT_EQ(loaded[1], palette[1]);
    EXPECT_EQ(loaded[2], palette[2]);
    EXPECT_EQ(loaded[4], palette[4]);
    EXPECT_EQ(loaded[255], palette[255]);
    // The index at (x, y) is indices[(x + y) % 6]. For example, (4, 3) gives 7 % 6 = 1, which is
    // index 2.
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            const std::uint8_t indices[] = {1, 2, 3, 4, 255, 0};
            EXPECT_EQ(bitmap.Handle.pixels.Row(y)[x], indices[(x + y) % 6]);
        }
    }

    // The same through a tile, and upside down when the bitmap keeps its pixels flipped.
    imagelib::FileInfo info;
    ASSERT_EQ(imagelib::QueryFileInfo(path, info), imagelib::kSuccess);
    TQuordaBitmap tile;
    tile.Flipped = true;
    // The tile is taken at x 2, y 1 and is 5 wide and 3 high, as the checks below use those
    // numbers.
    ASSERT_TRUE(tile.LoadTileFromFile(path, 2, 1, 5, 3, info));
    EXPECT_EQ(tile.Width, 5);
    EXPECT_EQ(tile.Height, 3);
    tile.GetPalette(0, 256, loaded);
    EXPECT_EQ(loaded[1], palette[1]);
    EXPECT_EQ(loaded[2], palette[2]);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Flipped storage puts the tile's top row last, in row 2.
            EXPECT_EQ(tile.Handle.pixels.Row(2 - y)[x], bitmap.Handle.pixels.Row(1 + y)[2 + x]);
        }
    }
}

TEST(TQuordaBitmap, LoadingNormalisesDepthsAboveEight) {
    const plix::test::TempDir dir;
    const std::string path = (dir / "deep.bmp").string();
    // Byte 0 is x * 40, byte 1 is y * 60 and byte 2 is 0x77. Byte 0 is the file's blue channel.
    WriteBmp(path, 6, 4, 32, {}, [](int x, int y) {
        return static_cast<std::uint32_t>(x * 40 | (y * 60) << 8 | 0x77 << 16);
    });
    TQuordaBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFileEx(path, false));
    EXPECT_EQ(bitmap.BitsPerPixel, 24);
    // 32-bit pixels become 3 bytes each, so pixel 5 of row 3 starts at byte 15. Its bytes are 5 *
    // 40 = 200, 3 * 60 = 180 and 0x77.
    EXPECT_EQ(bitmap.Handle.pixels.Row(3)[3 * 5], 200);
    EXPECT_EQ(bitmap.Handle.pixels.Row(3)[3 * 5 + 1], 180);
    EXPECT_EQ(bitmap.Handle.pixels.Row(3)[3 * 5 + 2], 0x77);

    // Loading into a prepared handle keeps its memory kind.
    TQuordaBitmap prepared;
    ASSERT_TRUE(prepared.CreateInMemory(1, 1, 24, imagelib::MemoryKind::Large, {}));
    // With true, the file is loaded into the existing handle, and the memory kind it was made with
    // is kept.
    ASSERT_TRUE(prepared.LoadFromFileEx(path, true));
    EXPECT_EQ(prepared.Width, 6);
    EXPECT_EQ(prepared.Handle.memoryKind, imagelib::MemoryKind::Large);
}

TEST(TQuordaBitmap, FailedLoadsLeaveTheBitmapEmpty) {
    const plix::test::TempDir dir;
    const std::string garbage = (dir / "garbage.bmp").string();
    std::ofstream(garbage) << "BM this is not a picture";
    // These claimed facts match neither file, yet the tile load must still fail.
    imagelib::FileInfo info{100, 100, 24, imagelib::kFormatBmp, 0};
    for (const std::string& path : {(dir / "missing.png").string(), garbage}) {
        SCOPED_TRACE(path);
        TQuordaBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(3, 3, 8, {}));
        // A failed load also drops the picture that was there before.
        EXPECT_FALSE(bitmap.LoadFromFile(path));
        EXPECT_EQ(bitmap.Width, 0);
        EXPECT_EQ(bitmap.GetHandle(), nullptr);
        EXPECT_FALSE(bitmap.LoadTileFromFile(path, 0, 0, 10, 10, info));
        EXPECT_EQ(bitmap.GetHandle(), nullptr);
    }
}

TEST(QVBitmap, CreateLockFillAndScanLine) {
    struct Case {
        int width, bitsPerPixel, bytesPerLine;
    } const cases[] = {{1, 1, 4}, {33, 1, 8}, {5, 24, 16}, {3, 8, 4}, {100, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.bitsPerPixel));
        QVBitmap bitmap;
        EXPECT_EQ(bitmap.Lock(), nullptr);
        ASSERT_TRUE(bitmap.Create(c.width, 3, c.bitsPerPixel));
        EXPECT_EQ(bitmap.BytesPerLine, c.bytesPerLine);
        // Data stays null until Lock.
        EXPECT_EQ(bitmap.Data, nullptr);
        std::uint8_t* data = bitmap.Lock();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(bitmap.ScanLine(2), data + 2 * c.bytesPerLine);
        // The last byte of a new buffer reads zero.
        EXPECT_EQ(data[3 * c.bytesPerLine - 1], 0);
        bitmap.Fill(0xA5);
        EXPECT_EQ(data[3 * c.bytesPerLine - 1], 0xA5);
        bitmap.Unlock();
        EXPECT_EQ(bitmap.Data, nullptr);
        bitmap.Fill(0); // not locked: nothing
        // A second Lock still sees the earlier fill, so the pixels survive Unlock.
        EXPECT_EQ(bitmap.Lock()[0], 0xA5);
        bitmap.Free();
        EXPECT_EQ(bitmap.Lock(), nullptr);
    }
    QVBitmap bad;
    EXPECT_FALSE(bad.Create(0, 5, 1));
    EXPECT_FALSE(bad.Create(5, -1, 1));
    // Sizes whose byte count cannot be held are refused.
    EXPECT_FALSE(bad.Create(2147483647, 2147483647, 32));
    EXPECT_EQ(bad.Lock(), nullptr);
}

TEST(TQuordaBitmap, TopDownAndBottomUpFilesLoadAlike) {
    const plix::test::TempDir dir;
    const auto pixel = [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 1000); };
    WriteBmp((dir / "up.bmp").string(), 11, 6, 32, {}, pixel);
    WriteBmp((dir / "down.bmp").string(), 11, 6, 32, {}, pixel, true);
    TQuordaBitmap up;
    TQuordaBitmap down;
    ASSERT_TRUE(up.LoadFromFile((dir / "up.bmp").string()));
    ASSERT_TRUE(down.LoadFromFile((dir / "down.bmp").string()));
    EXPECT_EQ(Pixels(up), Pixels(down));
    // Pixel (10, 5) holds 70 + 5000 = 5070. Its low byte, the blue channel, is 206.
    EXPECT_EQ(up.Handle.pixels.Row(5)[3 * 10], static_cast<std::uint8_t>(70 + 5000));
    imagelib::FileInfo info;
    ASSERT_EQ(imagelib::QueryFileInfo((dir / "down.bmp").string(), info), imagelib::kSuccess);
    TQuordaBitmap tile;
    ASSERT_TRUE(tile.LoadTileFromFile((dir / "down.bmp").string(), 4, 2, 3, 4, info));
    // The tile starts at (4, 2), so its row 3, pixel 0 comes from file pixel (4, 5), which holds
    // 28 + 5000.
    EXPECT_EQ(tile.Handle.pixels.Row(3)[0], static_cast<std::uint8_t>(28 + 5000));
}

TEST(TQuordaBitmap, ShortPalettesAreTakenAsFarAsTheyAreStored) {
    const plix::test::TempDir dir;
    const std::string path = (dir / "short.bmp").string();
    std::vector<gdi::RGBQuad> palette(16, gdi::RGBQuad{1, 2, 3, 0});
    palette[9] = {200, 100, 50, 0};
    WriteBmp(path, 4, 2, 8, palette, [](int x, int) { return static_cast<std::uint32_t>(x + 8); });
    // Claim no colour count: the depth would allow 256 entries, the file holds 16.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 46 is the colours-used field: 14 bytes of file header plus the 32 bytes of info
    // header fields before it.
    file.seekp(46);
    file.write("\0\0\0\0", 4);
    file.close();
    TQuordaBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromFile(path));
    std::array<gdi::RGBQuad, 256> loaded{};
    bitmap.GetPalette(0, 256, loaded);
    EXPECT_EQ(loaded[9], palette[9]);
    // Pixel (1, 1) holds 1 + 8 = 9, which looks up the entry changed above.
    EXPECT_EQ(bitmap.Handle.pixels.Row(1)[1], 9);
}
