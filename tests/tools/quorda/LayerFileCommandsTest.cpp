// quorda pack, compose and info on layer files: files packed from pictures compose to what
// the pictures and their alpha say, pixel for pixel; broken files fail with one line.

#include "tools/quorda/Commands.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/storage/SwapSpace.h"

#include "core/FileStream.h"
#include "tests/TestSupport.h"
#include "tests/tools/quorda/RunQuorda.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

using quorda_test::Quorda;
using quorda_test::Result;

// Colours of a random set of 400 (more than 8 bits hold); alpha (when given) in runs so that
// both halves of 128 appear, 127 and 128 included.
QImage RandomPicture(int width, int height, unsigned seed, bool alpha) {
    // The seed drives both the colour draw and the alpha pattern, so a given seed always yields
    // the same picture.
    std::mt19937 random(seed);
    std::vector<QRgb> colours;
    for (int i = 0; i < 400; ++i) {
        // Only the low 24 bits are kept. The alpha is set per pixel below.
        colours.push_back(random() & 0xFFFFFFu);
    }
    QImage image(width, height, QImage::Format_ARGB32);
    // 127 and 128 sit on either side of 128, the threshold the model uses for a covering pixel.
    const int alphas[] = {0, 127, 128, 255, 40, 200};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The alpha steps through the six values in diagonal runs of 7 x 5 pixel blocks. For
            // example, x = 14, y = 5, seed 2 gives 2 + 1 + 2 = 5, so the alpha is 200.
            const int a = alpha ? alphas[((x / 7) + (y / 5) + seed) % 6] : 255;
            // Blocks of 3 x 3 pixels: pictures more like real ones, quicker to compress.
            const QRgb colour =
                colours[static_cast<std::size_t>((x / 3) * 7919 + (y / 3) * 104729 + seed) %
                        colours.size()];
            // The colour index mixes the block coordinates with large primes and the seed, modulo
            // 400. For example, x = 3, y = 0, seed 1 gives (7919 + 1) mod 400 = 320.
            image.setPixel(x, y, qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
        }
    }
    return image;
}

// A pack variant: the options placed after the output name, and the depth the stored layers must
// then have.
struct PackCase {
    const char* name;
    std::vector<std::string> options;
    int depth;
};

// The stored layers of a layer file, read back through the layer model.
struct Stored {
    QVLayerStack stack;
    qvl::Header header;
};

// Reads a layer file with qvl::Read. On failure it reports the reason as a test failure and
// returns null, which callers assert against.
std::unique_ptr<Stored> ReadBack(const std::string& fileName) {
    auto stored = std::make_unique<Stored>();
    core::FileStream file(fileName, core::FileMode::OpenRead);
    std::string reason;
    if (!qvl::Read(file, stored->stack, stored->header, reason)) {
        ADD_FAILURE() << reason;
        return nullptr;
    }
    return stored;
}

TEST(QuordaLayers, PackedPicturesComposeAsTheirAlphaSays) {
    plix::test::TempDir folder;
    // 491 and 483 each just exceed one 480-pixel tile, so every layer spans two tile columns and
    // two tile rows.
    const int w = 491;
    const int h = 483; // two tile rows and columns
    const QImage bottom = RandomPicture(w, h, 1, false);
    const QImage middle = RandomPicture(w, h, 2, true);
    // The top picture is 300 x 200. Beyond it, only the middle picture's alpha decides, for
    // example at (350, 250).
    const QImage top = RandomPicture(300, 200, 3, true); // smaller: the rest is uncovered
    const std::string paths[] = {(folder / "bottom.png").string(), (folder / "middle.png").string(),
                                 (folder / "верх.png").string()};
    ASSERT_TRUE(bottom.save(QString::fromStdString(paths[0])));
    ASSERT_TRUE(middle.save(QString::fromStdString(paths[1])));
    ASSERT_TRUE(top.save(QString::fromStdString(paths[2])));
    const QImage* pictures[] = {&bottom, &middle, &top};

    // Each case packs the same three pictures, tiled or with --flat, at 24 bits or at 8 bits.
    const PackCase cases[] = {{"24 tiled", {}, 24},
                              {"24 flat", {"--flat"}, 24},
                              {"8 tiled", {"--depth", "8"}, 8},
                              {"8 flat", {"--flat", "--depth", "8"}, 8}};
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string qvl = (folder / "out.qvl").string();
        const std::string png = (folder / "out.png").string();
        std::vector<std::string> arguments = {"pack", qvl};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The pictures come after the options. The first one given becomes layer 0 and the last
        // one layer 2.
        arguments.insert(arguments.end(), std::begin(paths), std::end(paths));
        const Result packed = Quorda(arguments);
        ASSERT_EQ(packed.code, 0) << packed.err;
        const Result composed = Quorda({"compose", qvl, png});
        ASSERT_EQ(composed.code, 0) << composed.err;
        const QImage result(QString::fromStdString(png));
        ASSERT_EQ(result.width(), w);
        ASSERT_EQ(result.height(), h);

        // The model: the topmost picture whose alpha covers, else the bottom picture; for 8
        // bits, the stored indices through the file's palette.
        auto stored = ReadBack(qvl);
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(stored->stack.LayerCount(), 3);
        EXPECT_EQ(stored->stack.Layer(2).Name, "верх");
        // At 8 bits the expected colour depends on the indices pack chose, so each layer's stored
        // index rows are copied out, one vector per image row.
        std::vector<std::vector<std::uint8_t>> indexRows[3];
        if (c.depth == 8) {
            for (int k = 0; k < 3; ++k) {
                TUnionBitmap& image = *stored->stack.Layer(k).Image;
                image.BeginLineAccess();
                for (int y = 0; y < h; ++y) {
                    const std::uint8_t* line = image.GetLine(y);
                    indexRows[k].emplace_back(line, line + w);
                }
                image.EndLineAccess();
            }
        }
        int mismatches = 0;
        int farFromOriginal = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The loop runs upward, so the topmost covering layer wins. Layer 0 needs no test
                // because it is used wherever neither picture covers.
                int layer = 0;
                for (int k = 1; k < 3; ++k) {
                    const QImage& picture = *pictures[k];
                    // The width and height checks keep pixel() inside the smaller top picture.
                    if (x < picture.width() && y < picture.height() &&
                        qAlpha(picture.pixel(x, y)) >= 128) {
                        layer = k;
                    }
                }
                // OR-ing with 0xFF000000 forces full alpha, so only the colour is compared, even
                // where a covering pixel has an alpha below 255.
                QRgb want = pictures[layer]->pixel(x, y) | 0xFF000000u;
                // The picture's own colour is kept to measure how far the 8-bit palette drifts
                // from it.
                const QRgb original = want;
                if (c.depth == 8) {
                    // The expected colour at 8 bits is the palette entry of the index stored in
                    // the winning layer, at this same pixel.
                    const gdi::RGBQuad& entry =
                        stored->header.palette[indexRows[layer][static_cast<std::size_t>(y)]
                                                        [static_cast<std::size_t>(x)]];
                    want = qRgb(entry.red, entry.green, entry.blue);
                }
                // Counting mismatches, instead of stopping at the first, keeps the failure message
                // to one number per case.
                mismatches += result.pixel(x, y) != want ? 1 : 0;
                const QRgb got = result.pixel(x, y);
                // Only the red channel is measured, and more than 64 away counts as far. At 24
                // bits this count stays 0, because want equals original.
                farFromOriginal += std::abs(qRed(got) - qRed(original)) > 64 ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Reduced to 256 colours random pixels stay near their colour on average.
        EXPECT_LT(farFromOriginal, w * h / 4);
    }
}

// Pictures are packed with the colours the library reads everywhere else: 5-5-5 pixels of a
// 16-bit BMP widen to the full range (31 becomes 255, not 248), as export shows them.
TEST(QuordaLayers, PackedPicturesKeepTheColoursTheLibraryReads) {
    plix::test::TempDir folder;
    // An uncompressed 16-bit BMP of 3 x 1 pixels: white, 1-1-1 and pure red.
    const std::vector<std::uint8_t> bmp = {
        'B', 'M', 62, 0, 0, 0,   0, 0, 0, 0, 54, 0, 0, 0, // file header: 62 bytes, pixels at 54
        40,  0,   0,  0,                                  // information header of 40 bytes
        3,   0,   0,  0, 1, 0,   0, 0,                    // 3 x 1, bottom-up
        1,   0,   16, 0,                                  // one plane, 16 bits
        0,   0,   0,  0, 8, 0,   0, 0,                    // no compression, 8 bytes of pixels
        0,   0,   0,  0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, // no resolution, no palette
        255, 127, 33, 4, 0, 124, 0, 0,                          // x-r-g-b 5-5-5, row padded to 8
    };
    const std::string picture = (folder / "555.bmp").string();
    // The BMP is written as raw bytes, so the file has exactly this 16-bit layout.
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    const std::string qvl = (folder / "555.qvl").string();
    const std::string composed = (folder / "composed.png").string();
    const std::string exported = (folder / "exported.png").string();
    ASSERT_EQ(Quorda({"pack", qvl, picture}).code, 0);
    ASSERT_EQ(Quorda({"compose", qvl, composed}).code, 0);
    // export of the same picture is the reference. The last check requires pack plus compose to
    // give the same pixels.
    ASSERT_EQ(Quorda({"export", picture, exported}).code, 0);
    const QImage image =
        QImage(QString::fromStdString(composed)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(3, 1));
    // White is where the widening shows: 31 shifted left by three would give 248, while the full
    // range gives 255.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    // A field of 1 reads as 8.
    EXPECT_EQ(image.pixel(1, 0), qRgb(8, 8, 8));
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image,
              QImage(QString::fromStdString(exported)).convertToFormat(QImage::Format_RGB32));
}

TEST(QuordaLayers, InfoListsTheLayers) {
    plix::test::TempDir folder;
    const std::string a = (folder / "a.png").string();
    const std::string b = (folder / "b.png").string();
    ASSERT_TRUE(RandomPicture(20, 10, 1, false).save(QString::fromStdString(a)));
    ASSERT_TRUE(RandomPicture(20, 10, 2, true).save(QString::fromStdString(b)));
    const std::string qvl = (folder / "two.qvl").string();
    // --flat is what makes info print the version line with "(flat)".
    ASSERT_EQ(Quorda({"pack", qvl, "--flat", a, b}).code, 0);
    const Result info = Quorda({"info", qvl});
    EXPECT_EQ(info.code, 0) << info.err;
    // The expected text fixes the order and wording of every line. Layer 1, the last one packed,
    // is current. The last line takes its directory from swap_space::Directory() in the test
    // process.
    EXPECT_EQ(info.out, "version: 299 (flat)\n"
                        "bits per pixel: 24\n"
                        "layers: 2\n"
                        "current: 1\n"
                        "layer 0: \"a\" 20 x 10, visible, bottom\n"
                        "layer 1: \"b\" 20 x 10, visible, ordinary\n"
                        "swap directory: " +
                            swap_space::Directory() + "\n");
}

TEST(QuordaLayers, BrokenFilesFailWithOneLine) {
    plix::test::TempDir folder;
    const std::string picture = (folder / "p.png").string();
    ASSERT_TRUE(RandomPicture(30, 30, 1, false).save(QString::fromStdString(picture)));
    const std::string good = (folder / "good.qvl").string();
    ASSERT_EQ(Quorda({"pack", good, picture, picture}).code, 0);
    std::ifstream in(good, std::ios::binary);
    // The whole good file is read into a string, so each fault below changes one copy of it.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    const auto write = [&](const std::string& name, const std::string& content) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    std::string hugeCount = bytes;
    // Bytes 12 to 15 hold the layer count, the offset Walk reads it from. All 0xFF asks for
    // 4294967295 layers.
    hugeCount[12] = hugeCount[13] = hugeCount[14] = hugeCount[15] = '\xFF';
    std::string badDepth = bytes;
    // Byte 8 is the depth field. pack refuses 16 too, as its row in BadArgumentsTest shows.
    badDepth[8] = 16;
    // There are four faults: a file cut to 6 bytes, the huge count, the bad depth, and a bare
    // 12-byte header followed by only five bytes.
    const std::string files[] = {
        write("header.qvl", bytes.substr(0, 6)),
        write("count.qvl", hugeCount),
        write("depth.qvl", badDepth),
        write("palette.qvl", std::string("QVLF\x2c\x01\0\0\x08\0\0\0", 12) + "short"),
    };
    for (const std::string& file : files) {
        // Both a reading command and a writing command must fail the same way, with one line that
        // begins with the file's name.
        for (const auto& command :
             {std::vector<std::string>{"info", file},
              std::vector<std::string>{"compose", file, (folder / "x.png").string()}}) {
            SCOPED_TRACE(command[0] + " " + file);
            const Result result = Quorda(command);
            EXPECT_EQ(result.code, quorda::kExitFailure);
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
            EXPECT_TRUE(result.err.starts_with("quorda: " + file + ": ")) << result.err;
        }
    }
}

// Where the records of a tiled 24-bit layer file lie, and its first image block per layer.
struct Layout {
    // The offset where each layer's record starts.
    std::vector<std::size_t> records;
    std::vector<std::size_t> firstBlocks; // offset of the block's 4-byte length
};

// Reads a little-endian 32-bit value. The loop starts at the highest byte and shifts each lower
// one in, so the bytes 01 02 00 00 give 0x201 = 513.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Walks the file as pack writes it for this test's 491 x 483 pictures. The tile count is fixed to
// that size and holds for no other.
Layout Walk(const std::string& bytes) {
    Layout layout;
    // Byte 12 holds the layer count. The += 8 skips it and four more bytes this walk does not use.
    std::size_t at = 12; // "QVLF", version, depth
    const std::uint32_t count = U32At(bytes, at);
    at += 8;
    // Skips one tiled picture, noting its first block.
    const auto skipPicture = [&](bool note) {
        // (491 + 479) / 480 = 2 and (483 + 479) / 480 = 2, so there are 4 tiles.
        const std::size_t tiles = static_cast<std::size_t>((491 + 479) / 480) *
                                  static_cast<std::size_t>((483 + 479) / 480);
        // Eight bytes come before a map of one byte per tile, and a zero byte counts as a stored
        // tile.
        const std::size_t blankMap = at + 8;
        const auto stored = static_cast<std::size_t>(
            std::count(bytes.begin() + static_cast<std::ptrdiff_t>(blankMap),
                       bytes.begin() + static_cast<std::ptrdiff_t>(blankMap + tiles), '\0'));
        at = blankMap + tiles;
        if (note) {
            layout.firstBlocks.push_back(at);
        }
        // Each stored tile has four blocks, each prefixed by its length. Each step jumps over the
        // 4-byte length and the bytes it gives.
        for (std::size_t block = 0; block < 4 * stored; ++block) {
            at += 4 + U32At(bytes, at);
        }
    };
    for (std::uint32_t k = 0; k < count; ++k) {
        layout.records.push_back(at);
        // A record starts with a length-prefixed field and 11 more bytes before its first picture.
        at += 4 + U32At(bytes, at) + 11;
        skipPicture(true);
        // Layers after the first carry a second tiled picture, which is skipped without noting it.
        if (k > 0) {
            skipPicture(false);
        }
    }
    return layout;
}

// A damaged file is still read: the output is written, each damaged layer is one line, and the
// exit code says so.
TEST(QuordaLayers, DamagedFilesAreWrittenWithOneLinePerDamagedLayer) {
    plix::test::TempDir folder;
    const std::string paths[] = {(folder / "a.png").string(), (folder / "b.png").string(),
                                 (folder / "c.png").string()};
    for (int k = 0; k < 3; ++k) {
        // Layer 0 has no alpha and layers 1 and 2 do. All three are the two-by-two-tile size that
        // Walk assumes.
        ASSERT_TRUE(RandomPicture(491, 483, static_cast<unsigned>(k + 1), k > 0)
                        .save(QString::fromStdString(paths[k])));
    }
    const std::string good = (folder / "good.qvl").string();
    ASSERT_EQ(Quorda({"pack", good, paths[0], paths[1], paths[2]}).code, 0);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const Layout layout = Walk(bytes);
    // Three records confirm that Walk followed the file before any offset is used.
    ASSERT_EQ(layout.records.size(), 3U);
    // Layer 1's first image block fails its check; layer 2 is cut off.
    const std::size_t block = layout.firstBlocks[1];
    // This flips bits in the middle of layer 1's first block: past the 4-byte length plus half the
    // block's length. For a length of 1000 it hits offset block + 504.
    bytes[block + 4 + U32At(bytes, block) / 2] ^= 0x5A;
    // Cutting 10 bytes into layer 2's record leaves that record incomplete, which the second
    // expected line reports.
    bytes.resize(layout.records[2] + 10);
    const std::string damaged = (folder / "damaged.qvl").string();
    std::ofstream(damaged, std::ios::binary) << bytes;

    const std::string png = (folder / "out.png").string();
    // compose, render and info must each read past the damage and report it the same way.
    const std::vector<std::vector<std::string>> commands = {
        {"compose", damaged, png},
        {"render", damaged, png, "--size", "64x48"},
        {"info", damaged},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        // The old output is removed first, so the isNull check proves that this command wrote it.
        std::remove(png.c_str());
        const Result result = Quorda(command);
        // Damage gives its own exit code, distinct from failure, even though the output is
        // written.
        EXPECT_EQ(result.code, quorda::kExitDamaged);
        EXPECT_EQ(result.err, "quorda: " + damaged +
                                  ": layer 1 \"b\": 1 damaged tile, shown blank\n"
                                  "quorda: " +
                                  damaged +
                                  ": layer 2 is missing (layer 2: the file ends inside its "
                                  "record)\n");
        // info counts only the two layers it could read.
        if (command[0] == "info") {
            EXPECT_NE(result.out.find("layers: 2\n"), std::string::npos) << result.out;
        } else {
            EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
        }
    }
    // The help text must document this exit code as 3.
    EXPECT_NE(Quorda({"--help"}).out.find("3 done from a layer file with damaged"),
              std::string::npos);
}

} // namespace
