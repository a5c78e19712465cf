// Compositions and pictures written band by band, read back by readers of their own (libtiff
// directly, ImageMagick for PNG and BMP) and compared with Composition() pixel for pixel: both
// depths, every kind of cache (own and borrowed composites, hidden layers, a hidden current
// layer over nothing, never-drawn tiles), tiles evicted while writing, and failed writes.

#include "imaging/layers/CompositionWriter.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/TestSupport.h"
#include "tests/imaging/layers/LayerOracle.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>

namespace {

using namespace views_test;
using imagelib::PictureFormat;

// Three tile rows and two tile columns, the last ones narrow.
constexpr int kWidth = 517;
constexpr int kHeight = 991;

// What a file holds: palette indices (8 bits) or red-green-blue, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    bool palette = false;
    std::vector<std::uint8_t> values;
    std::vector<gdi::RGBQuad> colours; // the palette, when there is one
};

// libtiff's own decode, tile by tile.
Picture ReadTiff(const std::string& fileName) {
    Picture picture;
    TIFF* tiff = TIFFOpen(fileName.c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << fileName;
        return picture;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::uint16_t photometric = 0;
    std::uint16_t samples = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    EXPECT_TRUE(TIFFIsTiled(tiff));
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.palette = photometric == PHOTOMETRIC_PALETTE;
    if (picture.palette) {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue);
        for (int i = 0; i < 256; ++i) {
            picture.colours.push_back({static_cast<std::uint8_t>(blue[i] >> 8),
                                       static_cast<std::uint8_t>(green[i] >> 8),
                                       static_cast<std::uint8_t>(red[i] >> 8), 0});
        }
    }
    const std::size_t pixelBytes = samples;
    picture.values.resize(static_cast<std::size_t>(width) * height * pixelBytes);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
    for (std::uint32_t top = 0; top < height; top += tileHeight) {
        for (std::uint32_t left = 0; left < width; left += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0) {
                ADD_FAILURE() << "libtiff cannot read the tile at " << left << "," << top;
                TIFFClose(tiff);
                return picture;
            }
            for (std::uint32_t y = top; y < std::min(height, top + tileHeight); ++y) {
                const std::size_t count = std::min(tileWidth, width - left) * pixelBytes;
                std::copy_n(tile.data() + (y - top) * tileWidth * pixelBytes, count,
                            picture.values.data() + (y * width + left) * pixelBytes);
            }
        }
    }
    TIFFClose(tiff);
    return picture;
}

// ImageMagick's decode as red-green-blue, and whether the file is a palette picture by its own
// header (PNG colour type 3, BMP 8 bits per pixel).
Picture ReadWithMagick(const std::string& fileName, PictureFormat format, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    QProcess convert;
    convert.start("convert", {QString::fromStdString(fileName), "-depth", "8", "rgb:-"});
    if (!convert.waitForFinished(120000) || convert.exitCode() != 0) {
        ADD_FAILURE() << "convert failed on " << fileName << ": "
                      << convert.readAllStandardError().toStdString();
        return picture;
    }
    const QByteArray rgb = convert.readAllStandardOutput();
    picture.values.assign(rgb.begin(), rgb.end());
    std::ifstream file(fileName, std::ios::binary);
    std::vector<char> header(32);
    file.read(header.data(), 32);
    picture.palette = format == PictureFormat::Png ? header[25] == 3 : header[28] == 8;
    return picture;
}

// The composed picture as a file must hold it: indices when written with a palette (and the
// palette the stack's), else red-green-blue through the palette for 8 bits.
int Mismatches(TUnionBitmap& composed, const QVLayerStack::PaletteArray& palette,
               const Picture& picture, bool asIndices, std::string& first) {
    const Rows rows = union_test::ReadRows(composed);
    int mismatches = 0;
    const std::size_t pixelBytes = asIndices ? 1 : 3;
    if (picture.values.size() !=
        static_cast<std::size_t>(composed.Width) * composed.Height * pixelBytes) {
        first = "the file holds " + std::to_string(picture.values.size()) + " bytes";
        return -1;
    }
    for (int y = 0; y < composed.Height; ++y) {
        for (int x = 0; x < composed.Width; ++x) {
            const std::uint32_t stored = PixelOf(rows, composed.BitsPerPixel, x, y);
            std::uint32_t want = stored;
            if (!asIndices) {
                // 0x00RRGGBB as the file's red, green and blue bytes.
                want = composed.BitsPerPixel == 8
                           ? (std::uint32_t{palette[stored].red} << 16) |
                                 (std::uint32_t{palette[stored].green} << 8) | palette[stored].blue
                           : stored;
            }
            const std::size_t at = (static_cast<std::size_t>(y) * composed.Width + x) * pixelBytes;
            const std::uint32_t got = asIndices ? picture.values[at]
                                                : (std::uint32_t{picture.values[at]} << 16) |
                                                      (std::uint32_t{picture.values[at + 1]} << 8) |
                                                      picture.values[at + 2];
            if (got != want && mismatches++ == 0) {
                first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " +
                        std::to_string(got) + " want " + std::to_string(want);
            }
        }
    }
    return mismatches;
}

struct FormatCase {
    const char* extension;
    PictureFormat format;
};

const FormatCase kFormats[] = {
    {"tif", PictureFormat::Tiff}, {"png", PictureFormat::Png}, {"bmp", PictureFormat::Bmp}};

// Writes the stack in every format and compares each file with Composition().
void ExpectFilesMatchComposition(QVLayerStack& stack, const plix::test::TempDir& folder) {
    const auto composed = stack.Composition();
    ASSERT_NE(composed, nullptr);
    const bool indexed = composed->BitsPerPixel == 8;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.extension);
        const std::string fileName = (folder / (std::string("out.") + c.extension)).string();
        std::string error;
        ASSERT_TRUE(views::WriteComposition(stack, fileName, c.format, nullptr, error)) << error;
        const Picture picture =
            c.format == PictureFormat::Tiff
                ? ReadTiff(fileName)
                : ReadWithMagick(fileName, c.format, composed->Width, composed->Height);
        ASSERT_EQ(picture.width, composed->Width);
        ASSERT_EQ(picture.height, composed->Height);
        EXPECT_EQ(picture.palette, indexed);
        if (!picture.colours.empty()) {
            EXPECT_TRUE(
                std::equal(picture.colours.begin(), picture.colours.end(), stack.Palette.begin()));
        }
        std::string first;
        EXPECT_EQ(Mismatches(*composed, stack.Palette, picture,
                             indexed && c.format == PictureFormat::Tiff, first),
                  0)
            << first;
    }
    // Nothing but the written files is left beside them.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++files;
    }
    EXPECT_EQ(files, 3);
}

struct StackCase {
    const char* name;
    int index;
    std::vector<bool> visible;
};

// Own composites below and above, borrowed ones, hidden layers, and a hidden current layer
// with nothing below it (the composition starts white).
const StackCase kStacks[] = {
    {"current 2, all visible", 2, {true, true, true, true}},
    {"current 1, top hidden", 1, {true, true, true, false}},
    {"current 3, layer 1 hidden", 3, {true, false, true, true}},
    {"current 0 hidden, nothing below", 0, {false, true, true, true}},
    {"current 2 hidden", 2, {true, true, false, true}},
};

class CompositionWriterDepth : public ::testing::TestWithParam<int> {};

TEST_P(CompositionWriterDepth, FilesHoldTheCompositionPixelForPixel) {
    // Far fewer tiles in memory than the layers have: tiles leave while the bands are made.
    const plix::test::ScopedEnv budget("QUORDA_MEMORY_BUDGET", "4M");
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, GetParam());
    BuildStack(stack, model, 4, 700);
    for (const StackCase& c : kStacks) {
        SCOPED_TRACE(c.name);
        Arrange(stack, model, c.index, c.visible);
        const plix::test::TempDir folder;
        ExpectFilesMatchComposition(stack, folder);
    }
}

// Layers whose tiles were never drawn stand for their blank colour, through masks that cover
// part of them and masks never drawn either.
TEST_P(CompositionWriterDepth, NeverDrawnTilesShowTheirBlankColour) {
    const int depth = GetParam();
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, depth);
    BuildStack(stack, model, 4, 900);
    const std::span<const gdi::RGBQuad> palette =
        depth == 8 ? std::span<const gdi::RGBQuad>(stack.Palette) : std::span<const gdi::RGBQuad>{};
    for (const int k : {1, 3}) {
        QVLayer& layer = stack.Layer(k);
        ASSERT_TRUE(layer.Image->Create(kWidth, kHeight, depth, palette));
        layer.Image->SetBackgroundColor(depth == 8 ? 9 : 0x2040C0);
        if (k == 1) {
            layer.LayerMask->FillRect(0, 0, 0, kWidth / 2, kHeight); // left half covers
        } else {
            ASSERT_TRUE(layer.LayerMask->Create(kWidth, kHeight, depth == 8 ? 8 : 1, palette));
            layer.LayerMask->SetBackgroundColor(0); // never drawn, covering everywhere
        }
    }
    for (const int index : {0, 2}) {
        SCOPED_TRACE("current " + std::to_string(index));
        Arrange(stack, model, index, {true, true, true, true});
        const plix::test::TempDir folder;
        ExpectFilesMatchComposition(stack, folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CompositionWriterDepth, ::testing::Values(8, 24),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

// A single union bitmap of each depth, blank tiles included, written and read back.
TEST(PictureWriter, UnionBitmapsOfEveryDepthReadBackAsTheirRows) {
    for (const int depth : {1, 8, 24}) {
        SCOPED_TRACE(depth);
        TUnionBitmap picture;
        const auto greys = union_test::Greys();
        std::array<gdi::RGBQuad, 256> palette = greys;
        palette[1] = {10, 200, 30, 0}; // two distinct colours for 1 bit
        ASSERT_TRUE(picture.Create(kWidth, kHeight, depth, palette));
        picture.SetBackgroundColor(depth == 24 ? 0x123456 : 1);
        // Drawn everywhere but the middle tile row, whose tiles stay never drawn.
        const Rows rows = union_test::RandomRows(picture, 5);
        ASSERT_TRUE(picture.BeginLineAccess());
        for (int y = 0; y < kHeight; ++y) {
            if (y >= 480 && y < 960) {
                continue;
            }
            std::uint8_t* line = picture.GetLine(y);
            std::copy(rows[static_cast<std::size_t>(y)].begin(),
                      rows[static_cast<std::size_t>(y)].end(), line);
            picture.PutLineSpan(y, 0, kWidth);
        }
        picture.EndLineAccess();
        ASSERT_NE(UnionTables::Records(picture)[0][2].Blank, 0);
        std::array<gdi::RGBQuad, 256> stored{};
        picture.GetPalette(0, 256, stored);
        const Rows expected = union_test::ReadRows(picture);
        for (const FormatCase& c : kFormats) {
            SCOPED_TRACE(c.extension);
            const plix::test::TempDir folder;
            const std::string fileName = (folder / (std::string("p.") + c.extension)).string();
            std::string error;
            ASSERT_TRUE(views::WritePicture(picture, fileName, c.format, nullptr, error)) << error;
            const Picture back = c.format == PictureFormat::Tiff
                                     ? ReadTiff(fileName)
                                     : ReadWithMagick(fileName, c.format, kWidth, kHeight);
            ASSERT_EQ(back.values.size(),
                      static_cast<std::size_t>(kWidth) * kHeight *
                          (depth != 24 && c.format == PictureFormat::Tiff ? 1 : 3));
            int mismatches = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const std::uint8_t* row = expected[static_cast<std::size_t>(y)].data();
                    const std::uint32_t value = depth == 1   ? gdi::ReadPixel<1>(row, x)
                                                : depth == 8 ? gdi::ReadPixel<8>(row, x)
                                                             : gdi::ReadPixel<24>(row, x);
                    const std::size_t at = static_cast<std::size_t>(y) * kWidth + x;
                    std::uint32_t got = 0;
                    std::uint32_t want = 0;
                    if (depth != 24 && c.format == PictureFormat::Tiff) {
                        got = back.values[at];
                        want = value;
                    } else {
                        got = (std::uint32_t{back.values[3 * at]} << 16) |
                              (std::uint32_t{back.values[3 * at + 1]} << 8) |
                              back.values[3 * at + 2];
                        want = depth == 24 ? value
                                           : (std::uint32_t{stored[value].red} << 16) |
                                                 (std::uint32_t{stored[value].green} << 8) |
                                                 stored[value].blue;
                    }
                    mismatches += got != want ? 1 : 0;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// A write that cannot be made or cannot finish leaves nothing behind, and an existing file of
// that name as it was.
TEST(CompositionWriter, FailedWritesLeaveNoFile) {
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, 24);
    BuildStack(stack, model, 2, 40);
    const plix::test::TempDir folder;
    std::string error;
    EXPECT_FALSE(views::WriteComposition(stack, (folder / "none" / "out.png").string(),
                                         PictureFormat::Png, nullptr, error));
    EXPECT_EQ(error, "No such file or directory");

    // A cancel from the progress stops the write between bands.
    struct Cancel : StorageProgress {
        void SetMax(int) override {}
        void SetPosition(int position) override {
            if (position == 2) {
                throw std::runtime_error("cancelled");
            }
        }
        void Close() override { closed = true; }
        bool closed = false;
    } cancel;
    const std::string existing = (folder / "old.tif").string();
    std::ofstream(existing) << "old";
    EXPECT_THROW(views::WriteComposition(stack, existing, PictureFormat::Tiff, &cancel, error),
                 std::runtime_error);
    EXPECT_TRUE(cancel.closed);
    std::ifstream kept(existing);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "old");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// The system refuses the write part way (a file-size limit; SIGXFSZ ignored): every format
// reports the reason and leaves no file.
TEST(CompositionWriter, RefusedWritesReportTheReasonAndLeaveNoFile) {
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, 24);
    BuildStack(stack, model, 2, 60);
    const plix::test::TempDir folder;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.extension);
        std::string error;
        bool written = true;
        {
            // Beyond the header, inside the first band: the layers' swap files exist already.
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            limited.rlim_cur = 64 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limited);
            written = views::WriteComposition(stack,
                                              (folder / (std::string("x.") + c.extension)).string(),
                                              c.format, nullptr, error);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error, "File too large");
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

TEST(CompositionWriter, FormatsFollowTheExtension) {
    EXPECT_EQ(imagelib::FormatForFileName("a/b.TIF"), PictureFormat::Tiff);
    EXPECT_EQ(imagelib::FormatForFileName("b.tiff"), PictureFormat::Tiff);
    EXPECT_EQ(imagelib::FormatForFileName("b.Png"), PictureFormat::Png);
    EXPECT_EQ(imagelib::FormatForFileName("b.bmp"), PictureFormat::Bmp);
    EXPECT_EQ(imagelib::FormatForFileName("b.jpg"), std::nullopt);
    EXPECT_EQ(imagelib::FormatForFileName("dir.png/b"), std::nullopt);
}

} // namespace
