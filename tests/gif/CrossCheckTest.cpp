// Cross-checks of the decoder against giflib on files made by ImageMagick and gifsicle:
// metadata equal where giflib reads a file cleanly, every row giflib decoded equal byte for
// byte, and never fewer frames than giflib.
#include "tests/TestSupport.h"
#include "tests/gif/GifBuilder.h"
#include "tests/gif/GiflibDump.h"
#include "tools/gifinfo/GifDump.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using gifinfo::ImageDump;
using plix::test::TempDir;

// Returns the path of the gifinfo program. The directory comes from the PLIX_BINARY_DIR
// environment variable when it is set, otherwise from the build-time fallback, so tests can be
// pointed at another build without recompiling.
std::filesystem::path GifinfoProgram() {
    const char* binary = std::getenv("PLIX_BINARY_DIR");
    return std::filesystem::path(binary != nullptr ? binary : PLIX_BINARY_DIR_FALLBACK) /
           "tools/gifinfo/gifinfo";
}

// Success means std::system reported status 0. Any other status counts as failure, including a
// shell that could not be started or a command that exited non-zero.
bool RunShell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty vector rather
// than an error.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file and writes exactly these bytes, so the cut copies below are
// byte-for-byte prefixes of the original.
void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Our reading, through the tool's --dump as a user would run it.
ImageDump DumpWithGifinfo(const std::filesystem::path& file,
                          const std::filesystem::path& directory) {
    // Both paths are wrapped in single quotes so that spaces in the temporary directory survive
    // the shell. gifinfo writes its dump into the directory, and ReadDump then loads it back.
    const std::string command =
        GifinfoProgram().string() + " --dump '" + directory.string() + "' '" + file.string() + "'";
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed run still goes on to read whatever dump is in the directory, and Compare reports
    // the difference.
    EXPECT_TRUE(RunShell(command)) << command;
    return gifinfo::ReadDump(directory);
}

// Compares our reading with giflib's (peer). Pixel rows are checked only where giflib decoded
// them. Frame and screen metadata are checked only when giflib read the whole file without error.
void Compare(const ImageDump& ours, const ImageDump& peer) {
    // ASSERT, not EXPECT, because the loop below indexes ours.frames with every index of
    // peer.frames.
    ASSERT_GE(ours.frames.size(), peer.frames.size());
    for (std::size_t i = 0; i < peer.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const gifinfo::FrameDump& a = ours.frames[i];
        const gifinfo::FrameDump& b = peer.frames[i];
        // giflib reports a zero-size frame as it is and has no rows for it, so there are no pixels
        // to compare. Each zero dimension must instead equal the screen's, independently: a 0 x 0
        // frame on a 6 x 5 screen must read as 6 x 5 here.
        const bool zeroSize = b.width == 0 || b.height == 0;
        if (zeroSize) {
            // A frame of size 0 takes the screen's size.
            EXPECT_EQ(a.width, b.width == 0 ? peer.screenWidth : b.width);
            EXPECT_EQ(a.height, b.height == 0 ? peer.screenHeight : b.height);
            continue;
        }
        // Equal sizes are required before slicing rows, because both index arrays are cut with the
        // peer's width.
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        const auto width = static_cast<std::size_t>(b.width);
        // Rows giflib did not decode (mask 0) are skipped, which lets a truncated file be compared
        // on what giflib got. Row r covers indices r*width up to (r+1)*width; with width 64, row 2
        // is indices 128 to 191.
        for (int row = 0; row < b.height; ++row) {
            if (b.rowMask[static_cast<std::size_t>(row)] == 0) {
                continue;
            }
            EXPECT_EQ(a.rowMask[static_cast<std::size_t>(row)], 1) << "row " << row;
            EXPECT_TRUE(
                std::equal(a.indices.begin() + static_cast<std::ptrdiff_t>(row * width),
                           a.indices.begin() + static_cast<std::ptrdiff_t>((row + 1) * width),
                           b.indices.begin() + static_cast<std::ptrdiff_t>(row * width)))
                << "row " << row;
        }
        // Per-frame metadata is compared only for a file giflib read cleanly; after a cut,
        // giflib's values for the last frame need not be complete.
        if (peer.ok) {
            EXPECT_EQ(a.left, b.left);
            EXPECT_EQ(a.top, b.top);
            EXPECT_EQ(a.interlaced, b.interlaced);
            EXPECT_EQ(a.localColors, b.localColors);
            EXPECT_EQ(a.delay, b.delay);
            EXPECT_EQ(a.disposal, b.disposal);
            EXPECT_EQ(a.transparent, b.transparent);
            EXPECT_EQ(a.rowsDecoded, b.rowsDecoded);
        }
    }
    if (peer.ok) {
        EXPECT_EQ(ours.screenWidth, peer.screenWidth);
        EXPECT_EQ(ours.screenHeight, peer.screenHeight);
        EXPECT_EQ(ours.globalColors, peer.globalColors);
        EXPECT_EQ(ours.background, peer.background);
        // Repeat counts are held at 30000.
        EXPECT_EQ(ours.loop, std::min(peer.loop, 30000));
        // Only a clean peer reading fixes the frame count exactly. Otherwise the ASSERT above only
        // requires at least as many frames.
        EXPECT_EQ(ours.frames.size(), peer.frames.size());
        const bool anyZero = std::any_of(peer.frames.begin(), peer.frames.end(), [](const auto& f) {
            return f.width == 0 || f.height == 0;
        });
        // A file containing a zero-size frame may leave our reading's ok flag false even when
        // giflib read it cleanly, so ours.ok is required only otherwise.
        if (!anyZero) {
            EXPECT_TRUE(ours.ok);
        }
    }
}

// One generated GIF. The two flags check on giflib's reading that the command really produced the
// feature the fixture is named for.
struct Fixture {
    const char* name;
    const char* command; // run in the fixture folder; writes f.gif
    // At least one frame, as giflib reads it, carries a local colour table.
    bool expectLocal = false;
    // The first frame, as giflib reads it, is interlaced.
    bool expectInterlace = false;
};

// Pictures come from seeded plasma and noise so that every run makes the same files.
const Fixture kFixtures[] = {
    {"interlaced", "convert -seed 1 -size 64x48 plasma:fractal -colors 64 -interlace GIF f.gif",
     false, true},
    {"interlaced_small",
     "convert -seed 1 -size 13x11 plasma:fractal -colors 8 -interlace GIF f.gif", false, true},
    {"local_tables_imagemagick",
     "convert -seed 2 -size 40x30 plasma:fractal -colors 16 a.gif && "
     "convert -seed 3 -size 40x30 plasma:fractal -colors 100 b.gif && convert a.gif b.gif f.gif",
     true},
    {"disposals_transparent",
     "convert -size 32x32 -delay 4 -dispose None xc:none -fill red -draw 'circle 16,16 16,4' "
     "-dispose Background \\( -size 32x32 xc:none -fill blue -draw 'rectangle 4,4 20,20' \\) "
     "-dispose Previous \\( -size 32x32 xc:none -fill green -draw 'rectangle 10,2 30,12' \\) "
     "-dispose Undefined \\( -size 32x32 xc:none -fill yellow -draw 'circle 8,24 8,30' \\) "
     "-loop 0 f.gif"},
    {"gifsicle_disposals",
     "convert -size 24x24 xc:none -fill red -draw 'circle 12,12 12,3' a.gif && "
     "convert -size 24x24 xc:white -fill blue -draw 'rectangle 2,2 12,12' -transparent white b.gif "
     "&& "
     "gifsicle -d 7 --disposal=none a.gif --disposal=background b.gif --disposal=previous a.gif "
     "--disposal=asis b.gif -o f.gif"},
    {"code_size_2_one_bit", "convert -size 20x10 pattern:checkerboard -colors 2 f.gif"},
    {"code_size_2_two_bits", "convert -seed 5 -size 33x17 plasma:fractal -colors 4 f.gif"},
    {"code_size_4", "convert -seed 6 -size 50x31 plasma:fractal -colors 16 f.gif"},
    {"code_size_8", "convert -seed 7 -size 70x45 plasma:fractal -colors 256 f.gif"},
    {"table_full_imagemagick", "convert -seed 4 -size 200x150 xc: +noise Random -colors 256 f.gif"},
    {"table_full_gifsicle", "convert -seed 8 -size 180x140 xc: +noise Random -colors 256 a.gif && "
                            "gifsicle -O2 a.gif -o f.gif"},
    {"loop_0", "convert -size 8x8 xc:red -size 8x8 xc:blue -loop 0 f.gif"},
    {"loop_40000", "convert -size 8x8 xc:red xc:blue -loop 40000 f.gif"},
    {"loop_40000_gifsicle",
     "convert -size 8x8 xc:red xc:lime a.gif && gifsicle --loopcount=40000 a.gif -o f.gif"},
    {"comments", "convert -size 16x16 xc:red -comment 'first comment' f.gif"},
    {"comments_gifsicle",
     "convert -size 16x16 xc:red xc:blue a.gif && gifsicle --comment 'frame words' a.gif -o f.gif"},
    {"offset_frames",
     "convert -size 40x40 xc:white -fill black -draw 'line 0,0 39,39' a.gif && "
     "convert -size 10x7 xc:red b.gif && gifsicle a.gif --position 13,21 b.gif -o f.gif"},
};

class CrossCheck : public testing::TestWithParam<Fixture> {};

TEST_P(CrossCheck, MatchesGiflib) {
    const Fixture& fixture = GetParam();
    TempDir dir;
    // The command runs through the shell inside the temporary directory, so convert and gifsicle
    // must be on PATH. Any failing command aborts this fixture.
    ASSERT_TRUE(RunShell("cd '" + dir.path().string() + "' && " + fixture.command))
        << fixture.command;
    const auto file = dir / "f.gif";
    // giflib must read the complete fixture cleanly. Otherwise the fixture itself is unusable and
    // nothing can be compared against it.
    const ImageDump peer = plix::test::DumpWithGiflib(file);
    ASSERT_TRUE(peer.ok) << "giflib could not read the fixture";
    ASSERT_FALSE(peer.frames.empty());
    // The complete file is read through the gifinfo program, while the cut copies below are read
    // in-process with ReadWithGifImage.
    const ImageDump ours = DumpWithGifinfo(file, dir / "ours");
    Compare(ours, peer);
    if (fixture.expectLocal) {
        EXPECT_TRUE(std::any_of(peer.frames.begin(), peer.frames.end(),
                                [](const auto& f) { return f.localColors > 0; }));
    }
    if (fixture.expectInterlace) {
        EXPECT_TRUE(peer.frames[0].interlaced);
    }

    // The same file cut short at several places: read as far as it is sound.
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    // 7 falls inside the screen descriptor and 13 ends right after it (6 signature bytes plus 7
    // descriptor bytes). 40 lands in the colour table or later. The relative cuts reach the last
    // frames, and size - 1 drops only the final byte.
    for (const std::size_t cut :
         {std::size_t{7}, std::size_t{13}, std::size_t{40}, bytes.size() / 3, bytes.size() / 2,
          bytes.size() - 20, bytes.size() - 2, bytes.size() - 1}) {
        // The cut must be shorter than the file. On a file under 20 bytes, bytes.size() - 20 wraps
        // around to a huge unsigned value, and this check drops that cut too.
        if (cut >= bytes.size()) {
            continue;
        }
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const auto cutFile = dir / ("cut" + std::to_string(cut) + ".gif");
        WriteBytes(cutFile, std::vector<std::uint8_t>(
                                bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        const ImageDump cutPeer = plix::test::DumpWithGiflib(cutFile);
        // cutPeer.ok is usually false for a cut file, so Compare checks only frame counts and the
        // rows giflib managed to decode.
        const ImageDump cutOurs = gifinfo::ReadWithGifImage(cutFile);
        Compare(cutOurs, cutPeer);
    }
}

TEST(CrossCheckBuilt, ZeroSizeFrameBesideNormalOnes) {
    // giflib reports the frame as 0 x 0; here it takes the screen's size.
    plix::test::GifBuilder gif("GIF89a", 6, 5, 4);
    gif.Descriptor(0, 0, 6, 5).Raster(6, 5, 4, 2);
    // The graphic control block (disposal 1, delay 3) comes before the zero-size frame. The check
    // on frames[1].delay below confirms that the block is applied to that frame and not carried on
    // to the next one.
    gif.GraphicControl(1, false, 3, 0).Descriptor(0, 0, 0, 0).Raster(0, 0, 4, 2);
    // The third frame is a 4 x 3 frame at (1, 1). All 3 of its rows must decode after the
    // zero-size frame.
    gif.Descriptor(1, 1, 4, 3).Raster(4, 3, 4, 2).Trailer();
    TempDir dir;
    WriteBytes(dir / "f.gif", gif.bytes);
    const ImageDump peer = plix::test::DumpWithGiflib(dir / "f.gif");
    ASSERT_TRUE(peer.ok);
    // Confirms that giflib sees all three frames and keeps the middle one at width 0. This is the
    // case Compare's zero-size branch handles.
    ASSERT_EQ(peer.frames.size(), 3u);
    EXPECT_EQ(peer.frames[1].width, 0);
    const ImageDump ours = DumpWithGifinfo(dir / "f.gif", dir / "ours");
    Compare(ours, peer);
    EXPECT_EQ(ours.frames[1].delay, 3);
    EXPECT_EQ(ours.frames[2].rowsDecoded, 3);
}

// Each test is named after its fixture. gtest accepts only letters, digits and underscores in
// these names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Generated, CrossCheck, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
