// Rectangles of true-colour TIFF files in every layout the strip and tile reader meets,
// checked against the pixels written and against libtiff's own RGBA decode of the file.

#if __has_include(<tiffio.h>)

#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/TiffRect_p.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace imagelib;

namespace {

struct TiffCloser {
    // For files opened for writing, closing is what finishes the file, so Write's file is complete
    // once its handle leaves scope.
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// How a test file is laid out.
struct Layout {
    const char* name;
    int width;
    int height;
    // Strip layouts leave tileWidth and tileLength at 0, and tile layouts set this to 0.
    int rowsPerStrip; // 0 for tiles
    int tileWidth;
    int tileLength;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t planes = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Red-green-blue bytes, row after row, top row first as the picture is seen.
std::vector<std::uint8_t> Pixels(int width, int height) {
    // A fixed seed, so every run writes the same bytes and each layout gets the same opening run
    // of values.
    std::mt19937 random(20261213);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::uint8_t& byte : rgb) {
        byte = static_cast<std::uint8_t>(random());
    }
    return rgb;
}

// The samples of one stored row: rows and columns are stored in the orientation's order, and
// one plane at a time for separate planes.
std::vector<std::uint8_t> StoredRow(const Layout& layout, const std::vector<std::uint8_t>& rgb,
                                    int row, int sample) {
    const std::uint16_t o = layout.orientation;
    const bool bottomFirst = o == ORIENTATION_BOTLEFT || o == ORIENTATION_BOTRIGHT;
    const bool rightFirst = o == ORIENTATION_TOPRIGHT || o == ORIENTATION_BOTRIGHT;
    // Stored row 0 of a bottom-first file is the picture's last row: height 29 maps row 0 to y 28.
    const int y = bottomFirst ? layout.height - 1 - row : row;
    const auto* from = rgb.data() + static_cast<std::size_t>(y) * layout.width * 3;
    std::vector<std::uint8_t> stored;
    for (int i = 0; i < layout.width; ++i) {
        // Right-first storage reverses the columns within each row.
        const int x = rightFirst ? layout.width - 1 - i : i;
        for (int c = 0; c < 3; ++c) {
            // For separate planes only component `sample` is kept, so a stored row has width bytes
            // instead of width * 3.
            if (layout.planes == PLANARCONFIG_CONTIG || c == sample) {
                stored.push_back(from[3 * x + c]);
            }
        }
    }
    return stored;
}

void Write(const std::filesystem::path& path, const Layout& layout,
           const std::vector<std::uint8_t>& rgb) {
    const TiffFile tiff(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(tiff);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, layout.planes);
    TIFFSetField(t, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    // The predictor tag is written only when a layout asks for one.
    if (layout.predictor != PREDICTOR_NONE) {
        TIFFSetField(t, TIFFTAG_PREDICTOR, layout.predictor);
    }
    // Number of passes over the rows: one for interleaved samples, three for separate planes, each
    // plane holding every row.
    const int samples = layout.planes == PLANARCONFIG_CONTIG ? 1 : 3;
    if (layout.rowsPerStrip > 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        for (int sample = 0; sample < samples; ++sample) {
            for (int row = 0; row < layout.height; ++row) {
                std::vector<std::uint8_t> line = StoredRow(layout, rgb, row, sample);
                // Rows are written in order within each plane, and TIFFWriteScanline returns 1 on
                // success.
                ASSERT_EQ(TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(row),
                                            static_cast<std::uint16_t>(sample)),
                          1);
            }
        }
        return;
    }
    TIFFSetField(t, TIFFTAG_TILEWIDTH, layout.tileWidth);
    TIFFSetField(t, TIFFTAG_TILELENGTH, layout.tileLength);
    // Bytes per pixel inside one tile's plane.
    const int bytes = layout.planes == PLANARCONFIG_CONTIG ? 3 : 1;
    // TIFFTileSize gives the size of a full tile; edge tiles are padded to that size too.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
    for (int sample = 0; sample < samples; ++sample) {
        for (int top = 0; top < layout.height; top += layout.tileLength) {
            for (int left = 0; left < layout.width; left += layout.tileWidth) {
                // Padding beyond the picture is written as a colour no pixel is compared to.
                std::fill(tile.begin(), tile.end(), std::uint8_t{0xA5});
                for (int y = top; y < std::min(top + layout.tileLength, layout.height); ++y) {
                    const std::vector<std::uint8_t> line = StoredRow(layout, rgb, y, sample);
                    // Clips edge tiles: width 37, tiles 16 wide, left 32 gives min(16, 5) = 5
                    // pixels, which is 15 bytes when interleaved.
                    const int count = std::min(layout.tileWidth, layout.width - left) * bytes;
                    // The destination row inside the tile always advances by a full tile width,
                    // even in an edge tile.
                    std::copy_n(line.begin() + left * bytes, count,
                                tile.begin() + (y - top) * layout.tileWidth * bytes);
                }
                // TIFFWriteTile returns -1 on error and a byte count otherwise.
                ASSERT_GE(TIFFWriteTile(t, tile.data(), static_cast<std::uint32_t>(left),
                                        static_cast<std::uint32_t>(top), 0,
                                        static_cast<std::uint16_t>(sample)),
                          0);
            }
        }
    }
}

// libtiff's own decode of the whole file, as red-green-blue rows, top row first.
std::vector<std::uint8_t> PeerDecode(const std::filesystem::path& path) {
    const TiffFile tiff(TIFFOpen(path.c_str(), "r"));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // Asking for top-left orientation gives the top row first whatever order the file stores, and
    // the final 1 stops at the first error. On failure the empty result cannot equal the written
    // pixels.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                   1)) {
        return {};
    }
    std::vector<std::uint8_t> rgb;
    for (const std::uint32_t pixel : raster) {
        // Each raster pixel packs the four channels into one word, and TIFFGetR, TIFFGetG and
        // TIFFGetB extract them.
        rgb.push_back(static_cast<std::uint8_t>(TIFFGetR(pixel)));
        rgb.push_back(static_cast<std::uint8_t>(TIFFGetG(pixel)));
        rgb.push_back(static_cast<std::uint8_t>(TIFFGetB(pixel)));
    }
    return rgb;
}

struct Rect {
    int left;
    int top;
    int width;
    int height;
};

// The rectangles asked of every layout: whole, corners, single rows and columns, and bands
// that start inside, on and across strip or tile borders.
std::vector<Rect> RectanglesOf(const Layout& layout) {
    const int w = layout.width;
    const int h = layout.height;
    // The height of a strip or of a tile, whichever the layout uses, so the bands below line up
    // with row borders.
    const int step = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : layout.tileLength;
    std::vector<Rect> rects = {
        {0, 0, w, h},
        {0, 0, 1, 1},
        {w - 1, h - 1, 1, 1},
        {0, h - 1, w, 1},
        {w / 2, 0, 1, h},
        {3, std::min(step - 1, h - 2), w - 5,
         std::min(2 * step + 1, h - std::min(step - 1, h - 2))},
        {0, std::min(step, h - 1), w, h - std::min(step, h - 1)},
        {0, 1, w, std::min(step + 2, h - 1)},
    };
    // Only when there is more than one tile across: a 2-pixel column straddling the first vertical
    // tile border, and a row starting at the second tile row and second tile column.
    if (layout.tileWidth > 0 && w > layout.tileWidth) {
        rects.push_back({layout.tileWidth - 1, 0, 2, h});
        rects.push_back({layout.tileWidth, layout.tileLength, w - layout.tileWidth, 1});
    }
    return rects;
}

std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& rgb, int pictureWidth,
                               const Rect& r) {
    std::vector<std::uint8_t> out;
    for (int y = r.top; y < r.top + r.height; ++y) {
        // Same arithmetic as CropRgb, without bounds checks, so r must lie inside the picture.
        const auto* row = rgb.data() + (static_cast<std::size_t>(y) * pictureWidth + r.left) * 3;
        out.insert(out.end(), row, row + static_cast<std::size_t>(r.width) * 3);
    }
    return out;
}

// The handle's pixels as red-green-blue rows; false when a row's padding is not zero.
std::vector<std::uint8_t> HandleRgb(const BitmapHandle& handle, bool& paddingZero) {
    std::vector<std::uint8_t> rgb;
    paddingZero = true;
    const gdi::Bitmap& bitmap = handle.pixels;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // The handle keeps each pixel's bytes in blue, green, red order, reversed here to
            // match the written pixels.
            rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        }
        // Any byte between the pixels' end and the stride counts as padding and must be 0.
        for (int i = bitmap.Width() * 3; i < bitmap.Stride(); ++i) {
            paddingZero = paddingZero && row[i] == 0;
        }
    }
    return rgb;
}

// Positional initialisers: name, width, height, rows per strip, tile width, tile length, then
// compression, predictor, planes and orientation where a layout differs from the defaults.
const Layout kLayouts[] = {
    {"one row a strip", 37, 29, 1, 0, 0},
    {"7 rows a strip, LZW", 37, 29, 7, 0, 0, COMPRESSION_LZW},
    {"7 rows a strip, rows without padding", 20, 29, 7, 0, 0},
    {"16 rows a strip, deflate with predictor", 20, 29, 16, 0, 0, COMPRESSION_ADOBE_DEFLATE,
     PREDICTOR_HORIZONTAL},
    {"one strip", 20, 29, 29, 0, 0},
    {"one strip, PackBits", 37, 29, 1000, 0, 0, COMPRESSION_PACKBITS},
    {"16 x 16 tiles with edge tiles", 37, 29, 0, 16, 16},
    {"16 x 32 tiles, LZW", 40, 33, 0, 16, 32, COMPRESSION_LZW},
    {"one tile larger than the picture", 7, 5, 0, 16, 16},
    {"separate planes", 37, 29, 5, 0, 0, COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_SEPARATE},
    {"separate planes in tiles", 37, 29, 0, 16, 16, COMPRESSION_LZW, PREDICTOR_NONE,
     PLANARCONFIG_SEPARATE},
    {"stored bottom row first", 20, 29, 4, 0, 0, COMPRESSION_NONE, PREDICTOR_NONE,
     PLANARCONFIG_CONTIG, ORIENTATION_BOTLEFT},
    {"stored right to left", 37, 29, 4, 0, 0, COMPRESSION_LZW, PREDICTOR_NONE, PLANARCONFIG_CONTIG,
     ORIENTATION_TOPRIGHT},
    {"stored bottom up, right to left, in tiles", 37, 29, 0, 16, 16, COMPRESSION_NONE,
     PREDICTOR_NONE, PLANARCONFIG_CONTIG, ORIENTATION_BOTRIGHT},
    {"bottom up in separate planes", 37, 29, 5, 0, 0, COMPRESSION_NONE, PREDICTOR_NONE,
     PLANARCONFIG_SEPARATE, ORIENTATION_BOTLEFT},
};

class TiffRect : public ::testing::Test {
protected:
    // Called before each test, ahead of any libtiff call.
    void SetUp() override { detail::SilenceLibtiff(); }
    // Each test writes its files under this directory.
    plix::test::TempDir dir_;
};

TEST_F(TiffRect, EveryLayoutReadsThePixelsWritten) {
    int index = 0;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // A distinct file for each layout, so one layout's file never hides another's.
        const std::filesystem::path path = dir_ / ("layout" + std::to_string(index++) + ".tif");
        const std::vector<std::uint8_t> rgb = Pixels(layout.width, layout.height);
        Write(path, layout, rgb);
        // The peer agrees with what was written, so the file is what the row says it is.
        ASSERT_EQ(PeerDecode(path), rgb);
        for (const Rect& r : RectanglesOf(layout)) {
            SCOPED_TRACE(testing::Message() << "rectangle " << r.left << "," << r.top << " "
                                            << r.width << " x " << r.height);
            BitmapHandle handle;
            // The loader reads only the asked rectangle and must return exactly r.width by
            // r.height pixels at 24 bits.
            ASSERT_EQ(detail::LoadTiffRect(path, handle, r.left, r.top, r.width, r.height),
                      kSuccess);
            ASSERT_EQ(handle.pixels.Width(), r.width);
            ASSERT_EQ(handle.pixels.Height(), r.height);
            ASSERT_EQ(handle.bitsPerPixel, 24);
            // HandleRgb sets this to true first, so this starting value is never what the check
            // sees.
            bool paddingZero = false;
            EXPECT_TRUE(HandleRgb(handle, paddingZero) == Crop(rgb, layout.width, r));
            EXPECT_TRUE(paddingZero);
        }
    }
}

// Files whose pixels this reader leaves to the general decoder answer kErrorFormat.
TEST_F(TiffRect, OtherPixelKindsAreLeftToTheGeneralDecoder) {
    struct Kind {
        const char* name;
        std::uint16_t photometric;
        std::uint16_t bits;
        std::uint16_t samples;
    };
    const Kind kinds[] = {
        {"8-bit palette", PHOTOMETRIC_PALETTE, 8, 1},
        {"8-bit grey", PHOTOMETRIC_MINISBLACK, 8, 1},
        {"32-bit with alpha", PHOTOMETRIC_RGB, 8, 4},
        {"48-bit", PHOTOMETRIC_RGB, 16, 3},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::filesystem::path path = dir_ / "kind.tif";
        {
            const TiffFile tiff(TIFFOpen(path.c_str(), "w"));
            TIFF* t = tiff.get();
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, kind.bits);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, kind.photometric);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            // A fourth sample is declared as associated alpha.
            if (kind.samples == 4) {
                const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
            }
            if (kind.photometric == PHOTOMETRIC_PALETTE) {
                // A palette picture needs a colour map to be written: 256 entries of 0 for each of
                // the three channels.
                std::vector<std::uint16_t> map(256, 0);
                TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
            }
            // The row content is never compared, only the loader's answer.
            std::vector<std::uint8_t> row(static_cast<std::size_t>(4 * kind.samples * kind.bits));
            for (std::uint32_t y = 0; y < 2; ++y) {
                ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
            }
        }
        BitmapHandle handle;
        // Each kind must be refused with kErrorFormat instead of being loaded.
        EXPECT_EQ(detail::LoadTiffRect(path, handle, 0, 0, 4, 2), kErrorFormat);
    }
}

// Writes a TIFF by hand: 8 x 8 pixels in two strips of 4 rows, the second strip claimed at
// an offset past the end of the file.
void WriteCutShort(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    constexpr std::uint32_t kEntries = 9;
    constexpr std::uint32_t kIfd = 8;
    // The header is 8 bytes and the directory follows at offset 8: a 2-byte count, 9 entries of 12
    // bytes and a 4-byte next offset give 8 + 2 + 108 + 4 = 122. Three 2-byte bit counts follow,
    // then two 4-byte offsets and two 4-byte counts, so the data starts at 144.
    constexpr std::uint32_t kBits = kIfd + 2 + kEntries * 12 + 4;
    constexpr std::uint32_t kOffsets = kBits + 6;
    constexpr std::uint32_t kCounts = kOffsets + 8;
    constexpr std::uint32_t kData = kCounts + 8;
    // One strip is 4 rows of 8 pixels at 3 bytes each, 96 bytes, so the file ends at 240, which is
    // where the second strip is claimed to start.
    constexpr std::uint32_t kStripBytes = 4 * 8 * 3;
    bytes.insert(bytes.end(), {'I', 'I'});
    put(42, 2);
    put(kIfd, 4);
    put(kEntries, 2);
    const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count,
                           std::uint32_t value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    };
    // Entries are in rising tag order, type 3 is 16-bit and type 4 is 32-bit; single values sit
    // inline in the low bytes of the value field, little-endian.
    entry(256, 3, 1, 8);        // width
    entry(257, 3, 1, 8);        // height
    entry(258, 3, 3, kBits);    // bits per sample
    entry(259, 3, 1, 1);        // no compression
    entry(262, 3, 1, 2);        // RGB
    entry(273, 4, 2, kOffsets); // strip offsets
    entry(277, 3, 1, 3);        // samples per pixel
    entry(278, 3, 1, 4);        // rows per strip
    entry(279, 4, 2, kCounts);  // strip byte counts
    put(0, 4);                  // no further directory
    put(8, 2);
    put(8, 2);
    put(8, 2);
    put(kData, 4);
    put(kData + kStripBytes, 4); // past the end: only the first strip is stored
    put(kStripBytes, 4);
    put(kStripBytes, 4);
    bytes.resize(bytes.size() + kStripBytes, 0x40);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST_F(TiffRect, StripsMissingFromTheFileFailRatherThanLoadGarbage) {
    const std::filesystem::path path = dir_ / "cut.tif";
    WriteCutShort(path);
    BitmapHandle handle;
    // The first 4 rows lie entirely in the stored strip. Every byte is 0x40, so the blue-green-red
    // reversal cannot change the comparison.
    ASSERT_EQ(detail::LoadTiffRect(path, handle, 0, 0, 8, 4), kSuccess);
    bool paddingZero = false;
    EXPECT_EQ(HandleRgb(handle, paddingZero), std::vector<std::uint8_t>(8 * 4 * 3, 0x40));
    // All 8 rows need the second strip, which the file does not hold.
    EXPECT_NE(detail::LoadTiffRect(path, handle, 0, 0, 8, 8), kSuccess);
    // Rows 3 and 4 straddle both strips, so even a small rectangle needs the missing one.
    EXPECT_NE(detail::LoadTiffRect(path, handle, 2, 3, 2, 2), kSuccess);
}

} // namespace

#endif
