// The layer file's bytes as the contract: a small two-layer file (500 x 490, so 2 x 2 tiles with
// short last ones) built here field by field, which the reader must read to the expected pixels
// and the writer must reproduce byte for byte, both from the file read and from the same stack
// built through the API. Then the same file damaged and cut in every kind of place, against
// what must come back: which layers and tiles are intact, which are listed as damaged.

#include "imaging/layers/QvlFile.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace {

using views_test::DistinctPalette;
using Bytes = std::vector<std::uint8_t>;
using Value = std::optional<std::uint32_t>; // a tile's one colour; none: never drawn

// With tiles of 480, 500 x 490 gives two columns and two rows at level 0, the last column 20
// pixels wide and the last row 10 pixels high.
constexpr int kWidth = 500;
constexpr int kHeight = 490;
constexpr int kTiles = 4; // 2 x 2

// One layer of the golden file: a value per tile for the image and for the mask, in tile order 0
// to 3 (row by row). Layer 0 leaves its mask empty because only layer 1 writes one.
struct GoldenLayer {
    const char* name;
    std::uint8_t visible;
    std::uint8_t kind;
    std::array<Value, kTiles> image;
    std::array<Value, kTiles> mask; // layer 1 only; 0 covers
};

// Layer 0 leaves tile 1 never drawn; layer 1 (hidden, current) draws tiles 0 and 3 and covers
// with its mask there.
std::array<GoldenLayer, 2> Layers(int depth) {
    // 8-bit files hold palette indices, 24-bit files RGB values, so every tile value has one form
    // for each depth.
    const bool indexed = depth == 8;
    return {{
        {"Ground",
         1,
         0,
         {indexed ? 17u : 0x3366CCu, std::nullopt, indexed ? 42u : 0xC0FFEEu,
          indexed ? 99u : 0x102030u},
         {}},
        {"Top",
         0,
         1,
         {indexed ? 200u : 0xFF0000u, std::nullopt, std::nullopt, indexed ? 7u : 0x00FF00u},
         {0u, std::nullopt, std::nullopt, 0u}},
    }};
}

// The colour a reader gives never-drawn tiles: white, index 0 (a new stack's background), or
// a transparent mask.
std::uint32_t Blank(int bitsPerPixel) {
    return bitsPerPixel == 24 ? 0xFFFFFFu : bitsPerPixel == 8 ? 0u : 1u;
}
// 8-bit layers carry 8-bit masks, blank at 255; 24-bit layers carry 1-bit masks, blank at 1.
std::uint32_t MaskBlank(int depth) {
    return depth == 8 ? 255u : 1u;
}

struct TileSize {
    int width;
    int height;
};

// A tile's size at a level: 480 >> level, the last column and row what is left of the level.
TileSize SizeOf(int level, int tile) {
    // Example: level 0, tile 1 is 500 - 480 = 20 wide; level 3, tile 3 is 62 - 60 = 2 wide and 61
    // - 60 = 1 high. The max keeps every side at least 1 pixel.
    const int size = 480 >> level;
    const int levelWidth = kWidth >> level;
    const int levelHeight = kHeight >> level;
    const int width = tile % 2 == 0 ? size : levelWidth - size;
    const int height = tile / 2 == 0 ? size : levelHeight - size;
    return {std::max(width, 1), std::max(height, 1)};
}

// Rounds a row's bits up to a multiple of 32 and returns bytes: 500 pixels at 24 bits give 1500,
// at 1 bit 64, and 20 pixels at 24 bits give 60.
int StrideOf(int width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// 24-bit values go low byte first. A 1-bit pixel is the most significant bit first, and is only
// ever set, never cleared, so the row must start zeroed.
void PutPixel(Bytes& row, int x, int bitsPerPixel, std::uint32_t value) {
    if (bitsPerPixel == 24) {
        row[3 * x] = static_cast<std::uint8_t>(value);
        row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
    } else if (bitsPerPixel == 8) {
        row[x] = static_cast<std::uint8_t>(value);
    } else if (value != 0) {
        row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
}

// A tile of one colour, rows padded with zeros to 4 bytes.
Bytes UniformTile(TileSize size, int bitsPerPixel, std::uint32_t value) {
    // Each row is zero-padded to StrideOf, so the bytes match a stored tile exactly and can be
    // compared with a tile's bits.
    Bytes raw;
    for (int y = 0; y < size.height; ++y) {
        Bytes row(static_cast<std::size_t>(StrideOf(size.width, bitsPerPixel)), 0);
        for (int x = 0; x < size.width; ++x) {
            PutPixel(row, x, bitsPerPixel, value);
        }
        raw.insert(raw.end(), row.begin(), row.end());
    }
    return raw;
}

// Little-endian, the byte order of every 32-bit field in the file.
void PutU32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A block in mode 2: the zlib stream when shorter than the raw bytes, else the raw bytes.
void PutBlock(Bytes& bytes, const Bytes& raw) {
    // compress writes the real packed size back into length. The raw bytes are kept when zlib
    // fails or gives nothing smaller, so a stored length equal to the raw size only occurs for raw
    // data.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(length);
    const bool compressed =
        compress(packed.data(), &length, raw.data(), static_cast<uLong>(raw.size())) == Z_OK &&
        length < raw.size();
    // Both branches yield a temporary Bytes, which the const reference keeps alive until the block
    // is appended.
    const Bytes& stored = compressed ? Bytes(packed.begin(), packed.begin() + length) : raw;
    PutU32(bytes, static_cast<std::uint32_t>(stored.size()));
    bytes.insert(bytes.end(), stored.begin(), stored.end());
}

// Where each part of the golden file lies.
struct BlockPlace {
    // The offset points at the 4-byte length field, and length counts the stored data after it.
    std::size_t offset; // of its 4-byte length
    std::uint32_t length;
};
using BlockKey = std::tuple<int, bool, int, int>; // layer, mask, level, tile (-1: flat)
struct Golden {
    Bytes bytes;
    std::array<std::size_t, 2> records{}; // offset of each layer record
    std::map<BlockKey, BlockPlace> blocks;
};

// A flat picture is one block holding every row. A tiled one is tile size, level count, one
// never-drawn flag per tile, then a block per drawn tile, level by level. Never-drawn tiles get no
// block at any level.
void PutPicture(Golden& golden, int layer, bool mask, const std::array<Value, kTiles>& tiles,
                int bitsPerPixel, std::uint32_t blank, bool flat) {
    Bytes& bytes = golden.bytes;
    // Records where each block starts and how long its data is, so damage cases can find it later.
    const auto place = [&](int level, int tile, const Bytes& raw) {
        const std::size_t offset = bytes.size();
        PutBlock(bytes, raw);
        golden.blocks[{layer, mask, level, tile}] = {
            offset, static_cast<std::uint32_t>(bytes.size() - offset - 4)};
    };
    if (flat) {
        Bytes raw;
        for (int y = 0; y < kHeight; ++y) {
            Bytes row(static_cast<std::size_t>(StrideOf(kWidth, bitsPerPixel)), 0);
            for (int x = 0; x < kWidth; ++x) {
                // The pixel's tile comes from its position; x 490, y 485 falls in tile 3.
                const Value& value = tiles[static_cast<std::size_t>((y / 480) * 2 + x / 480)];
                // A flat picture cannot mark never-drawn tiles, so they are written out in the
                // blank colour.
                PutPixel(row, x, bitsPerPixel, value.value_or(blank));
            }
            raw.insert(raw.end(), row.begin(), row.end());
        }
        place(0, -1, raw);
        return;
    }
    PutU32(bytes, 480); // tile size
    PutU32(bytes, 4);   // level count
    for (const Value& value : tiles) {
        bytes.push_back(value ? 0 : 1); // 1: never drawn, nothing stored
    }
    for (int level = 0; level < 4; ++level) {
        for (int tile = 0; tile < kTiles; ++tile) {
            if (const Value& value = tiles[static_cast<std::size_t>(tile)]) {
                place(level, tile, UniformTile(SizeOf(level, tile), bitsPerPixel, *value));
            }
        }
    }
}

// Layout: magic, version (299 flat, 300 tiled), depth, an 8-bit file's palette, layer count,
// current layer, then each layer's record followed by its image and, for layer 1, its mask.
Golden MakeGolden(int depth, bool flat) {
    Golden golden;
    Bytes& bytes = golden.bytes;
    bytes.insert(bytes.end(), {'Q', 'V', 'L', 'F'});
    PutU32(bytes, flat ? 299 : 300);
    PutU32(bytes, static_cast<std::uint32_t>(depth));
    if (depth == 8) {
        for (const gdi::RGBQuad& entry : DistinctPalette()) {
            // Each palette entry is stored as blue, green, red and a zero byte.
            bytes.insert(bytes.end(), {entry.blue, entry.green, entry.red, 0});
        }
    }
    PutU32(bytes, 2); // layer count
    PutU32(bytes, 1); // current layer
    const auto layers = Layers(depth);
    for (int k = 0; k < 2; ++k) {
        const GoldenLayer& layer = layers[static_cast<std::size_t>(k)];
        // Record offsets let damage cases reach fields inside a record.
        golden.records[static_cast<std::size_t>(k)] = bytes.size();
        const std::string name = layer.name;
        // Name length first, then the name's bytes with no terminator. The fixed part after the
        // name is visible, kind, width, height and depth: 1 + 1 + 4 + 4 + 1 bytes.
        PutU32(bytes, static_cast<std::uint32_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(layer.visible);
        bytes.push_back(layer.kind);
        PutU32(bytes, kWidth);
        PutU32(bytes, kHeight);
        bytes.push_back(static_cast<std::uint8_t>(depth));
        PutPicture(golden, k, false, layer.image, depth, Blank(depth), flat);
        if (k > 0) {
            // Mask depth follows the layer depth: 8 bits for 8-bit layers, 1 bit otherwise.
            PutPicture(golden, k, true, layer.mask, depth == 8 ? 8 : 1, MaskBlank(depth), flat);
        }
    }
    return golden;
}

// The rows a picture of these tiles has (as ReadRows gives them).
views_test::Rows ExpectedRows(const std::array<Value, kTiles>& tiles, int bitsPerPixel,
                              std::uint32_t blank, const std::vector<int>& blankTiles = {}) {
    // Rows here are unpadded, rounded only up to whole bytes. Tiles listed in blankTiles show the
    // blank colour, and a -1 entry (a lost flat block) blanks every tile.
    views_test::Rows rows;
    for (int y = 0; y < kHeight; ++y) {
        // 500 pixels give 1500 bytes at 24 bits, 500 at 8 bits and 63 at 1 bit.
        Bytes row(static_cast<std::size_t>((kWidth * bitsPerPixel + 7) / 8), 0);
        for (int x = 0; x < kWidth; ++x) {
            const int tile = (y / 480) * 2 + x / 480;
            const bool lost =
                std::find(blankTiles.begin(), blankTiles.end(), tile) != blankTiles.end() ||
                std::find(blankTiles.begin(), blankTiles.end(), -1) != blankTiles.end();
            PutPixel(row, x, bitsPerPixel,
                     lost ? blank : tiles[static_cast<std::size_t>(tile)].value_or(blank));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Writes one colour over a tile's rectangle through line access (only that tile is drawn).
void FillTile(TUnionBitmap& bitmap, int tile, std::uint32_t value) {
    // The tile's rectangle is clipped to the picture: tile 3 covers x 480 to 500 and y 480 to 490.
    const int left = (tile % 2) * 480;
    const int top = (tile / 2) * 480;
    const int right = std::min(left + 480, kWidth);
    const int bottom = std::min(top + 480, kHeight);
    ASSERT_TRUE(bitmap.BeginLineAccess());
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* line = bitmap.GetLine(y);
        // The whole line is copied first, so pixels outside the tile's span are written back
        // unchanged.
        Bytes row(union_test::RowBytes(bitmap));
        std::copy(line, line + row.size(), row.begin());
        for (int x = left; x < right; ++x) {
            // PutPixel can only set 1-bit pixels, and mask tiles are written as 0 over a blank of
            // 1, so bits have to be cleared here.
            if (bitmap.BitsPerPixel == 1) {
                gdi::WritePixel<1>(row.data(), x, value);
            } else {
                PutPixel(row, x, bitmap.BitsPerPixel, value);
            }
        }
        std::copy(row.begin(), row.end(), line);
        // Only the span inside this tile is handed back, so only that tile counts as drawn.
        bitmap.PutLineSpan(y, left, right - left);
    }
    bitmap.EndLineAccess();
}

// The golden stack made through the stack's own operations.
void BuildGoldenStack(QVLayerStack& stack, int depth) {
    // The write from this stack must equal the golden bytes, so every field has to match: layer 0
    // renamed, each tile filled as Layers gives it, and layer 1 hidden, as its visible byte 0
    // says.
    const auto palette = DistinctPalette();
    const std::span<const gdi::RGBQuad> given =
        depth == 8 ? std::span<const gdi::RGBQuad>(palette) : std::span<const gdi::RGBQuad>{};
    ASSERT_TRUE(stack.Create(kWidth, kHeight, depth, 0, given));
    ASSERT_TRUE(stack.AddLayer("Top", kWidth, kHeight, depth, 0, given)) << stack.LastError();
    stack.Layer(0).Name = "Ground";
    const auto layers = Layers(depth);
    for (int k = 0; k < 2; ++k) {
        TUnionBitmap* mask = nullptr;
        TUnionBitmap* image = stack.GetLayerBitmap(k, &mask);
        for (int tile = 0; tile < kTiles; ++tile) {
            const GoldenLayer& layer = layers[static_cast<std::size_t>(k)];
            if (const Value& value = layer.image[static_cast<std::size_t>(tile)]) {
                FillTile(*image, tile, *value);
            }
            if (mask != nullptr) {
                if (const Value& value = layer.mask[static_cast<std::size_t>(tile)]) {
                    FillTile(*mask, tile, *value);
                }
            }
        }
    }
    stack.StartLayerVisibleChange(1, false);
    ASSERT_TRUE(stack.LayerVisibleChange(1, false));
}

Bytes Written(QVLayerStack& stack, bool flat) {
    core::MemoryStream file;
    EXPECT_TRUE(qvl::Write(file, stack, flat));
    return Bytes(file.Memory(), file.Memory() + file.Size());
}

struct Variant {
    const char* name;
    int depth;
    bool flat;
};
const Variant kVariants[] = {
    {"24-bit tiled", 24, false},
    {"24-bit flat", 24, true},
    {"8-bit tiled", 8, false},
    {"8-bit flat", 8, true},
};

// Each variant is read and checked field by field, then written back twice: from the stack read
// and from a stack built by hand. Both must equal the golden bytes, compression choices included.
TEST(LayerFileBytes, GoldenFileReadsAndIsWrittenByteForByte) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const Golden golden = MakeGolden(v.depth, v.flat);
        const auto layers = Layers(v.depth);
        const int maskDepth = v.depth == 8 ? 8 : 1;

        QVLayerStack read;
        core::MemoryStream file(golden.bytes);
        qvl::Header header;
        std::string reason;
        LayerFileReport report;
        ASSERT_TRUE(qvl::Read(file, read, header, reason, &report)) << reason;
        // The read must use every byte of the file, with nothing left over.
        EXPECT_EQ(file.Position(), file.Size());
        EXPECT_TRUE(report.Intact());
        ASSERT_EQ(read.LayerCount(), 2);
        EXPECT_EQ(read.Index, 1);
        EXPECT_EQ(read.CurrentBitmap, read.Layer(1).Image.get());
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("layer " + std::to_string(k));
            const GoldenLayer& layer = layers[static_cast<std::size_t>(k)];
            QVLayer& loaded = read.Layer(k);
            EXPECT_EQ(loaded.Name, layer.name);
            EXPECT_EQ(loaded.Visible, layer.visible);
            EXPECT_EQ(loaded.Kind, layer.kind);
            EXPECT_TRUE(union_test::ReadRows(*loaded.Image) ==
                        ExpectedRows(layer.image, v.depth, Blank(v.depth)));
            if (k > 0) {
                ASSERT_NE(loaded.LayerMask, nullptr);
                EXPECT_TRUE(union_test::ReadRows(*loaded.LayerMask) ==
                            ExpectedRows(layer.mask, maskDepth, MaskBlank(v.depth)));
            }
            // The smallest level is taken from the file as stored.
            if (!v.flat) {
                // Level 3 tile 3 is only 2 x 1 pixels. Its bits must be those stored, padded row
                // and all, which shows the reader keeps the file's smaller level instead of making
                // its own.
                ASSERT_TRUE(loaded.Image->MakePresent(3, 3));
                const auto bits = UnionTables::Tiles(*loaded.Image)[3][3]->Handle.pixels.Bits();
                const Bytes expected = layer.image[3]
                                           ? UniformTile(SizeOf(3, 3), v.depth, *layer.image[3])
                                           : UniformTile(SizeOf(3, 3), v.depth, Blank(v.depth));
                EXPECT_TRUE(std::equal(bits.begin(), bits.end(), expected.begin(), expected.end()));
            }
        }
        // A write from the stack read must reproduce the file exactly, so nothing the reader keeps
        // may differ from what the writer emits.
        EXPECT_TRUE(Written(read, v.flat) == golden.bytes) << "written back from the file read";

        QVLayerStack built;
        BuildGoldenStack(built, v.depth);
        EXPECT_TRUE(Written(built, v.flat) == golden.bytes) << "written from the stack built";
    }
}

// ---- damage ---------------------------------------------------------------------------------

std::vector<LayerFileDamage> Sorted(std::vector<LayerFileDamage> damage) {
    // Sorts by layer, mask, level and tile, so damage lists compare without depending on the order
    // they were reported in.
    std::sort(damage.begin(), damage.end(), [](const auto& a, const auto& b) {
        return std::tie(a.layer, a.mask, a.level, a.tile) <
               std::tie(b.layer, b.mask, b.level, b.tile);
    });
    return damage;
}

// Every block of a picture from (level, tile) on, in file order.
std::vector<LayerFileDamage> From(const Golden& golden, int layer, bool mask, int level, int tile) {
    // Since the map's order is the file's order, the tuple test picks this block and every later
    // block of the same picture. Example: From(g, 0, false, 2, 0) gives layer 0's image tiles 0, 2
    // and 3 at level 2, then the same tiles at level 3.
    std::vector<LayerFileDamage> result;
    for (const auto& [key, place] : golden.blocks) {
        const auto [l, m, lv, t] = key;
        if (l == layer && m == mask && std::tie(lv, t) >= std::tie(level, tile)) {
            result.push_back({l, m, lv, t});
        }
    }
    return result;
}

// What a load gave must hold for any file made from the golden one: every layer read has its
// golden name and shape, every level-0 tile is either listed as damaged and blank (a mask tile
// transparent) or exactly as stored.
void ExpectIntactOrListed(QVLayerStack& stack, const LayerFileReport& report, int depth) {
    // Layers read plus layers reported missing must equal the count stored.
    const auto layers = Layers(depth);
    ASSERT_LE(stack.LayerCount(), 2);
    EXPECT_EQ(stack.LayerCount() + report.missingLayers, report.storedLayers);
    for (int k = 0; k < stack.LayerCount(); ++k) {
        SCOPED_TRACE("layer " + std::to_string(k));
        const GoldenLayer& layer = layers[static_cast<std::size_t>(k)];
        QVLayer& loaded = stack.Layer(k);
        EXPECT_EQ(loaded.Name, layer.name);
        std::vector<int> lostImage;
        std::vector<int> lostMask;
        for (const LayerFileDamage& damage : report.damaged) {
            EXPECT_LT(damage.layer, stack.LayerCount());
            // Only level-0 or flat damage shows in the pixels read back. Damage at a smaller level
            // leaves level 0 as stored.
            if (damage.layer == k && (damage.level == 0 || damage.tile < 0)) {
                (damage.mask ? lostMask : lostImage).push_back(damage.tile);
            }
        }
        EXPECT_TRUE(union_test::ReadRows(*loaded.Image) ==
                    ExpectedRows(layer.image, depth, Blank(depth), lostImage));
        if (k > 0) {
            const int maskDepth = depth == 8 ? 8 : 1;
            EXPECT_TRUE(union_test::ReadRows(*loaded.LayerMask) ==
                        ExpectedRows(layer.mask, maskDepth, MaskBlank(depth), lostMask));
        }
    }
}

struct DamageCase {
    const char* name;
    bool flat;
    std::function<void(const Golden&, Bytes&)> damage;
    // The count of layers the load should keep; missingLayers must then be 2 minus it.
    int layers;                                                        // 0: the load fails
    std::function<std::vector<LayerFileDamage>(const Golden&)> listed; // sorted or not
};

// Flips a byte in the middle of a compressed block's data.
std::function<void(const Golden&, Bytes&)> Flip(BlockKey key) {
    return [key](const Golden& golden, Bytes& bytes) {
        const BlockPlace& place = golden.blocks.at(key);
        // Skips the 4-byte length field and XORs the byte halfway into the stored data.
        bytes[place.offset + 4 + place.length / 2] ^= 0x5A;
    };
}

std::function<void(const Golden&, Bytes&)> SetLength(BlockKey key, std::uint32_t length) {
    return [key, length](const Golden& golden, Bytes& bytes) {
        const std::size_t at = golden.blocks.at(key).offset;
        for (int i = 0; i < 4; ++i) {
            // The new length is written little-endian over the block's length field; the data
            // stays as it was.
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        }
    };
}

std::function<void(const Golden&, Bytes&)> CutAt(std::function<std::size_t(const Golden&)> at) {
    // The file is truncated to the size the given function picks from the golden layout.
    return [at](const Golden& golden, Bytes& bytes) { bytes.resize(at(golden)); };
}

std::function<std::vector<LayerFileDamage>(const Golden&)> None() {
    return [](const Golden&) { return std::vector<LayerFileDamage>{}; };
}

std::function<std::vector<LayerFileDamage>(const Golden&)>
Only(std::vector<LayerFileDamage> damage) {
    return [damage](const Golden&) { return damage; };
}

// With no palette, the layer count sits at byte 12 and the current layer at 16.
constexpr std::size_t kHeader = 12; // "QVLF", version, depth (24 bits: no palette)

TEST(LayerFileBytes, DamagedAndCutFilesGiveBackWhatIsIntact) {
    // Record offsets used below: records[1] + 9 is the low byte of "Top"'s width, after its 4-byte
    // name length, 3 name bytes and 2 flag bytes, so 0xF5 makes it 501. records[0] + 20 is
    // "Ground"'s depth byte. records[0] + 3 is the top byte of its name length. 480 / 8 * 480 is a
    // full 1-bit level-0 tile's raw size.
    const std::vector<DamageCase> cases = {
        // A block that fails its check costs its tile; a smaller level is remade.
        {"zlib data flipped, image level 0", false, Flip({0, false, 0, 0}), 2,
         Only({{0, false, 0, 0}})},
        {"zlib data flipped, image level 1", false, Flip({0, false, 1, 2}), 2,
         Only({{0, false, 1, 2}})},
        {"zlib data flipped, image level 2", false, Flip({1, false, 2, 0}), 2,
         Only({{1, false, 2, 0}})},
        {"zlib data flipped, image level 3", false, Flip({0, false, 3, 0}), 2,
         Only({{0, false, 3, 0}})},
        {"zlib data flipped, mask", false, Flip({1, true, 0, 0}), 2, Only({{1, true, 0, 0}})},
        {"zlib data flipped, flat image", true, Flip({0, false, 0, -1}), 2,
         Only({{0, false, 0, -1}})},
        {"zlib data flipped, flat mask", true, Flip({1, true, 0, -1}), 2, Only({{1, true, 0, -1}})},
        // An impossible length loses the rest of its picture and the layers after it.
        {"length above the tile's size, layer 0", false, SetLength({0, false, 2, 0}, 0xFFFFFFF0), 1,
         [](const Golden& g) { return From(g, 0, false, 2, 0); }},
        {"length beyond the end, layer 1 mask", false, SetLength({1, true, 0, 0}, 480 / 8 * 480), 2,
         [](const Golden& g) { return From(g, 1, true, 0, 0); }},
        {"length above the flat size, layer 1 image", true,
         SetLength({1, false, 0, -1}, 0x7FFFFFFF), 2, Only({{1, false, 0, -1}, {1, true, 0, -1}})},
        // Record fields.
        {"layer 1 of another width", false,
         [](const Golden& g, Bytes& bytes) { bytes[g.records[1] + 4 + 3 + 2] = 0xF5; }, 1, None()},
        {"layer 0 of 16 bits", false,
         [](const Golden& g, Bytes& bytes) { bytes[g.records[0] + 4 + 6 + 2 + 8] = 16; }, 0,
         None()},
        {"layer 0 name beyond the file", false,
         [](const Golden& g, Bytes& bytes) { bytes[g.records[0] + 3] = 0x7F; }, 0, None()},
        {"current layer beyond the count", false,
         [](const Golden&, Bytes& bytes) { bytes[kHeader + 4] = 2; }, 0, None()},
        // Cuts at every record boundary and inside blocks.
        {"cut after the count", false, CutAt([](const Golden&) { return kHeader + 8; }), 0, None()},
        {"cut inside layer 0's name", false,
         CutAt([](const Golden& g) { return g.records[0] + 6; }), 0, None()},
        {"cut at layer 1's record", false, CutAt([](const Golden& g) { return g.records[1]; }), 1,
         None()},
        {"cut inside layer 1's header", false,
         CutAt([](const Golden& g) { return g.records[1] + 10; }), 1, None()},
        {"cut inside a level-0 block", false, CutAt([](const Golden& g) {
             // Four length bytes plus five data bytes into layer 0's level-0 block for tile 2. The
             // rest of that picture is lost, and layer 1 is never reached.
             return g.blocks.at({0, false, 0, 2}).offset + 9;
         }),
         1, [](const Golden& g) { return From(g, 0, false, 0, 2); }},
        {"cut inside the last block", false,
         CutAt([](const Golden& g) { return g.bytes.size() - 1; }), 2, Only({{1, true, 3, 3}})},
        {"cut at layer 1's record, flat", true, CutAt([](const Golden& g) { return g.records[1]; }),
         1, None()},
        {"cut inside the last flat block", true,
         CutAt([](const Golden& g) { return g.bytes.size() - 5; }), 2, Only({{1, true, 0, -1}})},
    };
    // Both goldens are 24-bit and made once; each case damages its own copy of the bytes.
    const Golden tiled = MakeGolden(24, false);
    const Golden flat = MakeGolden(24, true);
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Golden& golden = c.flat ? flat : tiled;
        Bytes bytes = golden.bytes;
        c.damage(golden, bytes);
        QVLayerStack stack;
        // A 3 x 2 stack made beforehand shows whether a failed load left the stack untouched.
        ASSERT_TRUE(stack.Create(3, 2, 24, 0, {}));
        core::MemoryStream file(bytes);
        qvl::Header header;
        std::string reason;
        LayerFileReport report;
        const bool read = qvl::Read(file, stack, header, reason, &report);
        if (c.layers == 0) {
            EXPECT_FALSE(read);
            EXPECT_FALSE(reason.empty());
            ASSERT_EQ(stack.LayerCount(), 1); // as it was
            EXPECT_EQ(stack.CurrentWidth(), 3);
            continue;
        }
        ASSERT_TRUE(read) << reason;
        EXPECT_EQ(stack.LayerCount(), c.layers);
        EXPECT_EQ(report.missingLayers, 2 - c.layers);
        EXPECT_EQ(Sorted(report.damaged), Sorted(c.listed(golden)));
        // A report gives lines to show exactly when it is not intact.
        EXPECT_EQ(DamageLines(report).empty(), report.Intact());
        ExpectIntactOrListed(stack, report, 24);
    }
}

// A smaller level listed as damaged is remade from the full-size tile, not shown blank.
TEST(LayerFileBytes, DamagedSmallerLevelIsRemade) {
    const Golden golden = MakeGolden(24, false);
    Bytes bytes = golden.bytes;
    Flip({0, false, 2, 0})(golden, bytes);
    QVLayerStack stack;
    core::MemoryStream file(bytes);
    qvl::Header header;
    std::string reason;
    LayerFileReport report;
    ASSERT_TRUE(qvl::Read(file, stack, header, reason, &report)) << reason;
    TUnionBitmap& image = *stack.Layer(0).Image;
    // Level 2 tile 0, 120 x 120 pixels: the block flipped above. It must hold layer 0's tile-0
    // colour, rebuilt from level 0.
    ASSERT_TRUE(image.MakePresent(0, 2));
    const auto bits = UnionTables::Tiles(image)[2][0]->Handle.pixels.Bits();
    const Bytes expected = UniformTile(SizeOf(2, 0), 24, 0x3366CC);
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), expected.begin(), expected.end()));
    EXPECT_EQ(DamageLines(report),
              std::vector<std::string>{"layer 0 \"Ground\": 1 damaged reduced tile, remade from "
                                       "the full size"});
}

// Every cut of every form either fails and leaves the stack alone, or gives back each tile
// exactly or listed as damaged.
TEST(LayerFileBytes, EveryCutGivesBackWhatIsIntact) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const Golden golden = MakeGolden(v.depth, v.flat);
        for (std::size_t size = 0; size < golden.bytes.size();
             size += size < golden.records[0] + 24 ? 1 : 1 + golden.bytes.size() / 97) {
            SCOPED_TRACE(std::to_string(size) + " bytes");
            QVLayerStack stack;
            ASSERT_TRUE(stack.Create(3, 2, 24, 0, {}));
            // The stream sees only the first size bytes of the golden file, starting from size 0.
            core::MemoryStream file(std::span<const std::uint8_t>(golden.bytes.data(), size));
            qvl::Header header;
            std::string reason;
            LayerFileReport report;
            if (!qvl::Read(file, stack, header, reason, &report)) {
                EXPECT_FALSE(reason.empty());
                EXPECT_EQ(stack.LayerCount(), 1);
                EXPECT_EQ(stack.CurrentWidth(), 3);
                continue;
            }
            // Every size here is short of the whole file, so any load that succeeds must report
            // damage or missing layers.
            EXPECT_FALSE(report.Intact());
            ExpectIntactOrListed(stack, report, v.depth);
        }
    }
}

} // namespace
