/*
 * Checks the BMP reader and writer against ImageMagick's convert in both directions: files it
 * writes in several depths and header sizes must decode to the pixels convert itself reports, and
 * files EncodeBmp writes in every depth and row order must decode in convert to our pixels and
 * read back through ReadBmp to the same bytes. Damaged headers must raise
 * EInvalidGraphicOperation, random damage must raise nothing else, and reading from a stream
 * starts at its position and stops right after the pixels. The helpers run convert and fail the
 * test when it is missing or exits non-zero.
 */
#include "GdiTestUtil.h"

#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "platform/gdi/BmpFile.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

using namespace gdi;

namespace {

// ImageMagick's converter: the peer that writes and reads BMP files independently of us.
QString ConvertTool() {
    // Looks in /usr/bin first, then along the search path.
    QString tool = QStandardPaths::findExecutable("convert", {"/usr/bin"});
    if (tool.isEmpty()) {
        tool = QStandardPaths::findExecutable("convert");
    }
    return tool;
}

// ASSERT returns only from this helper, so a caller goes on after a failure here and fails again
// on the missing output.
void RunConvert(const QStringList& arguments) {
    const QString tool = ConvertTool();
    ASSERT_FALSE(tool.isEmpty()) << "ImageMagick's convert is not installed (imagemagick)";
    QProcess process;
    process.start(tool, arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ImageMagick's decoding of a file as 8-bit red, green, blue triples, top row first.
std::vector<std::uint8_t> PeerPixels(const std::filesystem::path& file) {
    // Writes the decoding next to the file with ".rgb" appended: raw triples, 8 bits a channel, no
    // header.
    const auto raw = file.string() + ".rgb";
    RunConvert({QString::fromStdString(file.string()), "-depth", "8",
                QString::fromStdString("RGB:" + raw)});
    return ReadFile(raw);
}

void ExpectSamePixels(const Bitmap& bitmap, const std::vector<std::uint8_t>& rgb) {
    // The size is checked first so that the loop never indexes past the peer's data; pixel (x, y)
    // starts at 3 * (y * width + x).
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(bitmap.Width() * bitmap.Height() * 3));
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::size_t i = 3 * static_cast<std::size_t>(y * bitmap.Width() + x);
            const ColorRef c = PixelColor(bitmap, x, y);
            ASSERT_EQ(c, RGB(rgb[i], rgb[i + 1], rgb[i + 2])) << "pixel " << x << "," << y;
        }
    }
}

// The little-endian header size is at offset 14; a 12-byte core header keeps the depth at offset
// 24, larger headers at 28.
int DepthField(const std::vector<std::uint8_t>& file) {
    const std::uint32_t headerSize = file[14] | (file[15] << 8);
    return headerSize == 12 ? file[24] : file[28];
}

} // namespace

TEST(BmpFile, ReadsWhatImageMagickWrites) {
    plix::test::TempDir dir;
    const auto picture = (dir / "in.ppm").string();
    // One 19 x 11 plasma picture from a fixed seed feeds every case; 19 pixels make rows that need
    // padding at every depth here but 32 bits.
    RunConvert({"-seed", "7", "-size", "19x11", "plasma:fractal", QString::fromStdString(picture)});
    struct Case {
        const char* name;
        QStringList options;
        const char* format;
        int depth;
    } const cases[] = {
        {"24-bit", {"-type", "TrueColor"}, "BMP3", 24},
        {"8-bit", {"-colors", "200", "-type", "Palette", "-compress", "None"}, "BMP3", 8},
        {"4-bit", {"-colors", "12", "-type", "Palette"}, "BMP3", 4},
        {"1-bit", {"-monochrome"}, "BMP3", 1},
        {"32-bit bit fields, 124-byte header",
         {"-alpha", "set", "-define", "bmp:format=bmp4"},
         "BMP",
         32},
        {"16-bit 5-6-5 bit fields", {"-define", "bmp:subtype=RGB565"}, "BMP", 16},
        {"24-bit, 124-byte header", {"-type", "TrueColor"}, "BMP", 24},
        {"8-bit, 12-byte core header", {"-colors", "200", "-type", "Palette"}, "BMP2", 8},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / ("case" + std::to_string(index++) + ".bmp");
        QStringList arguments{QString::fromStdString(picture)};
        arguments << c.options << QString(c.format) + ":" + QString::fromStdString(file.string());
        RunConvert(arguments);
        const auto bytes = ReadFile(file);
        // Confirms convert honoured the options, so a failure below points at the reader and not
        // at the written format.
        ASSERT_EQ(DepthField(bytes), c.depth) << "the peer wrote another depth";
        const Bitmap bitmap = ReadBmp(bytes);
        EXPECT_EQ(bitmap.Width(), 19);
        EXPECT_EQ(bitmap.Height(), 11);
        ExpectSamePixels(bitmap, PeerPixels(file));
    }
}

TEST(BmpFile, ImageMagickReadsWhatWeWriteInEveryDepthAndOrder) {
    plix::test::TempDir dir;
    std::mt19937 random(11);
    int index = 0;
    for (const int depth : {1, 4, 8, 16, 24, 32}) {
        for (const auto order : {BmpRowOrder::BottomUp, BmpRowOrder::TopDown}) {
            SCOPED_TRACE(std::to_string(depth) +
                         (order == BmpRowOrder::TopDown ? " top-down" : " bottom-up"));
            Bitmap bitmap = test::RandomBitmap(13, 7, depth, random());
            // Gives every palette entry a random colour with its fourth byte 0.
            if (depth <= 8) {
                std::vector<RGBQuad> palette(bitmap.Palette().size());
                for (auto& entry : palette) {
                    entry = {static_cast<std::uint8_t>(random()),
                             static_cast<std::uint8_t>(random()),
                             static_cast<std::uint8_t>(random()), 0};
                }
                bitmap.SetPalette(palette);
            }
            if (depth == 16) { // the unused top bit stays clear
                for (int y = 0; y < bitmap.Height(); ++y) {
                    for (int x = 0; x < bitmap.Width(); ++x) {
                        // Byte 2 * x + 1 is the high byte of 16-bit pixel x.
                        bitmap.Row(y)[2 * x + 1] &= 0x7F;
                    }
                }
            }
            const auto file = dir / ("ours" + std::to_string(index++) + ".bmp");
            // Only the row order is set; the remaining options keep their defaults.
            const auto bytes = EncodeBmp(bitmap, {.order = order});
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            ExpectSamePixels(bitmap, PeerPixels(file));
            // And we read our own file back unchanged.
            const Bitmap again = ReadBmp(bytes);
            EXPECT_TRUE(std::equal(again.Bits().begin(), again.Bits().end(), bitmap.Bits().begin(),
                                   bitmap.Bits().end()));
        }
    }
}

namespace {
// A valid 8-bit 4 x 2 file to damage.
std::vector<std::uint8_t> SmallFile() {
    // An 8-bit picture, so the file carries a palette and its colour count field is meaningful.
    Bitmap bitmap = test::RandomBitmap(4, 2, 8, 5);
    return EncodeBmp(bitmap);
}
// Writes value little-endian into the four bytes starting at at.
void Put32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
} // namespace

// The offsets are those of a BMP with a 40-byte or larger header: data offset 10, header size 14,
// width 18, height 22, planes 26, depth 28, compression 30, colours used 46. A height of
// 0x80000000 has no positive counterpart, so it can't describe a top-down picture.
TEST(BmpFile, LyingHeadersRaiseInvalidGraphic) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>&);
    } const cases[] = {
        {"no signature", [](auto& f) { f[0] = 'X'; }},
        {"truncated pixel data", [](auto& f) { f.erase(f.end() - 3, f.end()); }},
        {"truncated header", [](auto& f) { f.resize(30); }},
        {"huge width", [](auto& f) { Put32(f, 18, 0x7FFFFFFF); }},
        {"huge height", [](auto& f) { Put32(f, 22, 0x7FFFFFFF); }},
        {"most negative height", [](auto& f) { Put32(f, 22, 0x80000000); }},
        {"zero width", [](auto& f) { Put32(f, 18, 0); }},
        {"negative width", [](auto& f) { Put32(f, 18, 0xFFFFFFFF); }},
        {"two planes", [](auto& f) { f[26] = 2; }},
        {"depth 7", [](auto& f) { f[28] = 7; }},
        {"run-length compressed", [](auto& f) { Put32(f, 30, 1); }},
        {"bit fields on 8 bits", [](auto& f) { Put32(f, 30, 3); }},
        {"300 colours on 8 bits", [](auto& f) { Put32(f, 46, 300); }},
        {"data offset past the end", [](auto& f) { Put32(f, 10, 0x7FFFFFF0); }},
        {"data offset inside the header", [](auto& f) { Put32(f, 10, 20); }},
        {"header size 2000", [](auto& f) { Put32(f, 14, 2000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = SmallFile();
        c.damage(file);
        EXPECT_THROW(ReadBmp(file), core::EInvalidGraphicOperation);
    }
    // Encoding an empty bitmap is refused with the same exception.
    EXPECT_THROW(EncodeBmp(Bitmap()), core::EInvalidGraphicOperation);
}

TEST(BmpFile, RandomDamageNeverCrashes) {
    const auto original = SmallFile();
    std::mt19937 random(3);
    int accepted = 0;
    // 3000 rounds each change 1 to 4 random bytes; any exception other than
    // EInvalidGraphicOperation fails the test, and at least one damaged file must still read, e.g.
    // one whose changes fell only on pixel bytes.
    for (int round = 0; round < 3000; ++round) {
        auto file = original;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            file[random() % file.size()] = static_cast<std::uint8_t>(random());
        }
        // A quarter of the rounds also cut the file, possibly to nothing, since the new size can
        // be 0.
        if (random() % 4 == 0) {
            file.resize(random() % file.size());
        }
        try {
            const Bitmap bitmap = ReadBmp(file);
            ++accepted;
        } catch (const core::EInvalidGraphicOperation&) {
        }
    }
    EXPECT_GT(accepted, 0);
}

TEST(BmpFile, ReadsFromTheStreamPositionAndLeavesItAfterThePixels) {
    const auto file = SmallFile();
    core::MemoryStream stream;
    // Three bytes before and four after the file: reading must start at position 3 and end exactly
    // after the file's own bytes, not at the end of the stream.
    stream.Write("xyz", 3);
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    stream.Write("tail", 4);
    stream.SetPosition(3);
    const Bitmap bitmap = ReadBmp(stream);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(stream.Position(), 3 + static_cast<std::int64_t>(file.size()));
}
