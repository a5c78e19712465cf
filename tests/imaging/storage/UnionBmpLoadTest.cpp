// Uncompressed BMP files loaded into a union bitmap: every depth and row order, sizes that
// leave partial tiles and padded rows, memory budgets that cut the tile rows into pieces, and
// palettes shorter than the depth allows. The expected colours come from the drawing layer's
// own BMP reader, not from the loader under test.

#include "imaging/storage/TUnionBitmap.h"

#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Pixels.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using union_test::ReadRows;
using union_test::ScopedBudget;

void Put(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A BMP picture: its rows top-down, each the pixel bytes at the file's depth.
struct Picture {
    int width = 0;
    int height = 0;
    int depth = 0;
    std::vector<gdi::RGBQuad> palette; // exactly the entries the file stores
    std::vector<std::vector<std::uint8_t>> rows;
};

// Written by hand (40-byte header, colour count = the stored entries) so that the palette holds
// exactly what a case needs; padding bytes are 0xEE so that a reader taking them shows.
std::string WriteBmp(const std::filesystem::path& path, const Picture& picture, bool topDown) {
    const int stride = ((picture.width * picture.depth + 31) / 32) * 4;
    const auto paletteBytes = static_cast<std::uint32_t>(picture.palette.size() * 4);
    const std::uint32_t pixelOffset = 54 + paletteBytes;
    std::vector<std::uint8_t> bytes{'B', 'M'};
    Put(bytes, pixelOffset + static_cast<std::uint32_t>(stride * picture.height), 4);
    Put(bytes, 0, 4);
    Put(bytes, pixelOffset, 4);
    Put(bytes, 40, 4);
    Put(bytes, static_cast<std::uint32_t>(picture.width), 4);
    Put(bytes, static_cast<std::uint32_t>(topDown ? -picture.height : picture.height), 4);
    Put(bytes, 1, 2);
    Put(bytes, static_cast<std::uint32_t>(picture.depth), 2);
    Put(bytes, 0, 4); // no compression
    Put(bytes, static_cast<std::uint32_t>(stride * picture.height), 4);
    Put(bytes, 3780, 4);
    Put(bytes, 3780, 4);
    Put(bytes, static_cast<std::uint32_t>(picture.palette.size()), 4);
    Put(bytes, 0, 4);
    for (const gdi::RGBQuad& entry : picture.palette) {
        bytes.insert(bytes.end(), {entry.blue, entry.green, entry.red, 0});
    }
    for (int i = 0; i < picture.height; ++i) {
        const auto& row =
            picture.rows[static_cast<std::size_t>(topDown ? i : picture.height - 1 - i)];
        bytes.insert(bytes.end(), row.begin(), row.end());
        bytes.resize(bytes.size() + static_cast<std::size_t>(stride) - row.size(), 0xEE);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Random pixels from a fixed seed, indices below the palette's size; the bits after the last
// pixel of a row stay 0, and so does the unused fourth byte of 32-bit pixels.
Picture RandomPicture(int width, int height, int depth, int colours, unsigned seed) {
    Picture picture{width, height, depth, {}, {}};
    std::mt19937 random(seed);
    for (int i = 0; i < colours; ++i) {
        picture.palette.push_back({static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(random()), 0});
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * depth + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row(rowBytes, 0);
        if (depth <= 8) {
            for (int x = 0; x < width; ++x) {
                const auto index = static_cast<unsigned>(random() % static_cast<unsigned>(colours));
                const std::size_t bit = static_cast<std::size_t>(x) * depth;
                row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - depth - bit % 8));
            }
        } else {
            for (std::size_t i = 0; i < rowBytes; ++i) {
                row[i] = depth == 32 && i % 4 == 3 ? 0 : static_cast<std::uint8_t>(random());
            }
        }
        picture.rows.push_back(std::move(row));
    }
    return picture;
}

// The file's picture as red-green-blue bytes, decoded by the drawing layer's reader.
std::vector<std::uint8_t> ReferenceRgb(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    const gdi::Bitmap bitmap = gdi::ReadBmp(file);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(bitmap.Width()) * 3);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < bitmap.Height(); ++y) {
        gdi::UnpackRowBgr(bitmap, y, bgr.data());
        for (std::size_t i = 0; i < bgr.size(); i += 3) {
            rgb.insert(rgb.end(), {bgr[i + 2], bgr[i + 1], bgr[i]});
        }
    }
    return rgb;
}

// The union bitmap's picture as red-green-blue bytes (indexed depths through its palette).
std::vector<std::uint8_t> UnionRgb(TUnionBitmap& bitmap) {
    std::array<gdi::RGBQuad, 256> palette{};
    if (bitmap.BitsPerPixel <= 8) {
        bitmap.GetPalette(0, 1 << bitmap.BitsPerPixel, palette);
    }
    std::vector<std::uint8_t> rgb;
    for (const auto& row : ReadRows(bitmap)) {
        for (int x = 0; x < bitmap.Width; ++x) {
            if (bitmap.BitsPerPixel == 24) {
                const auto i = static_cast<std::size_t>(x) * 3;
                rgb.insert(rgb.end(), {row[i + 2], row[i + 1], row[i]});
                continue;
            }
            const std::size_t index =
                bitmap.BitsPerPixel == 8
                    ? row[static_cast<std::size_t>(x)]
                    : (row[static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1u;
            const gdi::RGBQuad& entry = palette[index];
            rgb.insert(rgb.end(), {entry.red, entry.green, entry.blue});
        }
    }
    return rgb;
}

// The first pixel whose colour differs, for a readable failure.
std::string FirstDifference(const std::vector<std::uint8_t>& got,
                            const std::vector<std::uint8_t>& expected, int width) {
    if (got.size() != expected.size()) {
        return "sizes differ: " + std::to_string(got.size()) + " / " +
               std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < got.size(); i += 3) {
        if (!std::equal(got.begin() + static_cast<std::ptrdiff_t>(i),
                        got.begin() + static_cast<std::ptrdiff_t>(i + 3),
                        expected.begin() + static_cast<std::ptrdiff_t>(i))) {
            const auto pixel = static_cast<int>(i / 3);
            return "pixel (" + std::to_string(pixel % width) + ", " +
                   std::to_string(pixel / width) + "): " + std::to_string(got[i]) + "," +
                   std::to_string(got[i + 1]) + "," + std::to_string(got[i + 2]) + " instead of " +
                   std::to_string(expected[i]) + "," + std::to_string(expected[i + 1]) + "," +
                   std::to_string(expected[i + 2]);
        }
    }
    return {};
}

} // namespace

// Palettes shorter than the depth allows (a two-colour picture saved at 4 bits, say): every
// colour the file uses comes back as stored.
TEST(UnionBmpLoad, ShortPalettesKeepTheirColours) {
    struct Case {
        const char* name;
        int depth;
        int colours;
    };
    const Case cases[] = {
        {"1 bit, 2 entries", 1, 2},    {"1 bit, 1 entry", 1, 1},      {"4 bits, 2 entries", 4, 2},
        {"4 bits, 5 entries", 4, 5},   {"4 bits, 16 entries", 4, 16}, {"8 bits, 2 entries", 8, 2},
        {"8 bits, 20 entries", 8, 20},
    };
    const plix::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = RandomPicture(37, 11, c.depth, c.colours, 5);
        picture.palette.back() = {50, 100, 200, 0}; // red 200, green 100, blue 50
        const std::string path = WriteBmp(dir / "short.bmp", picture, false);
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromFile(path));
        const auto expected = ReferenceRgb(path);
        const auto got = UnionRgb(bitmap);
        EXPECT_EQ(FirstDifference(got, expected, picture.width), "");
    }
}

// Every depth and row order, in a picture of 3 x 2 tiles whose last column (243 pixels) and last
// row (50 rows) are partial and whose rows are padded; at a budget that reads whole tile rows a
// band and at one so small that every band is one tile; and into a picture kept upside down.
TEST(UnionBmpLoad, BandsGiveEveryPixelAtEveryDepthOrderAndBudget) {
    struct Depth {
        int depth;
        int colours;
    };
    const Depth depths[] = {{1, 2}, {4, 16}, {8, 200}, {16, 0}, {24, 0}, {32, 0}};
    struct Load {
        const char* name;
        bool topDown;
        const char* budget;
        bool flipped;
    };
    const Load loads[] = {
        {"bottom-up, whole tile rows a band", false, "256M", false},
        {"top-down, whole tile rows a band", true, "256M", false},
        {"bottom-up, one tile a band", false, "3M", false},
        {"top-down, one tile a band", true, "3M", false},
        {"bottom-up into a picture kept upside down", false, "256M", true},
    };
    const plix::test::TempDir dir;
    for (const Depth& d : depths) {
        const Picture picture = RandomPicture(1203, 530, d.depth, d.colours, 11);
        for (const Load& load : loads) {
            if (load.flipped && d.depth == 8) {
                continue; // 8-bit pictures load whole, not in bands
            }
            SCOPED_TRACE(std::to_string(d.depth) + " bits, " + load.name);
            const std::string path = WriteBmp(dir / "picture.bmp", picture, load.topDown);
            const ScopedBudget budget(load.budget);
            TUnionBitmap bitmap;
            bitmap.SetFlipped(load.flipped);
            ASSERT_TRUE(bitmap.LoadFromFile(path));
            EXPECT_EQ(bitmap.Width, 1203);
            EXPECT_EQ(bitmap.Height, 530);
            EXPECT_EQ(bitmap.BitsPerPixel, d.depth == 1 ? 1 : d.depth <= 8 ? 8 : 24);
            bitmap.SetFlipped(false);
            EXPECT_EQ(FirstDifference(UnionRgb(bitmap), ReferenceRgb(path), picture.width), "");
        }
    }
}
