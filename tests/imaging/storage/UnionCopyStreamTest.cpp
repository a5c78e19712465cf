// Rectangle copies against a per-pixel oracle, stream forms (and hostile streams), picture
// files against ImageMagick's decode, and the undo recorder.

#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include "platform/imagelib/Kernel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace union_test;

namespace {

// Reads pixel x from one packed row. At depth 1 the bits run from the most significant bit down,
// so x = 10 reads byte 1 shifted right by 5. At depth 8 it reads one byte. Any other depth reads
// three bytes with the first in the low bits, so the result is blue | green << 8 | red << 16 in
// the order Oracle packs palette entries.
std::uint32_t Pixel(const std::vector<std::uint8_t>& row, int x, int depth) {
    const auto i = static_cast<std::size_t>(x);
    if (depth == 1) {
        return (row[i / 8] >> (7 - i % 8)) & 1u;
    }
    if (depth == 8) {
        return row[i];
    }
    return row[3 * i] | (std::uint32_t{row[3 * i + 1]} << 8) |
           (std::uint32_t{row[3 * i + 2]} << 16);
}

// Mirrors Pixel when writing. At depth 1 any nonzero value sets the bit and zero clears it,
// leaving the other seven pixels of the byte alone. At 24 bits the low byte of value goes first.
void SetPixel(std::vector<std::uint8_t>& row, int x, int depth, std::uint32_t value) {
    const auto i = static_cast<std::size_t>(x);
    if (depth == 1) {
        const auto bit = static_cast<std::uint8_t>(0x80u >> (i % 8));
        row[i / 8] = static_cast<std::uint8_t>(value ? row[i / 8] | bit : row[i / 8] & ~bit);
    } else if (depth == 8) {
        row[i] = static_cast<std::uint8_t>(value);
    } else {
        row[3 * i] = static_cast<std::uint8_t>(value);
        row[3 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * i + 2] = static_cast<std::uint8_t>(value >> 16);
    }
}

// What one destination pixel becomes, written from the table of defined results.
std::uint32_t Oracle(int dstDepth, int srcDepth, gdi::RasterOp rop, std::uint32_t d,
                     std::uint32_t s, const std::array<gdi::RGBQuad, 256>& palette) {
    // Every bit of one destination pixel. NOTSRCCOPY needs it so the complement stays in range: at
    // depth 8, s = 0x0F gives 0xF0, not 0xFFFFFFF0.
    const std::uint32_t all = dstDepth == 1 ? 1u : dstDepth == 8 ? 0xFFu : 0xFFFFFFu;
    // With equal depths the four table rops act bit by bit on the stored values. Any other rop,
    // SRCINVERT here, is expected to leave the destination as it was.
    if (dstDepth == srcDepth) {
        switch (rop) {
        case gdi::SRCCOPY:
            return s;
        case gdi::SRCPAINT:
            return d | s;
        case gdi::SRCAND:
            return d & s;
        case gdi::NOTSRCCOPY:
            return ~s & all;
        default:
            return d;
        }
    }
    // An 8-bit index copied into 24 bits becomes its palette colour, packed with blue in the low
    // byte to match Pixel's byte order.
    if (dstDepth == 24 && srcDepth == 8 && rop == gdi::SRCCOPY) {
        const gdi::RGBQuad& e = palette[s];
        return e.blue | (std::uint32_t{e.green} << 8) | (std::uint32_t{e.red} << 16);
    }
    // From one bit into 24: under SRCAND a 0 bit clears to black and a 1 bit keeps d; under
    // NOTSRCCOPY a 0 bit gives white and a 1 bit gives black.
    if (dstDepth == 24 && srcDepth == 1) {
        if (rop == gdi::SRCAND) {
            return s == 0 ? 0 : d;
        }
        if (rop == gdi::NOTSRCCOPY) {
            return s == 0 ? 0xFFFFFFu : 0;
        }
    }
    // Into one bit from 8: only an index with its top seven bits set (0xFE or 0xFF) keeps d under
    // SRCAND; any other index clears it.
    if (dstDepth == 1 && srcDepth == 8 && rop == gdi::SRCAND) {
        return (s & 0xFEu) == 0xFEu ? d : 0;
    }
    // Any pair and rop the table does not define, such as 8 into 24 with SRCPAINT, must leave the
    // destination unchanged.
    return d;
}

// Fixed seed 5, so every run and every bitmap in a case share the same 256 entries: three random
// bytes each and a zero fourth.
std::array<gdi::RGBQuad, 256> RandomPalette() {
    std::array<gdi::RGBQuad, 256> palette{};
    std::mt19937 random(5);
    for (auto& entry : palette) {
        entry = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                 static_cast<std::uint8_t>(random()), 0};
    }
    return palette;
}

// The whole file as bytes; a file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

// Every rop and depth pair of the table, copied across tile edges to another position (row
// by row) and, for equal depths, to the same position (tile by tile).
TEST(TUnionBitmapCopy, RopAndDepthTableAgainstOracle) {
    // samePosition puts source and destination origins at the same point, which is the case that
    // goes tile by tile.
    struct Case {
        int dstDepth;
        int srcDepth;
        bool samePosition;
    };
    const std::array<Case, 9> cases = {{{8, 8, false},
                                        {24, 24, false},
                                        {24, 8, false},
                                        {24, 1, false},
                                        {1, 1, false},
                                        {1, 8, false},
                                        {8, 8, true},
                                        {24, 24, true},
                                        {1, 1, true}}};
    // SRCINVERT lies outside the table, so the oracle expects the destination unchanged for it,
    // except where skipped below.
    const std::array<gdi::RasterOp, 5> rops = {gdi::SRCCOPY, gdi::SRCPAINT, gdi::SRCAND,
                                               gdi::NOTSRCCOPY, gdi::SRCINVERT};
    const auto palette = RandomPalette();
    for (const Case& c : cases) {
        for (const gdi::RasterOp rop : rops) {
            if (c.samePosition && rop == gdi::SRCINVERT) {
                continue; // the tile path blits any rop; the table covers four
            }
            SCOPED_TRACE(testing::Message() << c.dstDepth << " <- " << c.srcDepth << " rop "
                                            << std::hex << rop << (c.samePosition ? " same" : ""));
            TUnionBitmap source;
            TUnionBitmap target;
            // Only 8-bit bitmaps get the shared palette; the others get an empty span.
            ASSERT_TRUE(source.Create(600, 520, c.srcDepth,
                                      c.srcDepth == 8 ? palette : std::span<const gdi::RGBQuad>{}));
            ASSERT_TRUE(target.Create(620, 500, c.dstDepth,
                                      c.dstDepth == 8 ? palette : std::span<const gdi::RGBQuad>{}));
            // Different seeds so the source and target contents differ, and a copy that did
            // nothing would be caught.
            const auto sourceRows = RandomRows(source, 1);
            const auto targetRows = RandomRows(target, 2);
            WriteRows(source, sourceRows);
            WriteRows(target, targetRows);
            // Same position uses (470, 3) on both sides; otherwise the source starts at (7, 11),
            // so the copy is offset and crosses tile edges at different columns than the
            // destination.
            const int srcX = c.samePosition ? 470 : 7;
            const int srcY = c.samePosition ? 3 : 11;
            const int dstX = 470;
            const int dstY = 3;
            // 140 x 600 is more than either picture holds, so the copy is also clipped at the
            // right and bottom edges.
            ASSERT_TRUE(target.CopyRectFrom(source, dstX, dstY, srcX, srcY, 140, 600, rop));

            auto expected = targetRows;
            // The clipped width: at the same position min(140, 150, 130) = 130; otherwise min(140,
            // 150, 593) = 140.
            const int width = std::min({140, 620 - dstX, 600 - srcX});
            // The clipped height: 497 in both cases, since the target's 500 - 3 is the smaller.
            const int height = std::min(500 - dstY, 520 - srcY);
            for (int y = 0; y < height; ++y) {
                auto& row = expected[static_cast<std::size_t>(dstY + y)];
                const auto& from = sourceRows[static_cast<std::size_t>(srcY + y)];
                for (int x = 0; x < width; ++x) {
                    // d comes from the expected row, which still holds the target's starting pixel
                    // at that point, because each pixel is read once before it is replaced.
                    SetPixel(row, dstX + x, c.dstDepth,
                             Oracle(c.dstDepth, c.srcDepth, rop, Pixel(row, dstX + x, c.dstDepth),
                                    Pixel(from, srcX + x, c.srcDepth), palette));
                }
            }
            EXPECT_TRUE(ReadRows(target) == expected);
        }
    }
}

TEST(TUnionBitmapCopy, ClippingAtTheEdges) {
    TUnionBitmap source;
    TUnionBitmap target;
    // 8-bit pictures with no palette; the untouched target reads 0xFF below, so its blank pixels
    // start at that value.
    ASSERT_TRUE(source.Create(100, 100, 8, {}));
    ASSERT_TRUE(target.Create(100, 100, 8, {}));
    const auto rows = RandomRows(source, 9);
    WriteRows(source, rows);
    // A negative source origin moves the destination: source (0, 0) lands on (15, 25).
    ASSERT_TRUE(target.CopyRectFrom(source, 5, 5, -10, -20, 50, 50, gdi::SRCCOPY));
    const auto copied = ReadRows(target);
    EXPECT_EQ(copied[25][15], rows[0][0]);
    // (54, 54) is the last copied pixel: source row 54 - 25 = 29, column 54 - 15 = 39.
    EXPECT_EQ(copied[54][54], rows[29][39]);
    // One pixel past the copied area on each side stays at the target's starting 0xFF.
    EXPECT_EQ(copied[55][55], 0xFF);
    EXPECT_EQ(copied[24][15], 0xFF);
    // Entirely outside: nothing to do, and true.
    EXPECT_TRUE(target.CopyRectFrom(source, 200, 0, 0, 0, 50, 50, gdi::SRCCOPY));
    // A negative height is an empty copy that still reports success.
    EXPECT_TRUE(target.CopyRectFrom(source, 0, 0, 0, 0, 50, -3, gdi::SRCCOPY));
    EXPECT_EQ(ReadRows(target), copied);
    // Within one picture, overlapping rows (the shift is downwards).
    ASSERT_TRUE(source.CopyRectFrom(source, 3, 10, 0, 0, 100, 100, gdi::SRCCOPY));
    const auto shifted = ReadRows(source);
    EXPECT_EQ(shifted[10][3], rows[0][0]);
    // Width is 100 - 3 = 97, so (99, 99) takes source (96, 89).
    EXPECT_EQ(shifted[99][99], rows[89][96]);
}

// The tile-wise combinations of layers: a copy that keeps blank tiles blank unless the
// backgrounds differ, and this = (this AND mask) OR (source AND NOT mask).
TEST(TUnionBitmapCopy, TileWiseCopyAndMerge) {
    TUnionBitmap source;
    TUnionBitmap target;
    ASSERT_TRUE(source.Create(700, 500, 24, {}));
    ASSERT_TRUE(target.Create(700, 500, 24, {}));
    source.FillRect(gdi::RGB(10, 20, 30), 0, 0, 100, 100); // tile 0 only
    target.FillRect(gdi::RGB(1, 2, 3), 0, 0, 700, 500);
    // Tiles are 480 pixels wide, so the 700 x 500 picture has two tile columns and tile 1 starts
    // at x 480. The target's own fill of tile 1 is replaced by the source's blank state.
    ASSERT_TRUE(target.CopyTilesFrom(source));
    EXPECT_EQ(UnionTables::Records(target)[0][0].Blank, 0);
    EXPECT_EQ(UnionTables::Records(target)[0][1].Blank, 1);
    auto rows = ReadRows(target);
    EXPECT_EQ(rows[50][150], 30);   // blue of the drawn part
    // Byte 300 of the row is pixel 100, inside tile 0 but outside the 100 x 100 fill.
    EXPECT_EQ(rows[50][300], 255);  // the rest of tile 0: the source's white
    EXPECT_EQ(rows[50][1500], 255); // tile 1: blank again, white

    // Now the source's background no longer matches, so its blank tile 1 has to be written out as
    // pixels and the target's record stops being blank.
    source.SetBackgroundColor(gdi::RGB(0, 0, 200));
    ASSERT_TRUE(target.CopyTilesFrom(source));
    EXPECT_EQ(UnionTables::Records(target)[0][1].Blank, 0);
    rows = ReadRows(target);
    // Byte 1500 is pixel 500 in tile 1; a 24-bit pixel stores blue first and red third.
    EXPECT_EQ(rows[50][1500], 200); // blue
    EXPECT_EQ(rows[50][1502], 0);   // red

    // Merge through a 1-bit mask: 0 covers (takes the source), 1 keeps the target.
    TUnionBitmap layer;
    TUnionBitmap mask;
    TUnionBitmap below;
    ASSERT_TRUE(layer.Create(700, 500, 24, {}));
    ASSERT_TRUE(mask.Create(700, 500, 1, {}));
    ASSERT_TRUE(below.Create(700, 500, 24, {}));
    const auto layerRows = RandomRows(layer, 31);
    const auto maskRows = RandomRows(mask, 32);
    const auto belowRows = RandomRows(below, 33);
    WriteRows(layer, layerRows);
    WriteRows(mask, maskRows);
    WriteRows(below, belowRows);
    ASSERT_TRUE(below.MergeTilesThrough(layer, mask));
    const auto merged = ReadRows(below);
    // Every third row and every fifth column keeps the check short while still sampling all four
    // tiles.
    for (int y = 0; y < 500; y += 3) {
        for (int x = 0; x < 700; x += 5) {
            const auto i = static_cast<std::size_t>(x) * 3;
            // A 0 mask bit selects the layer's pixel; a 1 bit keeps what was below.
            const bool covered = Pixel(maskRows[static_cast<std::size_t>(y)], x, 1) == 0;
            const auto& expected = covered ? layerRows : belowRows;
            ASSERT_TRUE(std::equal(expected[static_cast<std::size_t>(y)].begin() + i,
                                   expected[static_cast<std::size_t>(y)].begin() + i + 3,
                                   merged[static_cast<std::size_t>(y)].begin() + i))
                << x << "," << y;
        }
    }
}

// ---- Streams --------------------------------------------------------------------------------

namespace {

// An 8-bit picture with only tiles 0 and 4 drawn.
void MakeSparse(TUnionBitmap& bitmap) {
    // 1000 x 700 at 480-pixel tiles is three columns by two rows, six tiles. Tile 4 is the middle
    // column of the lower row.
    ASSERT_TRUE(bitmap.Create(1000, 700, 8, {}));
    // The background is 17, so pixels outside both fills (such as (5, 5)) read 17.
    bitmap.SetBackgroundColor(17);
    bitmap.FillRect(3, 10, 10, 300, 200);
    bitmap.FillRect(200, 500, 500, 900, 690);
    ASSERT_TRUE(bitmap.BeginLineAccess());
    // The returned pointer is indexed by absolute x below, so it addresses the row's start while
    // only 20 pixels from x 480 are marked as changed.
    std::uint8_t* line = bitmap.GetLineSpan(600, 480, 20);
    for (int x = 480; x < 500; ++x) {
        // Values wrap to a byte: x = 485 stores 229, the value the stream tests compare with.
        line[x] = static_cast<std::uint8_t>(x);
    }
    // Row 600, x 480..499 is inside tile 4, already drawn by the second fill.
    bitmap.PutLineSpan(600, 480, 20);
    bitmap.EndLineAccess();
}

// The raw bytes of one tile at one level, read through a device context that must be released
// again with the same tile and level.
std::vector<std::uint8_t> LevelTile(TUnionBitmap& bitmap, int tile, int level) {
    gdi::DeviceContext* dc = bitmap.GetTileDC(tile, level);
    EXPECT_NE(dc, nullptr);
    const auto bits = dc->SelectedBitmap()->Bits();
    std::vector<std::uint8_t> bytes(bits.begin(), bits.end());
    bitmap.ReleaseTileDC(dc, tile, level);
    return bytes;
}

} // namespace

TEST(TUnionBitmapStream, TiledRoundTripKeepsBlankTilesAndLevels) {
    // Both modes 0 and 2 must round-trip with the same results.
    for (const int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        TUnionBitmap original;
        MakeSparse(original);
        core::MemoryStream stream;
        ASSERT_TRUE(original.SaveToStream(stream, mode, nullptr, false));
        TUnionBitmap copy;
        // The target has the same size and background as the saved picture before loading.
        ASSERT_TRUE(copy.Create(1000, 700, 8, {}));
        copy.SetBackgroundColor(17);
        stream.SetPosition(0);
        ASSERT_TRUE(copy.LoadFromStream(stream, mode, nullptr));
        // A load consumes exactly what the save wrote, no more and no less.
        EXPECT_EQ(stream.Position(), stream.Size());
        EXPECT_EQ(ReadRows(copy), ReadRows(original));
        for (int tile = 0; tile < 6; ++tile) {
            EXPECT_EQ(UnionTables::Records(copy)[0][static_cast<std::size_t>(tile)].Blank,
                      UnionTables::Records(original)[0][static_cast<std::size_t>(tile)].Blank);
        }
        // Tile 1 was never drawn, so it must come back blank rather than as stored background
        // pixels.
        EXPECT_EQ(UnionTables::Records(copy)[0][1].Blank, 1);
        // Level 3 of tile 4 is compared too, so the smaller levels are carried by the stream as
        // well.
        EXPECT_EQ(LevelTile(copy, 4, 3), LevelTile(original, 4, 3));
    }
}

TEST(TUnionBitmapStream, FlatFormIsOnePixelBlock) {
    TUnionBitmap original;
    MakeSparse(original);
    core::MemoryStream stream;
    // The final argument true selects the flat form, which a TQuordaBitmap of the same size reads
    // back with LoadPixels.
    ASSERT_TRUE(original.SaveToStream(stream, 2, nullptr, true));
    stream.SetPosition(0);
    TQuordaBitmap flat;
    ASSERT_TRUE(flat.Create(1000, 700, 8, {}));
    ASSERT_TRUE(flat.LoadPixels(stream, 2));
    const auto rows = ReadRows(original);
    for (int y = 0; y < 700; ++y) {
        const std::uint8_t* row = flat.Handle.pixels.Row(y);
        ASSERT_TRUE(std::equal(rows[static_cast<std::size_t>(y)].begin(),
                               rows[static_cast<std::size_t>(y)].end(), row));
    }
    // A rectangle straddling tiles.
    core::MemoryStream part;
    // 470..520 by 590..610 crosses the tile edge at x 480 and the one at y 480 is below, so two
    // tiles supply it.
    ASSERT_TRUE(original.SaveRectToStream(part, 0, true, 470, 590, 520, 610));
    // 20 rows of 50 pixels, each stored in 52 bytes: the row length rounded up to a multiple of
    // four.
    EXPECT_EQ(part.Size(), 52 * 20);
    // Row 600 is part row 10, and column 485 is byte 15; the byte holds 485 wrapped, as written by
    // MakeSparse.
    EXPECT_EQ(part.Bytes()[10 * 52 + 15], static_cast<std::uint8_t>(485)); // row 600, column 485
}

// A damaged block costs its tile; when the picture's end cannot be found the tiles not read
// are lost. Either way the lost tiles are listed and stand for the background.
TEST(TUnionBitmapStream, DamagedStreamsCostOnlyTheirTiles) {
    TUnionBitmap original;
    MakeSparse(original);
    core::MemoryStream good;
    ASSERT_TRUE(original.SaveToStream(good, 2, nullptr, false));
    // A clean copy of the saved stream; every case damages its own copy of it.
    const std::vector<std::uint8_t> bytes(good.Bytes().begin(), good.Bytes().end());

    using Tiles = std::vector<TUnionBitmap::DamagedTile>;
    // Tiles 0 and 4 are stored, at every level.
    Tiles everyStored;
    // Only tiles 0 and 4 were drawn, so these eight blocks (two tiles at four levels) are the only
    // stored ones.
    for (int level = 0; level < 4; ++level) {
        everyStored.push_back({level, 0});
        everyStored.push_back({level, 4});
    }
    Tiles everyTile;
    // All 24 tile and level pairs, listed when nothing could be read.
    for (int level = 0; level < 4; ++level) {
        for (int tile = 0; tile < 6; ++tile) {
            everyTile.push_back({level, tile});
        }
    }
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool result;
        Tiles listed;
        int tileZero; // the stored value at (5, 5) afterwards
    };
    // Expected values at (5, 5): 88 means tile 0 was reset to the target's background, 17 means it
    // was loaded from the stream, and 99 means the target was left as it was.
    const std::vector<Case> cases = {
        {"header cut short", [](auto& d) { d.resize(6); }, false, everyTile, 88},
        {"blank map cut short", [](auto& d) { d.resize(8 + 3); }, false, everyTile, 88},
        {"last block cut short",
         [](auto& d) { d.erase(d.end() - 5, d.end()); },
         false,
         {{3, 4}},
         17},
        {"length beyond the tile", [](auto& d) { d[14 + 3] = 0x7F; }, false, everyStored, 88},
        {"damaged zlib data",
         [](auto& d) { std::fill(d.begin() + 18, d.begin() + 40, 0xA5); },
         true,
         {{0, 0}},
         88},
        {"other tile size",
         [](auto& d) {
             // A different tile size in the header: the load reports success, lists nothing and
             // leaves the target's pixels untouched, as does a different level count.
             d[0] = 240;
             d[1] = 0;
         },
         true,
         {},
         99},
        {"other level count", [](auto& d) { d[4] = 9; }, true, {}, 99},
    };
    // Each case starts from a fresh target with background 88 and every pixel filled with 99, so
    // the value at (5, 5) shows which of the three outcomes happened.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUnionBitmap target;
        ASSERT_TRUE(target.Create(1000, 700, 8, {}));
        target.SetBackgroundColor(88);
        target.FillRect(99, 0, 0, 1000, 700);
        auto data = bytes;
        c.damage(data);
        core::MemoryStream stream(data);
        Tiles listed;
        EXPECT_EQ(target.LoadFromStream(stream, 2, nullptr, &listed), c.result);
        EXPECT_EQ(listed, c.listed);
        const auto rows = ReadRows(target);
        EXPECT_EQ(rows[5][5], c.tileZero);
        // Only the damaged-zlib case gets here: tile 0 was lost but reading went on, so tile 4 at
        // row 600 must still hold its written byte.
        if (c.tileZero == 88 && c.result) {
            // The tile after the damaged one is intact.
            EXPECT_EQ(rows[600][485], static_cast<std::uint8_t>(485));
        }
    }
}

// ---- Picture files ----------------------------------------------------------------------------

namespace {

// The picture as ImageMagick decodes it: rows of red, green, blue bytes.
std::vector<std::uint8_t> MagickDecode(const std::string& path, const std::string& raw) {
    // Single quotes around both paths; -depth 8 rgb: writes bare rows of three bytes per pixel
    // with no header.
    const std::string command = "convert '" + path + "' -depth 8 rgb:'" + raw + "' 2>/dev/null";
    // A failing conversion leaves the raw file absent or stale, so the following size check
    // catches it too.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return FileBytes(raw);
}

// The union bitmap's picture as rows of red, green, blue bytes.
std::vector<std::uint8_t> AsRgb(TUnionBitmap& bitmap) {
    // Left zeroed and unused for 24-bit pictures.
    std::array<gdi::RGBQuad, 256> palette{};
    if (bitmap.BitsPerPixel == 8) {
        bitmap.GetPalette(0, 256, palette);
    }
    std::vector<std::uint8_t> rgb;
    for (const auto& row : ReadRows(bitmap)) {
        for (int x = 0; x < bitmap.Width; ++x) {
            if (bitmap.BitsPerPixel == 8) {
                const gdi::RGBQuad& e = palette[row[static_cast<std::size_t>(x)]];
                // An 8-bit pixel is an index; its palette entry gives the three colour bytes.
                rgb.insert(rgb.end(), {e.red, e.green, e.blue});
            } else {
                const std::size_t i = static_cast<std::size_t>(x) * 3;
                // 24-bit rows store blue, green, red, so the bytes are reversed to match
                // ImageMagick's red, green, blue.
                rgb.insert(rgb.end(), {row[i + 2], row[i + 1], row[i]});
            }
        }
    }
    return rgb;
}

} // namespace

TEST(TUnionBitmapFile, LoadFromFileMatchesImageMagick) {
    plix::test::TempDir folder;
    // A picture of 700 x 530 with smooth and random parts, written as a PPM.
    const std::string ppm = (folder / "source.ppm").string();
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n700 530\n255\n";
        std::mt19937 random(21);
        for (int y = 0; y < 530; ++y) {
            for (int x = 0; x < 700; ++x) {
                // Blocks of 50 x 50 on every third diagonal band are random noise; the rest are
                // gradients of x, y and x + y, each wrapped to a byte.
                const bool noise = (x / 50 + y / 50) % 3 == 0;
                out.put(static_cast<char>(noise ? random() : x));
                out.put(static_cast<char>(noise ? random() : y));
                out.put(static_cast<char>(noise ? random() : x + y));
            }
        }
    }
    struct Case {
        const char* name;
        const char* options;
        int depth;
        int format;
    };
    const std::array<Case, 4> cases = {{
        {"24-bit BMP, read in tile rectangles", "-type TrueColor BMP3:", 24, imagelib::kFormatBmp},
        {"8-bit BMP, loaded whole", "-colors 200 -type Palette -compress none BMP3:", 8,
         imagelib::kFormatBmp},
        {"TIFF, loaded in pieces", "-compress none TIFF:", 24, imagelib::kFormatTiff},
        {"PNG, loaded whole", "PNG24:", 24, imagelib::kFormatWholeOnly},
    }};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are named picture0 to picture3 in case order; the cut-short check below relies on
        // picture0 being the 24-bit BMP and picture2 the TIFF.
        const std::string file = (folder / ("picture" + std::to_string(index++))).string();
        const std::string command =
            std::string("convert '") + ppm + "' " + c.options + "'" + file + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        imagelib::FileInfo info;
        ASSERT_EQ(imagelib::QueryFileInfo(file, info), imagelib::kSuccess);
        // The detected format decides how the load proceeds, so it is checked before loading.
        EXPECT_EQ(info.format, c.format);
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(file));
        EXPECT_EQ(bitmap.Width, 700);
        EXPECT_EQ(bitmap.Height, 530);
        EXPECT_EQ(bitmap.BitsPerPixel, c.depth);
        const auto expected = MagickDecode(file, (folder / "decoded.rgb").string());
        // 700 * 530 * 3 = 1,113,000 bytes, one per colour of each pixel.
        ASSERT_EQ(expected.size(), 700u * 530u * 3u);
        EXPECT_TRUE(AsRgb(bitmap) == expected);
    }
    // Files cut short: the tile rectangles fail at once; the pieces get smaller until one
    // would be under a pixel, and then the load fails too.
    for (const char* name : {"picture0", "picture2"}) {
        SCOPED_TRACE(name);
        const auto path = folder / name;
        // Half of each file is removed, so the pixel data ends partway through.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        TUnionBitmap cut;
        EXPECT_FALSE(cut.LoadFromFile(path.string()));
    }
    // A TIFF header claiming 200000 x 200000 pixels in a file of 300 bytes: refused before
    // anything in proportion to the claim (the selection mask alone would be 5 GB) is made.
    {
        // A little-endian TIFF header whose first directory starts at byte 8 and holds nine
        // entries.
        std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
        // Appends one 12-byte directory entry: tag and type as two bytes each, then a count of 1
        // and the value as four bytes each, low bytes first.
        const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
            for (const std::uint32_t v : {std::uint32_t{tag}, std::uint32_t{type}}) {
                tiff.push_back(static_cast<std::uint8_t>(v));
                tiff.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            for (const std::uint32_t v : {std::uint32_t{1}, value}) {
                for (int i = 0; i < 4; ++i) {
                    tiff.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
                }
            }
        };
        entry(256, 4, 200000); // width
        entry(257, 4, 200000); // height
        entry(258, 3, 8);      // bits per sample
        entry(259, 3, 1);      // no compression
        entry(262, 3, 1);      // grey, black is zero
        entry(273, 4, 200);    // the one strip's offset
        entry(277, 3, 1);      // one sample per pixel
        entry(278, 4, 200000); // rows per strip
        entry(279, 4, 4000);   // strip bytes (a lie)
        // Zero padding up to 300 bytes, which also gives a next-directory offset of zero.
        tiff.resize(300, 0);
        const std::string path = (folder / "claims.tif").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(tiff.data()),
                   static_cast<std::streamsize>(tiff.size()));
        // ru_maxrss is the process's peak resident size, so the difference after the load is how
        // far the load raised that peak.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        TUnionBitmap claimed;
        EXPECT_FALSE(claimed.LoadFromFile(path));
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // 256 * 1024 kilobytes allows the load at most 256 MB of new peak.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024); // kilobytes
    }
    TUnionBitmap missing;
    EXPECT_FALSE(missing.LoadFromFile((folder / "none.bmp").string()));
    { std::ofstream(folder / "junk.bmp") << "BM not a picture at all"; }
    EXPECT_FALSE(missing.LoadFromFile((folder / "junk.bmp").string()));
}

// ---- Undo recorder ---------------------------------------------------------------------------

TEST(TUndoManager, FirstChangeInAStepKeepsTheEarlierTile) {
    std::string undoName;
    {
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(1000, 500, 24, {}));
        TUndoManager& undo = *bitmap.UndoRecorder;
        // One slot per level: four levels for a 1000 x 500 picture.
        ASSERT_EQ(undo.UndoFiles.size(), 4u);

        // Without a step nothing is recorded, and no undo file is made.
        const auto before = RandomRows(bitmap, 4);
        WriteRows(bitmap, before);
        for (const auto& file : undo.UndoFiles) {
            EXPECT_EQ(file, nullptr);
        }
        EXPECT_FALSE(core::PrivateFile::Exists(bitmap.SwapFileName + "0_0.undo"));
        // Tile 1's record is not yet marked as saved for undo.
        EXPECT_EQ(UnionTables::Records(bitmap)[0][1].UndoSaved, 0);

        // The first step makes the file of level 0, private; the other levels never get one.
        ASSERT_TRUE(undo.AppendStep());
        ASSERT_NE(undo.UndoFiles[0], nullptr);
        undoName = undo.UndoFiles[0]->FileName();
        EXPECT_EQ(undoName, bitmap.SwapFileName + "0_0.undo");
        struct stat status {};
        ASSERT_EQ(::stat(undoName.c_str(), &status), 0);
        // Only the owner may read or write the undo file.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(undo.UndoFiles[0]->Size(), 0);
        for (std::size_t level = 1; level < undo.UndoFiles.size(); ++level) {
            EXPECT_EQ(undo.UndoFiles[level], nullptr);
        }
        // Inverts the first byte of pixel (x, y) and reports a one-pixel span, so only the tile
        // holding it is handed to the recorder.
        const auto change = [&](int y, int x) {
            ASSERT_TRUE(bitmap.BeginLineAccess());
            std::uint8_t* line = bitmap.GetLine(y);
            line[x * 3] ^= 0xFF;
            bitmap.PutLineSpan(y, x, 1);
            bitmap.EndLineAccess();
        };
        // (600, 10) lies in tile 1, which covers x 480..959 and y 0..479.
        change(10, 600); // tile 1
        const TUndoManager::UndoStep& step = undo.Steps.back();
        ASSERT_EQ(step.Lists[0].size(), 1u);
        const TUndoManager::SavedTile& saved = step.Lists[0][0];
        EXPECT_EQ(saved.Tile, 1);
        EXPECT_EQ(saved.BitsPerPixel, 24);
        // The first saved tile starts every level's offset at 0.
        EXPECT_EQ(saved.Offsets, (std::vector<std::int64_t>{0, 0, 0, 0}));
        EXPECT_EQ(UnionTables::Records(bitmap)[0][1].UndoSaved, 1);

        TQuordaBitmap earlier;
        // A 480 x 480 picture the size of a whole level-0 tile, to read the saved copy back.
        ASSERT_TRUE(earlier.Create(480, 480, 24, {}));
        undo.UndoFiles[0]->SetPosition(saved.Offsets[0]);
        ASSERT_TRUE(earlier.LoadPixels(*undo.UndoFiles[0], 0));
        for (int y = 0; y < 480; ++y) {
            const std::uint8_t* row = earlier.Handle.pixels.Row(y);
            // Tile 1 starts at x 480, which is byte 480 * 3 of a 24-bit row.
            ASSERT_TRUE(std::equal(row, row + 480 * 3,
                                   before[static_cast<std::size_t>(y)].begin() + 480 * 3))
                << y;
        }
        const std::int64_t size = undo.UndoFiles[0]->Size();
        // 480 * 480 * 3 = 691,200 bytes: the saved tile is stored as raw pixels.
        EXPECT_EQ(size, 480 * 480 * 3);

        // A second change of the same tile stores nothing; another tile goes after it.
        change(20, 700);
        EXPECT_EQ(undo.UndoFiles[0]->Size(), size);
        EXPECT_EQ(step.Lists[0].size(), 1u);
        // Tile 3 is the lower row's first tile, x 0..479 and y 480..499, which is 480 x 20 pixels.
        change(490, 10); // tile 3: 480 x 20
        ASSERT_EQ(step.Lists[0].size(), 2u);
        // The second tile follows the first in each level: at level 0 after 691,200 bytes, and at
        // level 1 after tile 1's 240 x 240 x 3 = 172,800 bytes.
        EXPECT_EQ(step.Lists[0][1].Offsets[0], 480 * 480 * 3);
        EXPECT_EQ(step.Lists[0][1].Offsets[1], 240 * 240 * 3);
        // The step's running level-0 end: 691,200 + 480 * 20 * 3 = 720,000.
        EXPECT_EQ(step.Offsets[0], 480 * 480 * 3 + 480 * 20 * 3);
    }
    // Destroying the bitmap removes its undo file.
    EXPECT_FALSE(core::PrivateFile::Exists(undoName));
}

// Steps one after another: each restores the picture as it was when it began, in turn, across
// tiles; the writes of a restore are not recorded, and nothing is until the next step.
TEST(TUndoManager, StepsRestoreInTurn) {
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(1000, 500, 24, {}));
    const auto original = RandomRows(bitmap, 5);
    WriteRows(bitmap, original);
    EXPECT_EQ(bitmap.UndoStepCount(), 0);
    // With no step recorded there is nothing to restore, and the call reports false.
    EXPECT_FALSE(bitmap.RestoreUndoStep());

    // Changes go through row access, which hands each tile to the recorder.
    const auto change = [&bitmap](int left, int top, int right, int bottom, std::uint8_t value) {
        ASSERT_TRUE(bitmap.BeginLineAccess());
        for (int y = top; y < bottom; ++y) {
            std::uint8_t* line = bitmap.GetLineSpan(y, left, right - left);
            std::fill(line + 3 * left, line + 3 * right, value);
            bitmap.PutLineSpan(y, left, right - left);
        }
        bitmap.EndLineAccess();
    };
    const auto paint = [&](int left, int top, int right, int bottom, std::uint8_t value) {
        // Each paint opens a new step first, so that step keeps the tiles as they were before this
        // paint.
        ASSERT_TRUE(bitmap.BeginUndoStep());
        change(left, top, right, bottom, value);
    };
    paint(400, 400, 600, 500, 1); // tiles 0, 1, 3, 4
    const auto afterFirst = ReadRows(bitmap);
    paint(500, 450, 990, 460, 2); // tiles 4, 5: tile 4 again
    const auto afterSecond = ReadRows(bitmap);
    // Tile 0 only.
    paint(0, 0, 10, 10, 3);
    ASSERT_EQ(bitmap.UndoStepCount(), 3);

    // The third step is dropped: its change stays.
    bitmap.DropUndoStep();
    EXPECT_NE(ReadRows(bitmap), afterSecond);
    WriteRows(bitmap, afterSecond); // not recorded: no step is open
    // Undoes the second step, restoring tiles 4 and 5 to their state after the first paint.
    ASSERT_TRUE(bitmap.RestoreUndoStep());
    EXPECT_EQ(ReadRows(bitmap), afterFirst);
    // A change now is not recorded into the first step.
    change(0, 0, 1000, 500, 9);
    // Undoes the full-picture change by hand so that only the first step's tiles differ from the
    // original.
    WriteRows(bitmap, afterFirst);
    // The first step restores tiles 0, 1, 3 and 4, which gives back the original picture and
    // leaves no steps.
    ASSERT_TRUE(bitmap.RestoreUndoStep());
    EXPECT_EQ(ReadRows(bitmap), original);
    EXPECT_EQ(bitmap.UndoStepCount(), 0);
}
