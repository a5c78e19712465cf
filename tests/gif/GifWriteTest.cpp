// Writing: unchanged images keep every frame's compressed data, new frames are reduced and
// encoded so that giflib decodes them to exactly the reduced picture.
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "gif/ColorReduce.h"
#include "gif/GifImage.h"
#include "tests/TestSupport.h"
#include "tests/gif/GifBuilder.h"
#include "tests/gif/GifStreams.h"
#include "tests/gif/GiflibDump.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <random>

namespace {

using plix::test::GifBuilder;
using plix::test::Load;
using plix::test::Read;
using plix::test::Save;
using plix::test::TempDir;

// Reads the whole file in binary mode through stream-buffer iterators, so every byte, line-end
// bytes included, reaches the GIF reader unchanged.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a three-frame animation with ImageMagick's convert through the shell, so convert must be
// on the path. It loads and saves the file, then checks each frame's compressed data, interlace
// flag and local-colour flag, and compares what giflib reads from the original and from the
// written file.
TEST(GifWrite, UnchangedImageKeepsCompressedDataAndExtensions) {
    TempDir dir;
    // Frame a has 16 colours, b has 100 colours and is interlaced, and c is a red circle on a
    // transparent background. Each -dispose setting applies to the images named after it, so a
    // gets Background, b Previous and c None. All three get delay 7; the file gets loop 3 and a
    // comment.
    const std::string commands =
        "cd '" + dir.path().string() +
        "' && convert -seed 2 -size 40x30 plasma:fractal -colors 16 a.gif"
        " && convert -seed 3 -size 40x30 plasma:fractal -colors 100 -interlace GIF b.gif"
        " && convert -size 40x30 xc:none -fill red -draw 'circle 20,15 20,3' c.gif"
        " && convert -delay 7 -dispose Background a.gif -dispose Previous b.gif -dispose None "
        "c.gif -loop 3 "
        "-comment 'a note' f.gif";
    // system returns 0 only when every command in the && chain succeeded. Otherwise the test stops
    // here.
    ASSERT_EQ(std::system(commands.c_str()), 0);
    const std::vector<std::uint8_t> original = ReadBytes(dir / "f.gif");
    TGIFImage image;
    Load(image, original);
    // One frame for each input file.
    ASSERT_EQ(image.GetCount(), 3);
    const std::vector<std::uint8_t> written = Save(image);

    TGIFImage again;
    Load(again, written);
    ASSERT_EQ(again.GetCount(), image.GetCount());
    for (int i = 0; i < image.GetCount(); ++i) {
        SCOPED_TRACE(i);
        // The compressed bytes are compared by value, not by pointer, so a frame written and read
        // again must carry exactly the data it was loaded with.
        EXPECT_EQ(*again.GetFrame(i).Item().ImageData, *image.GetFrame(i).Item().ImageData);
        EXPECT_EQ(again.GetFrame(i).Interlaced(), image.GetFrame(i).Interlaced());
        EXPECT_EQ(again.GetFrame(i).LocalColors(), image.GetFrame(i).LocalColors());
    }
    // giflib sees the same file in both.
    const auto before = plix::test::DumpWithGiflib(original);
    // Only the written file's parse result is asserted. The original from convert is taken to be
    // readable.
    const auto after = plix::test::DumpWithGiflib(written);
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(after.frames.size(), before.frames.size());
    // The repeat count as giflib reports it, which must survive the round trip (3 from the -loop
    // option).
    EXPECT_EQ(after.loop, before.loop);
    for (std::size_t i = 0; i < before.frames.size(); ++i) {
        // Decoded palette indices, pixel by pixel, so giflib decodes each written frame to the
        // same picture.
        EXPECT_EQ(after.frames[i].indices, before.frames[i].indices);
        EXPECT_EQ(after.frames[i].delay, before.frames[i].delay);
        EXPECT_EQ(after.frames[i].disposal, before.frames[i].disposal);
        EXPECT_EQ(after.frames[i].transparent, before.frames[i].transparent);
        EXPECT_EQ(after.frames[i].localColors, before.frames[i].localColors);
    }
    // The comment set by -comment must survive the save.
    EXPECT_EQ(again.GetComment(), image.GetComment());
    // Our own output is a fixed point.
    EXPECT_EQ(Save(again), written);
}

// A gradient with far more than 256 colours, and its reduction.
gdi::Bitmap Gradient(int width, int height) {
    // A 24-bit bitmap holds three bytes per pixel, and p points at the first of them.
    gdi::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.Row(y) + 3 * x;
            // Scales x to 0..255, and max(1, …) keeps a 1-pixel width from dividing by zero. For
            // width 67 and x = 33: 33 * 255 / 66 = 127.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            // The low byte of x * y varies across the picture. With x up to 66 and y up to 44 this
            // gives far more than 256 distinct colours.
            p[2] = static_cast<std::uint8_t>((x * y) & 0xFF);
        }
    }
    return bitmap;
}

// Colour of a pixel of an 8-bit bitmap.
gdi::ColorRef ColorAt(const gdi::Bitmap& bitmap, int x, int y) {
    // Valid only for 8-bit bitmaps: the pixel byte indexes the palette directly.
    return bitmap.Palette()[bitmap.Row(y)[x]].ToColor();
}

// Runs once per mapping method. For a 24-bit picture, AddFrame must reduce colours the way
// ReduceBitmap does with the default method.
TEST(GifWrite, TrueColourFrameIsReducedAndDecodesToTheReducedPicture) {
    for (const TMappingMethod method : {TMappingMethod::mmHistogram, TMappingMethod::mmQuantize,
                                        TMappingMethod::mmTrunc784, TMappingMethod::mmTripel}) {
        SCOPED_TRACE(static_cast<int>(method));
        // DefaultMappingMethod is global, so it is saved and restored. No assertion stands between
        // setting and restoring it, so it is always restored before any failure can leave the
        // loop.
        const TMappingMethod saved = DefaultMappingMethod;
        DefaultMappingMethod = method;
        const gdi::Bitmap picture = Gradient(67, 45);
        // The expected picture, reduced directly with the same method. The file must decode to its
        // colours.
        const gdi::Bitmap reduced = ReduceBitmap(picture, TPixelFormat::Bit8, method);
        TGIFImage image;
        image.AddFrame(picture);
        const std::vector<std::uint8_t> bytes = Save(image);
        DefaultMappingMethod = saved;

        // giflib's reading, colour by colour.
        const auto peer = plix::test::DumpWithGiflib(bytes);
        ASSERT_TRUE(peer.ok);
        ASSERT_EQ(peer.frames.size(), 1u);
        TGIFImage back;
        Load(back, bytes);
        // The frame is read through the global table. giflib's indices are looked up in it.
        const TGIFColorTable& table = back.Data().ColorTable;
        const gdi::Bitmap& decoded = *back.GetBitmap();
        for (int y = 0; y < 45; ++y) {
            for (int x = 0; x < 67; ++x) {
                // giflib's indices are row-major, one per pixel, so pixel (x, y) is at y * 67 + x.
                const int index = peer.frames[0].indices[static_cast<std::size_t>(y * 67 + x)];
                // Only colours are compared here: the written indices may differ from the reduced
                // bitmap's as long as each one names the same colour.
                ASSERT_EQ(table.Color(index), ColorAt(reduced, x, y)) << x << ',' << y;
                // Our own decoder must produce the same index as giflib.
                ASSERT_EQ(decoded.Row(y)[x], index);
            }
        }
    }
}

TEST(GifWrite, EncoderRoundTripsOddSizesAndDepths) {
    struct Case {
        int width, height, bits;
        bool runs; // long runs of one index instead of noise
    } const cases[] = {{1, 1, 1, false},   {1, 7, 1, false},     {7, 1, 4, false},
                       {11, 13, 4, false}, {301, 301, 8, false}, {640, 480, 8, true},
                       {33, 999, 1, true}, {2000, 3, 4, false}};
    // Fixed seed, so the noise and any failure can be reproduced.
    std::mt19937 random(1234);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.bits));
        gdi::Bitmap bitmap(c.width, c.height, c.bits);
        // Palette size for the depth, e.g. 16 for 4 bits. Every value drawn below is below it.
        const int colors = 1 << c.bits;
        // One index per pixel in row-major order, the same layout giflib's dump uses.
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.width * c.height));
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int value =
                    c.runs ? ((x / 50 + y / 7) % colors) : static_cast<int>(random() % colors);
                expected[static_cast<std::size_t>(y * c.width + x)] =
                    static_cast<std::uint8_t>(value);
                std::uint8_t* row = bitmap.Row(y);
                // Values are ORed into the row, so this relies on a new bitmap starting with
                // zeroed rows.
                if (c.bits == 8) {
                    row[x] = static_cast<std::uint8_t>(value);
                } else if (c.bits == 4) {
                    // Two pixels per byte, with the even pixel in the high nibble. x = 3 goes to
                    // the low nibble of byte 1.
                    row[x / 2] =
                        static_cast<std::uint8_t>(row[x / 2] | (value << (x % 2 == 0 ? 4 : 0)));
                } else {
                    // Eight pixels per byte, with the leftmost in bit 7. x = 10 goes to byte 1,
                    // bit 5.
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (value << (7 - x % 8)));
                }
            }
        }
        TGIFImage image;
        image.AddFrame(bitmap);
        const std::vector<std::uint8_t> bytes = Save(image);
        const auto peer = plix::test::DumpWithGiflib(bytes);
        ASSERT_TRUE(peer.ok);
        EXPECT_EQ(peer.frames[0].indices, expected);
        // The global table must have exactly 2^bits entries, e.g. 2 for the 1-bit cases.
        EXPECT_EQ(peer.globalColors, colors);
        TGIFImage back;
        Load(back, bytes);
        // Our own reader must accept what the encoder wrote.
        EXPECT_FALSE(back.GetCorrupted());
    }
}

TEST(GifWrite, ExtensionsLoopCommentAndStoredForm) {
    gdi::Bitmap picture(6, 4, 8);
    // Only pixel (2, 1) has index 5; every other pixel is 0.
    picture.Row(1)[2] = 5;
    TGIFImage image;
    image.AddFrame(picture);
    image.AddFrame(picture);
    // 120 here becomes a delay of 12 in the file (checked below), a factor of ten.
    image.GetFrame(0).SetAnimateInterval(120);
    // giflib reports this disposal as 2.
    image.GetFrame(0).SetDisposalMethod(TDisposalMethod::dmRestoreBackground);
    image.GetFrame(1).SetTransparentColor(gdi::RGB(5, 5, 5)); // grey ramp entry 5
    image.SetLooping(true);
    image.SetRepeatCount(7);
    // Three comment lines: short, empty, and 300 bytes long.
    image.SetComment({"short", "", std::string(300, 'x')});

    core::MemoryStream stored;
    // WriteData is the stored form: a 4-byte length followed by the GIF file that SaveToStream
    // writes.
    image.WriteData(stored);
    const auto bytes = stored.Bytes();
    // Little-endian length. The top byte is widened to 32 bits before the 24-bit shift, so the
    // shift never reaches an int's sign bit.
    const std::uint32_t length = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                 (static_cast<std::uint32_t>(bytes[3]) << 24);
    // The length counts only the bytes after the prefix.
    EXPECT_EQ(length, bytes.size() - 4);
    // The GIF89a signature follows directly, as the extensions written here require.
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 10), "GIF89a");

    const auto peer =
        plix::test::DumpWithGiflib(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()));
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.loop, 7);
    EXPECT_EQ(peer.frames[0].delay, 12);
    EXPECT_EQ(peer.frames[0].disposal, 2);
    EXPECT_EQ(peer.frames[1].transparent, 5);

    // ReadData reads the same length-prefixed form, so it starts at the length.
    stored.SetPosition(0);
    TGIFImage back;
    back.ReadData(stored);
    EXPECT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetFrame(0).AnimateInterval(), 120);
    EXPECT_EQ(back.GetFrame(1).TransparentColor(), gdi::RGB(5, 5, 5));
    EXPECT_TRUE(back.Looping());
    EXPECT_EQ(back.RepeatCount(), 7);
    // Empty lines are skipped and long lines cut at 255 bytes.
    EXPECT_EQ(back.GetComment(), core::StringList({"short", std::string(255, 'x')}));
}

// Graphic control values that the frame's interval or colour table cannot represent must still be
// written back byte for byte, unless the value is changed.
TEST(GifWrite, GraphicControlBlocksAreWrittenAsRead) {
    struct Case {
        const char* name;
        int delay;
        bool transparent;
        int index;
    };
    // Delays and indices that are out of range, alone and together.
    const Case cases[] = {
        {"delay beyond the interval's range", 7000, true, 1},
        {"largest delay", 65535, false, 0},
        {"delay just beyond the range", 6554, false, 0},
        {"transparent index beyond the table", 10, true, 9},
        {"both", 9000, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder gif("GIF89a", 4, 4, 4);
        gif.GraphicControl(1, c.transparent, c.delay, c.index)
            .Descriptor(0, 0, 4, 4)
            .Raster(4, 4, 4, 2)
            .Trailer();
        TGIFImage image;
        Read(image, gif.bytes, true);
        ASSERT_FALSE(image.GetCorrupted());
        // Saving an unchanged image must reproduce the input exactly.
        EXPECT_EQ(Save(image), gif.bytes);
    }
    // A changed interval is still written.
    GifBuilder gif("GIF89a", 4, 4, 4);
    gif.GraphicControl(1, false, 7000, 0).Descriptor(0, 0, 4, 4).Raster(4, 4, 4, 2).Trailer();
    TGIFImage image;
    Read(image, gif.bytes, true);
    // Once the interval is set, the new value replaces the delay as read.
    image.GetFrame(0).SetAnimateInterval(120);
    TGIFImage again;
    // The saved bytes are parsed again with the first frame decoded.
    Read(again, Save(image), true);
    EXPECT_EQ(again.GetFrame(0).AnimateInterval(), 120);
}

// A frame added from another image takes that image's table as its local table only when there is
// one.
TEST(GifWrite, FrameCopiedFromAnotherImageTakesItsTableAlongOnlyWhenItHasOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> source;
        bool local;
    };
    // Two sources differ only in having a 4-entry global table or no table at all.
    GifBuilder withGlobal("GIF89a", 5, 3, 4);
    withGlobal.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
    GifBuilder withoutTable("GIF89a", 5, 3, 0);
    withoutTable.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
    const Case cases[] = {
        {"global table", withGlobal.bytes, true},
        {"no table", withoutTable.bytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage source;
        Read(source, c.source, false);
        TGIFImage target;
        // The frame comes from the other image, whose global table the target does not share.
        target.AddFrame(source.GetFrame(0));
        EXPECT_EQ(target.GetFrame(0).LocalColors(), c.local);
        const std::vector<std::uint8_t> written = Save(target);

        // The descriptor announces a table only when one follows, and giflib agrees.
        const auto peer = plix::test::DumpWithGiflib(written);
        EXPECT_TRUE(peer.ok);
        ASSERT_EQ(peer.frames.size(), 1u);
        // giflib counts 4 local colours when a table is announced and 0 otherwise.
        EXPECT_EQ(peer.frames[0].localColors, c.local ? 4 : 0);
        TGIFImage again;
        Read(again, written, false);
        ASSERT_EQ(again.GetCount(), 1);
        EXPECT_FALSE(again.GetCorrupted());
        EXPECT_EQ(again.GetFrame(0).GetColorCount(), c.local ? 4 : 0);
        // The copied frame keeps its compressed data.
        EXPECT_EQ(*again.GetFrame(0).Item().ImageData, *source.GetFrame(0).Item().ImageData);
    }
}

TEST(GifWrite, ScreenSizeCoversTheFramesAndKeepsALargerOneAsRead) {
    // A file announcing the screen given, with 5 x 3 frames at (2, 1) and at (0, 0).
    struct Case {
        const char* name;
        int screenWidth, screenHeight;
        std::function<void(TGIFImage&)> change;
        int width, height; // written
    };
    // The frames cover (2, 1)–(7, 4) and (0, 0)–(5, 3). A 20 x 10 screen is kept, while 4 x 2
    // grows to 7 x 4. Moving frame 0 to (18, 9) gives 18 + 5 = 23 by 9 + 3 = 12. After the (0, 0)
    // frame is deleted, the remaining frame spans 7 x 4, and the larger screen as read is not
    // kept.
    const Case cases[] = {
        {"larger screen as read", 20, 10, [](TGIFImage&) {}, 20, 10},
        {"screen smaller than the frames", 4, 2, [](TGIFImage&) {}, 7, 4},
        {"frame moved beyond the screen", 20, 10,
         [](TGIFImage& image) { image.GetFrame(0).SetTopLeft(18, 9); }, 23, 12},
        {"frame deleted: the frames left", 20, 10, [](TGIFImage& image) { image.DeleteFrame(1); },
         7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder gif("GIF89a", c.screenWidth, c.screenHeight, 4);
        gif.Descriptor(2, 1, 5, 3).Raster(5, 3, 4, 2);
        gif.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
        TGIFImage image;
        Read(image, gif.bytes, false);
        c.change(image);
        const std::vector<std::uint8_t> written = Save(image);
        // The logical screen width and height sit little-endian in bytes 6–9, right after the
        // signature.
        EXPECT_EQ(written[6] | (written[7] << 8), c.width);
        EXPECT_EQ(written[8] | (written[9] << 8), c.height);
        const auto peer = plix::test::DumpWithGiflib(written);
        ASSERT_TRUE(peer.ok);
        EXPECT_EQ(peer.screenWidth, c.width);
        EXPECT_EQ(peer.screenHeight, c.height);
        // Saving again changes nothing.
        TGIFImage again;
        Read(again, written, false);
        // A second save must give identical bytes, screen size included.
        EXPECT_EQ(Save(again), written);
    }
}

TEST(GifWrite, FrameWithTheGlobalColoursWritesNoLocalTable) {
    // 6 x 4 frames over a 256-colour global table whose entry i is GifBuilder::TableColor(i).
    GifBuilder plain("GIF89a", 6, 4, 256);
    plain.Descriptor(0, 0, 6, 4).Raster(6, 4, 256, 8).Trailer();
    GifBuilder sameLocal("GIF89a", 6, 4, 256);
    // In the descriptor's packed byte, 0x87 sets the local-table flag with size field 7, meaning
    // 2^(7+1) = 256 entries.
    sameLocal.Descriptor(0, 0, 6, 4, 0x87);
    for (int i = 0; i < 256; ++i) {
        // 256 RGB triples form the local table that the case below expects to equal the global
        // one.
        sameLocal.Bytes({i, 255 - i, i * 7});
    }
    sameLocal.Raster(6, 4, 256, 8).Trailer();

    // Pixel (x, y) gets x * 40 + y, e.g. (5, 3) → 203. Without otherColours the bitmap keeps its
    // default palette.
    const auto picture = [](bool otherColours) {
        gdi::Bitmap bitmap(6, 4, 8);
        if (otherColours) {
            std::vector<gdi::RGBQuad> palette(256);
            for (int i = 0; i < 256; ++i) {
                // The same pattern for every entry gives a palette different from the default one.
                palette[static_cast<std::size_t>(i)] = {0, static_cast<std::uint8_t>(i),
                                                        static_cast<std::uint8_t>(255 - i), 0};
            }
            bitmap.SetPalette(palette);
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                bitmap.Row(y)[x] = static_cast<std::uint8_t>(x * 40 + y);
            }
        }
        return bitmap;
    };
    struct Case {
        const char* name;
        std::function<void(TGIFImage&)> make;
        std::vector<int> localColors; // per frame, as giflib reads the file written
    };
    const Case cases[] = {
        {"frame read and encoded again",
         [&](TGIFImage& image) {
             Read(image, plain.bytes, false);
             // Forces every frame to be encoded again instead of keeping its data as read.
             image.EncodeAllFrames();
         },
         {0}},
        {"local table equal to the global one, encoded again",
         [&](TGIFImage& image) {
             Read(image, sameLocal.bytes, false);
             // A failing ASSERT here returns only from the lambda; the case goes on with the image
             // as it is.
             ASSERT_TRUE(image.GetFrame(0).LocalColors());
             image.EncodeAllFrames();
         },
         {0}},
        {"new frames with the first frame's colours",
         [&](TGIFImage& image) {
             // Two frames with the same colours: the expected result has no local table in either.
             image.AddFrame(picture(false));
             image.AddFrame(picture(false));
         },
         {0, 0}},
        {"new frame with other colours",
         [&](TGIFImage& image) {
             image.AddFrame(picture(false));
             // Only the frame whose palette differs gets a full 256-entry local table.
             image.AddFrame(picture(true));
         },
         {0, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage image;
        c.make(image);
        const std::vector<std::uint8_t> written = Save(image);
        const auto peer = plix::test::DumpWithGiflib(written);
        ASSERT_TRUE(peer.ok);
        // Every case keeps a 256-entry global table.
        EXPECT_EQ(peer.globalColors, 256);
        ASSERT_EQ(peer.frames.size(), c.localColors.size());
        TGIFImage again;
        Read(again, written, false);
        for (std::size_t i = 0; i < c.localColors.size(); ++i) {
            SCOPED_TRACE(i);
            const int index = static_cast<int>(i);
            EXPECT_EQ(peer.frames[i].localColors, c.localColors[i]);
            // Our reader's local flag must match what giflib found.
            EXPECT_EQ(again.GetFrame(index).LocalColors(), c.localColors[i] != 0);
            // Every pixel keeps its colour.
            const gdi::Bitmap& before = *image.GetFrame(index).GetBitmap();
            const gdi::Bitmap& after = *again.GetFrame(index).GetBitmap();
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 6; ++x) {
                    // Colours are compared through each bitmap's own palette, so the check holds
                    // even where a frame's indices were remapped.
                    ASSERT_EQ(ColorAt(after, x, y), ColorAt(before, x, y)) << x << ',' << y;
                }
            }
        }
    }
}

} // namespace
