/*
 * Checks the file readers against ImageMagick. Once per build tree, a seeded plasma picture of 61
 * × 47 is converted into every entry of kFiles. Each test then compares what QueryFileInfo,
 * LoadFile, LoadFileRect and LoadFileWithAlpha return with the RGB bytes that MagickRgb decodes
 * from the same file. SetUpTestSuite has to run first, because every test reads from dir_ and the
 * damaged-file tests write into scratch_. Those tests corrupt copies of the fixtures at known BMP
 * and PNG header offsets, and each of their loads must refuse without leaving a bitmap allocated.
 */
#include "MagickFiles.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/TiffRect_p.h"

#include "tests/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using namespace imagelib;

namespace {

// Neither size is a multiple of four. A 24-bit row of 61 pixels is 183 bytes, so BMP rows carry
// padding. The 47 rows leave a last strip of 3 rows (47 = 11 × 4 + 3), and the 16 × 16 tiled TIFF
// gets partial edge tiles of 13 × 15 pixels.
constexpr int kWidth = 61;
constexpr int kHeight = 47;

struct FileCase {
    const char* name;
    std::vector<std::string> options; // between the base picture and the output name
    // The ImageMagick output name. An optional prefix before the colon picks the coder, as in
    // BMP3:one.bmp, and OutputPath drops it when the file is opened.
    const char* output;
    // The depth a whole load reports. For the GIF this is 24, since its entry expects true colour.
    int bitsPerPixel;
    int format;
    RectReads rectangles; // what the file's reader reports it does with rectangles
};

const FileCase kFiles[] = {
    {"bmp 1 bit",
     {"-monochrome", "-compress", "none"},
     "BMP3:one.bmp",
     1,
     kFormatBmp,
     RectReads::Direct},
    {"bmp 4 bit",
     {"-colors", "12", "-type", "Palette", "-compress", "none"},
     "BMP3:four.bmp",
     4,
     kFormatBmp,
     RectReads::Direct},
    {"bmp 8 bit with white",
     {"-colors", "200", "-fill", "white", "-draw", "rectangle 2,2 12,9", "-type", "Palette",
      "-compress", "none"},
     "BMP3:eight.bmp",
     8,
     kFormatBmp,
     RectReads::Direct},
    {"bmp 24 bit",
     {"-type", "TrueColor", "-compress", "none"},
     "BMP3:truecolour.bmp",
     24,
     kFormatBmp,
     RectReads::Direct},
    {"bmp 8 bit run-length",
     {"-colors", "200", "-type", "Palette", "-compress", "RLE"},
     "BMP3:rle.bmp",
     8,
     kFormatBmpCompressed,
     RectReads::Decoded},
    {"png 24 bit", {}, "PNG24:truecolour.png", 24, kFormatWholeOnly, RectReads::WholeOnly},
    {"png 8 bit",
     {"-colors", "100"},
     "PNG8:palette.png",
     8,
     kFormatWholeOnly,
     RectReads::WholeOnly},
    {"jpeg", {"-quality", "90"}, "picture.jpg", 24, kFormatWholeOnly, RectReads::WholeOnly},
    {"gif (decoded to true colour)",
     {"-colors", "64"},
     "picture.gif",
     24,
     kFormatWholeOnly,
     RectReads::WholeOnly},
    {"tiff",
     {"-depth", "8", "-compress", "lzw"},
     "picture.tiff",
     24,
     kFormatTiff,
     RectReads::Decoded},
    {"tiff in strips of 4 rows",
     {"-depth", "8", "-compress", "zip", "-define", "tiff:rows-per-strip=4"},
     "strips.tiff",
     24,
     kFormatTiff,
     RectReads::Decoded},
    {"tiff in 16 x 16 tiles",
     {"-depth", "8", "-define", "tiff:tile-geometry=16x16"},
     "tiles.tiff",
     24,
     kFormatTiff,
     RectReads::Decoded},
};

// Keeps the text after the first colon, or the whole name when there is none. For example,
// "BMP3:one.bmp" gives dir/one.bmp, while "picture.jpg" and "eight.bmp" pass through unchanged.
std::string OutputPath(const std::filesystem::path& dir, const std::string& output) {
    const auto colon = output.find(':');
    return (dir / (colon == std::string::npos ? output : output.substr(colon + 1))).string();
}

} // namespace

class ImageFiles : public ::testing::Test {
protected:
    // The files and their reference decodes are made once per build tree (kept beside the
    // test program), in a private folder that is then renamed into place, so that test
    // processes running side by side never see half-written files.
    static void SetUpTestSuite() {
        // The scratch folder is made first because both the building folder and, when the
        // executable's path cannot be read, the fixture folder itself live inside it.
        scratch_ = std::make_unique<plix::test::TempDir>();
        std::error_code error;
        // On Linux, /proc/self/exe names the running program. If reading it fails, error is set
        // and the fixtures go into this process's own scratch folder instead of a shared one.
        const auto binary = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        dir_ = !error ? binary / "test-fixtures" / "imagelib-files-2" : scratch_->path() / "files";
        // The marker is only written after every file has been produced and decoded, so its
        // presence means a full set already exists.
        if (std::filesystem::exists(dir_ / "complete")) {
            return;
        }
        const auto building = scratch_->path() / "building";
        std::filesystem::create_directories(building);
        const std::string base = (building / "base.png").string();
        ASSERT_TRUE(
            plix::test::Magick({"-size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                "-seed", "7", "plasma:fractal", base}))
            << "ImageMagick's convert is needed";
        for (const FileCase& file : kFiles) {
            std::vector<std::string> arguments{base};
            arguments.insert(arguments.end(), file.options.begin(), file.options.end());
            const std::string output = file.output;
            const auto colon = output.find(':');
            // For ImageMagick the coder prefix must stay in front of the full path, so
            // "BMP3:one.bmp" becomes "BMP3:" followed by building/one.bmp.
            arguments.push_back(colon == std::string::npos
                                    ? OutputPath(building, output)
                                    : output.substr(0, colon + 1) + OutputPath(building, output));
            ASSERT_TRUE(plix::test::Magick(arguments)) << file.name;
            // Decoding each new file back at once catches a file that convert wrote but cannot
            // read, before any test uses it as a reference.
            ASSERT_FALSE(plix::test::MagickRgb(OutputPath(building, output)).empty());
        }
        // The marker goes in before the rename, so a folder that appears at dir_ always holds it
        // already.
        std::ofstream(building / "complete") << "ok";
        std::filesystem::create_directories(dir_.parent_path());
        // A directory rename fails when another process's non-empty folder already sits at dir_,
        // so its error is ignored. The assertion below only requires that some complete set ended
        // up there.
        std::filesystem::rename(building, dir_, error); // another process may have won
        ASSERT_TRUE(std::filesystem::exists(dir_ / "complete"));
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static std::filesystem::path dir_;                    // the files, read only
    static std::unique_ptr<plix::test::TempDir> scratch_; // this process's own files
};
std::filesystem::path ImageFiles::dir_;
std::unique_ptr<plix::test::TempDir> ImageFiles::scratch_;

// Header queries alone must give the base picture's 61 × 47 size, plus each entry's depth, format
// and rectangle handling.
TEST_F(ImageFiles, InformationGivesSizeDepthAndFormat) {
    for (const FileCase& file : kFiles) {
        SCOPED_TRACE(file.name);
        FileInfo info;
        ASSERT_EQ(QueryFileInfo(OutputPath(dir_, file.output), info), kSuccess);
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        EXPECT_EQ(info.bitsPerPixel, file.bitsPerPixel);
        EXPECT_EQ(info.format, file.format);
        EXPECT_EQ(info.rectangles, file.rectangles);
    }
}

TEST_F(ImageFiles, WholeLoadsMatchImageMagicksDecode) {
    for (const FileCase& file : kFiles) {
        SCOPED_TRACE(file.name);
        const std::string path = OutputPath(dir_, file.output);
        BitmapHandle handle;
        ASSERT_EQ(LoadFile(path, handle), kSuccess);
        EXPECT_TRUE(handle.allocated);
        EXPECT_EQ(handle.width, kWidth);
        EXPECT_EQ(handle.height, kHeight);
        EXPECT_EQ(handle.bitsPerPixel, file.bitsPerPixel);
        const auto reference = plix::test::MagickRgb(path);
        // The decode must hold three bytes per pixel, 61 × 47 × 3 = 8601, before the byte-for-byte
        // comparison means anything.
        ASSERT_EQ(reference.size(), std::size_t{kWidth * kHeight * 3});
        EXPECT_TRUE(plix::test::HandleRgb(handle) == reference);
    }
}

// The areas are the whole picture, an inner block, the single pixel at 60,46, a strip against the
// right edge, the last seven rows and a one-pixel column. Each load must equal the same crop of
// the full decode, whatever RectReads the file reports.
TEST_F(ImageFiles, RectangleLoadsMatchTheSameAreaOfTheDecode) {
    struct Area {
        int left, top, width, height;
    } const areas[] = {
        {0, 0, kWidth, kHeight},     {3, 5, 17, 9},  {kWidth - 1, kHeight - 1, 1, 1},
        {7, 0, kWidth - 7, kHeight}, {1, 40, 60, 7}, {5, 2, 1, 30},
    };
    for (const FileCase& file : kFiles) {
        const std::string path = OutputPath(dir_, file.output);
        const auto reference = plix::test::MagickRgb(path);
        for (const Area& area : areas) {
            SCOPED_TRACE(std::string(file.name) + " at " + std::to_string(area.left) + "," +
                         std::to_string(area.top) + " " + std::to_string(area.width) + "x" +
                         std::to_string(area.height));
            BitmapHandle handle;
            ASSERT_EQ(LoadFileRect(path, handle, area.left, area.top, area.width, area.height),
                      kSuccess);
            EXPECT_EQ(handle.width, area.width);
            EXPECT_EQ(handle.height, area.height);
            EXPECT_TRUE(plix::test::HandleRgb(handle) ==
                        plix::test::CropRgb(reference, kWidth, area.left, area.top, area.width,
                                            area.height));
        }
    }
}

// Each area breaks one rule: a negative left or top, a right edge at 62 or a bottom edge at 48, a
// zero width or height, or a left at the largest int, where left plus width no longer fits an int.
// Any result below 1 counts as a refusal.
TEST_F(ImageFiles, RectanglesOutsideThePictureAreRefused) {
    struct Area {
        int left, top, width, height;
    } const areas[] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {60, 0, 2, 1},        {0, 46, 1, 2},
                       {0, 0, 0, 5},  {0, 0, 5, 0},  {2147483647, 0, 1, 1}};
    // The three files report Direct, Decoded and WholeOnly rectangle handling in kFiles, so each
    // kind of reader is checked.
    for (const char* output : {"BMP3:eight.bmp", "picture.tiff", "PNG24:truecolour.png"}) {
        for (const Area& area : areas) {
            SCOPED_TRACE(std::string(output) + " " + std::to_string(area.left));
            BitmapHandle handle;
            EXPECT_LT(LoadFileRect(OutputPath(dir_, output), handle, area.left, area.top,
                                   area.width, area.height),
                      1);
            EXPECT_FALSE(handle.allocated);
        }
    }
}

TEST_F(ImageFiles, PaletteOfAnEightBitBmpIsKeptWithItsWhite) {
    BitmapHandle handle;
    ASSERT_EQ(LoadFile(OutputPath(dir_, "eight.bmp"), handle), kSuccess);
    const auto palette = handle.pixels.Palette();
    EXPECT_NE(std::find(palette.begin(), palette.end(), gdi::RGBQuad{255, 255, 255, 0}),
              palette.end());
    // The white rectangle drawn into the file reads back as a white entry.
    const int index = handle.pixels.Row(4)[5];
    EXPECT_EQ(palette[static_cast<std::size_t>(index)], (gdi::RGBQuad{255, 255, 255, 0}));
}

// ----- damaged and hostile files --------------------------------------------------------------

namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
}

// Writes the value little-endian, as BMP header fields are stored: 100000 (0x000186A0) becomes A0
// 86 01 00. No bounds are checked, so at + 4 must not exceed the size.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Writes the most significant byte first, as PNG numbers are stored: 100000 becomes 00 01 86 A0.
void Put32BigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

} // namespace

// Each case is written to one scratch file. LoadFile and LoadFileRect must both return below 1 and
// leave their handle unallocated.
TEST_F(ImageFiles, DamagedAndHostileFilesFailCleanly) {
    const auto bmp8 = ReadAll(OutputPath(dir_, "eight.bmp"));
    const auto bmp24 = ReadAll(OutputPath(dir_, "truecolour.bmp"));
    const auto png = ReadAll(OutputPath(dir_, "truecolour.png"));
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"garbage", std::vector<std::uint8_t>(3000, 0x5C)});
    cases.push_back({"bmp cut in half", {bmp24.begin(), bmp24.begin() + bmp24.size() / 2}});
    // These 30 bytes hold the 14-byte file header and the information header up to its bit count
    // at offset 28, but stop before the compression field at 30.
    cases.push_back({"bmp header only", {bmp24.begin(), bmp24.begin() + 30}});
    {
        auto huge = bmp24; // claims 100000 x 100000 pixels in a few kilobytes
        // Offsets 18 and 22 are the BMP width and height. At 24 bits the claimed pixels would need
        // 30,000,000,000 bytes.
        Put32(huge, 18, 100000);
        Put32(huge, 22, 100000);
        cases.push_back({"bmp lying size", huge});
    }
    {
        auto overflow = bmp24; // a row size times height that overflows 32 and 64-bit sums
        // In the signed height field, 0x80000000 is the most negative 32-bit value, and its
        // negation does not fit in 32 bits.
        Put32(overflow, 18, 0x7FFFFFFF);
        Put32(overflow, 22, 0x80000000);
        cases.push_back({"bmp overflowing size", overflow});
    }
    {
        auto offset = bmp24;
        // Offset 10 says where the pixel data starts. This value lies far past the end of the
        // file.
        Put32(offset, 10, 0xFFFFFFF0);
        cases.push_back({"bmp pixel offset past the end", offset});
    }
    {
        auto depth = bmp24;
        // Offset 28 is the low byte of the bit count, and 7 is none of the BMP depths 1, 4, 8, 16,
        // 24 or 32.
        depth[28] = 7;
        cases.push_back({"bmp depth 7", depth});
    }
    {
        auto header = bmp8;
        // Offset 14 is the information header's own size, here nearly 4 GB.
        Put32(header, 14, 0xFFFFFF00);
        cases.push_back({"bmp header size absurd", header});
    }
    cases.push_back({"png cut short", {png.begin(), png.begin() + png.size() / 2}});
    {
        auto huge = png; // IHDR claims 100000 x 100000 with a correct checksum
        // After the 8-byte signature come IHDR's length and type, so the width and height sit at
        // 16 and 20.
        Put32BigEndian(huge, 16, 100000);
        Put32BigEndian(huge, 20, 100000);
        // The CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and is stored at
        // 29. Recomputing it keeps the checksum valid, so only the claimed size is wrong.
        Put32BigEndian(huge, 29, static_cast<std::uint32_t>(crc32(0, huge.data() + 12, 17)));
        cases.push_back({"png too large to decode", huge});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares one path. WriteAll truncates it, so no bytes of an earlier case
        // remain.
        const std::string path = (*scratch_ / "hostile.bin").string();
        WriteAll(path, c.bytes);
        FileInfo info;
        QueryFileInfo(path, info); // may describe the header; the loads must still refuse
        BitmapHandle whole;
        EXPECT_LT(LoadFile(path, whole), 1);
        EXPECT_FALSE(whole.allocated);
        BitmapHandle part;
        EXPECT_LT(LoadFileRect(path, part, 0, 0, 10, 10), 1);
        EXPECT_FALSE(part.allocated);
    }
}

// A missing path must give kErrorFile from all three calls. A folder only has to be refused, with
// any code below 1.
TEST_F(ImageFiles, MissingFilesAndFoldersAreFileErrors) {
    FileInfo info;
    BitmapHandle handle;
    const std::string missing = (*scratch_ / "missing.bmp").string();
    EXPECT_EQ(QueryFileInfo(missing, info), kErrorFile);
    EXPECT_EQ(LoadFile(missing, handle), kErrorFile);
    EXPECT_EQ(LoadFileRect(missing, handle, 0, 0, 1, 1), kErrorFile);
    EXPECT_LT(QueryFileInfo(scratch_->path().string(), info), 1);
    EXPECT_LT(LoadFile(scratch_->path().string(), handle), 1);
}

TEST_F(ImageFiles, PaletteCountBeyondTheDepthIsClamped) {
    auto bmp = ReadAll(OutputPath(dir_, "eight.bmp"));
    // Offset 46 is the count of palette colours used. 0xFFFFFFFF far exceeds the 256 that 8 bits
    // can index, yet the load must succeed with the colours of the unchanged file.
    Put32(bmp, 46, 0xFFFFFFFF);
    const std::string path = (*scratch_ / "clamped.bmp").string();
    WriteAll(path, bmp);
    BitmapHandle handle;
    ASSERT_EQ(LoadFile(path, handle), kSuccess);
    EXPECT_TRUE(plix::test::HandleRgb(handle) ==
                plix::test::MagickRgb(OutputPath(dir_, "eight.bmp")));
}

TEST_F(ImageFiles, TrueColourTiffRectanglesAreReadStripByStrip) {
    BitmapHandle handle;
    // The area at 5,9 of 20 × 6 covers rows 9..14, which crosses from the strip of rows 8..11 into
    // the strip of 12..15. A format error here is taken as a build without TIFF support.
    const int strips = detail::LoadTiffRect(OutputPath(dir_, "strips.tiff"), handle, 5, 9, 20, 6);
    if (strips == kErrorFormat) {
        GTEST_SKIP() << "built without libtiff";
    }
    EXPECT_EQ(strips, kSuccess);
    // Columns 15..17 and rows 17..36 cross the tile edges at 16 and 32, touching four tiles.
    EXPECT_EQ(detail::LoadTiffRect(OutputPath(dir_, "tiles.tiff"), handle, 15, 17, 3, 20),
              kSuccess);
    EXPECT_EQ(detail::LoadTiffRect(OutputPath(dir_, "PNG24:truecolour.png"), handle, 0, 0, 5, 5),
              kErrorFormat);
    // Here 50 + 12 = 62 runs past the 61-pixel width.
    EXPECT_EQ(detail::LoadTiffRect(OutputPath(dir_, "tiles.tiff"), handle, 50, 0, 12, 5),
              kErrorArgument);
}

// Loads with alpha: every file at 32 bits with the colours of its plain load; the alpha of a
// PNG kept byte for byte, the unused fourth byte of a 32-bit BMP read as opaque.
TEST_F(ImageFiles, AlphaLoadsGiveThirtyTwoBitsWithTheFilesAlpha) {
    const auto alphaOf = [](const BitmapHandle& handle) {
        std::vector<std::uint8_t> alpha;
        for (int y = 0; y < handle.height; ++y) {
            for (int x = 0; x < handle.width; ++x) {
                alpha.push_back(handle.pixels.Row(y)[4 * x + 3]);
            }
        }
        return alpha;
    };
    // This is 61 × 47 = 2867 alpha bytes of 255, since each fixture must load fully opaque.
    const std::vector<std::uint8_t> opaque(std::size_t{kWidth * kHeight}, 255);
    for (const FileCase& file : kFiles) {
        SCOPED_TRACE(file.name);
        const std::string path = OutputPath(dir_, file.output);
        BitmapHandle handle;
        ASSERT_EQ(LoadFileWithAlpha(path, handle), kSuccess);
        ASSERT_EQ(handle.bitsPerPixel, 32);
        EXPECT_TRUE(plix::test::HandleRgb(handle) == plix::test::MagickRgb(path));
        EXPECT_TRUE(alphaOf(handle) == opaque);
    }

    // 3 x 2 pixels whose alpha straddles every edge a caller may test (127 and 128 among them).
    const std::uint8_t alphas[] = {0, 1, 127, 128, 254, 255};
    // qRgba takes red, green, blue and alpha, while the loaded pixel holds blue, green, red and
    // alpha, hence the swapped checks below. Pixel 5, for example, is red 50, green 195, blue 35
    // and alpha 255.
    QImage translucent(3, 2, QImage::Format_ARGB32);
    for (int i = 0; i < 6; ++i) {
        translucent.setPixel(i % 3, i / 3, qRgba(10 * i, 200 - i, 7 * i, alphas[i]));
    }
    const std::string png = (*scratch_ / "translucent.png").string();
    ASSERT_TRUE(translucent.save(QString::fromStdString(png)));
    BitmapHandle handle;
    ASSERT_EQ(LoadFileWithAlpha(png, handle), kSuccess);
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* pixel = handle.pixels.Row(i / 3) + 4 * (i % 3);
        EXPECT_EQ(pixel[0], 7 * i);
        EXPECT_EQ(pixel[1], 200 - i);
        EXPECT_EQ(pixel[2], 10 * i);
        EXPECT_EQ(pixel[3], alphas[i]);
    }

    // An uncompressed 32-bit BMP of 2 x 1 pixels, its fourth bytes 0 and 9.
    const std::vector<std::uint8_t> bmp = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header: size 62, pixels at 54
        40,  0,   0,  0,                                      // information header of 40 bytes
        2,   0,   0,  0, 1, 0, 0, 0,                          // 2 x 1, bottom-up
        1,   0,   32, 0,                                      // one plane, 32 bits
        0,   0,   0,  0, 8, 0, 0, 0,                          // no compression, 8 bytes of pixels
        0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, // no resolution, no palette
        1,   2,   3,  0, 4, 5, 6, 9,                          // blue, green, red, unused
    };
    const std::string path = (*scratch_ / "unused.bmp").string();
    WriteAll(path, bmp);
    ASSERT_EQ(LoadFileWithAlpha(path, handle), kSuccess);
    ASSERT_EQ(handle.bitsPerPixel, 32);
    const std::uint8_t* row = handle.pixels.Row(0);
    EXPECT_EQ(std::vector<std::uint8_t>(row, row + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    // A 1-bit BMP of 16416 x 16416 pixels holds 33 MB, but would take more than
    // kMaxDecodeBytes at 32 bits: refused, as a decode of that size is. (The file is sparse.)
    std::vector<std::uint8_t> mono = {
        'B',  'M',  0, 0, 0,    0,    0,   0, 0, 0, 62, 0, 0, 0, // file header: pixels at 62
        40,   0,    0, 0,                                        // information header of 40 bytes
        0x20, 0x40, 0, 0, 0x20, 0x40, 0,   0,                    // 16416 x 16416, bottom-up
        1,    0,    1, 0,                                        // one plane, 1 bit
        0,    0,    0, 0, 0,    0,    0,   0,                    // no compression
        0,    0,    0, 0, 0,    0,    0,   0, 2, 0, 0,  0, 0, 0, 0, 0, // no resolution, 2 colours
        0,    0,    0, 0, 255,  255,  255, 0,                          // black and white
    };
    const std::string huge = (*scratch_ / "huge.bmp").string();
    WriteAll(huge, mono);
    // At 1 bit, 16416 pixels make 2052-byte rows, already a multiple of four. The file is
    // therefore extended to the 62-byte header plus 2052 × 16416 = 33,685,632 bytes. At 32 bits
    // the picture would need 16416 × 16416 × 4 = 1,077,940,224 bytes.
    std::filesystem::resize_file(huge, 62 + std::uint64_t{16416 / 8} * 16416);
    EXPECT_EQ(LoadFileWithAlpha(huge, handle), kErrorTooLarge);
    // The handle held the bitmap from the previous successful load, yet after the refusal it must
    // not be allocated.
    EXPECT_FALSE(handle.allocated);
}
