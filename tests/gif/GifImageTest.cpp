// Reading, decoding and the properties of TGIFImage on small files built block by block.
#include "gif/GifImage.h"
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Convert.h"
#include "tests/TestSupport.h"
#include "tests/gif/CorruptedSetting.h"
#include "tests/gif/GifBuilder.h"
#include "tests/gif/GifStreams.h"
#include "tests/gif/GiflibDump.h"
#include "tools/gifinfo/GifDump.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using plix::test::CorruptedSetting;
using plix::test::GifBuilder;
using plix::test::Load;
using plix::test::MessageOf;
using plix::test::PackCodes;
using plix::test::Read;

// The palette index stored at (x, y), as an int, whatever the bitmap's bit depth.
int PixelAt(const gdi::Bitmap& bitmap, int x, int y) {
    return static_cast<int>(gdi::PixelValue(bitmap, x, y));
}

// The sending dialog's kind of animation: 89a, 107 x 35, 256 colours, loop 1000, 15 frames with
// delay 1, disposal 2 and transparent index 255, and a comment after the last frame.
std::vector<std::uint8_t> DialogAnimation() {
    // Frame i is encoded with pixel values mod 200 + i, so frame 3 uses mod 203. Every value stays
    // below 256 and therefore inside the global table.
    GifBuilder gif("GIF89a", 107, 35, 256);
    gif.Loop("NETSCAPE2.0", 1000);
    for (int i = 0; i < 15; ++i) {
        // Each frame gets its own graphic control block: disposal 2, delay 1, transparent index
        // 255, transparency flag set.
        gif.GraphicControl(2, true, 1, 255).Descriptor(0, 0, 107, 35).Raster(107, 35, 200 + i, 8);
    }
    gif.Comment("made for the order tool").Trailer();
    return gif.bytes;
}

TEST(GifImageRead, AnimationWithLoopTransparencyAndTrailingComment) {
    TGIFImage image;
    int changes = 0;
    // Counts OnChange calls. Loading must fire the event at least once.
    image.OnChange = [&](gdi::Graphic&) { ++changes; };
    Load(image, DialogAnimation());
    EXPECT_EQ(image.Version(), TGIFVersion::gv89a);
    EXPECT_EQ(image.GetScreenWidth(), 107);
    EXPECT_EQ(image.GetScreenHeight(), 35);
    EXPECT_EQ(image.GetGlobalColorCount(), 256);
    EXPECT_TRUE(image.Looping());
    EXPECT_EQ(image.RepeatCount(), 1000);
    ASSERT_EQ(image.GetCount(), 15);
    EXPECT_EQ(image.FrameIndex(), 0);
    EXPECT_GE(changes, 1);
    for (int i = 0; i < 15; ++i) {
        const TGIFFrame& frame = image.GetFrame(i);
        // The delay of 1 is read back as 10, ten times the stored value (the same factor turns 30
        // into 300 in GraphicControlRules).
        EXPECT_EQ(frame.AnimateInterval(), 10);
        EXPECT_EQ(frame.DisposalMethod(), TDisposalMethod::dmRestoreBackground);
        // The transparent index is turned into the colour of that table entry, here entry 255.
        EXPECT_EQ(frame.TransparentColor(), GifBuilder::TableColor(255));
        EXPECT_FALSE(frame.LocalColors());
    }
    EXPECT_EQ(image.GetComment(), core::StringList({"made for the order tool"}));
    EXPECT_TRUE(image.GetTransparent());
    EXPECT_FALSE(image.GetCorrupted());
    // The first frame is decoded on loading, the others on demand.
    EXPECT_TRUE(image.GetFrame(0).HasBitmap());
    EXPECT_FALSE(image.GetFrame(1).HasBitmap());
    const gdi::Bitmap* bitmap = image.GetFrame(3).GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->BitsPerPixel(), 8);
    // Pixel (5, 2) of frame 3 is (5 + 3 * 2) mod 203 = 11.
    EXPECT_EQ(PixelAt(*bitmap, 5, 2), (5 + 6) % 203);
    // Palette entries are blue, green, red, reserved. Table entry 7 is red 7, green 248, blue 49,
    // giving {49, 248, 7, 0}.
    EXPECT_EQ(bitmap->Palette()[7], (gdi::RGBQuad{(7 * 7) & 0xFF, 255 - 7, 7, 0}));
    EXPECT_EQ(image.Width(), 107);
    EXPECT_EQ(image.Height(), 35);
}

TEST(GifImageRead, LoopCountsAndIdentifiers) {
    struct Case {
        const char* name;
        const char* identifier;
        int count;
        bool looping;
        int repeat;
    } const cases[] = {
        {"zero", "NETSCAPE2.0", 0, true, 0},
        {"held at 30000", "NETSCAPE2.0", 40000, true, 30000},
        {"other identifier", "ANIMEXTS1.0", 7, true, 7},
        {"unknown application", "XMPDataXMP", 5, false, 1},
    };
    // Each case puts its application block before a single 4 x 4 frame. A count above 30000 is
    // held at 30000. An unknown application identifier turns looping off, and RepeatCount then
    // reads 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder gif("GIF89a", 4, 4, 4);
        gif.Loop(c.identifier, c.count).Descriptor(0, 0, 4, 4).Raster(4, 4, 4, 2).Trailer();
        TGIFImage image;
        Load(image, gif.bytes);
        EXPECT_EQ(image.Looping(), c.looping);
        EXPECT_EQ(image.RepeatCount(), c.repeat);
    }
}

TEST(GifImageRead, GraphicControlRules) {
    // A plain text block drops what was gathered for the coming frame.
    GifBuilder plain("GIF89a", 4, 4, 4);
    // The graphic control is followed by a plain text block and only then by the frame, so the
    // frame keeps every default: interval 0, no transparent colour, undefined disposal.
    plain.GraphicControl(2, true, 5, 1)
        .PlainText()
        .Descriptor(0, 0, 4, 4)
        .Raster(4, 4, 4, 2)
        .Trailer();
    TGIFImage image;
    Load(image, plain.bytes);
    EXPECT_EQ(image.GetFrame(0).AnimateInterval(), 0);
    EXPECT_EQ(image.GetFrame(0).TransparentColor(), gdi::clNone);
    EXPECT_EQ(image.GetFrame(0).DisposalMethod(), TDisposalMethod::dmUndefined);

    // Two controls: the larger delay; transparency and disposal from the second.
    GifBuilder two("GIF89a", 4, 4, 4);
    // Delays 30 and 4 give 30, read back as 300. The transparent index 1 and disposal 3 come from
    // the second block.
    two.GraphicControl(1, true, 30, 2)
        .GraphicControl(3, true, 4, 1)
        .Descriptor(0, 0, 4, 4)
        .Raster(4, 4, 4, 2);
    two.Trailer();
    // Loading into the same image replaces what the previous load put there.
    Load(image, two.bytes);
    EXPECT_EQ(image.GetFrame(0).AnimateInterval(), 300);
    EXPECT_EQ(image.GetFrame(0).TransparentColor(), GifBuilder::TableColor(1));
    EXPECT_EQ(image.GetFrame(0).DisposalMethod(), TDisposalMethod::dmRestorePrevious);

    // An index beyond the table leaves the colour as it was; a clear flag removes it.
    GifBuilder beyond("GIF89a", 4, 4, 4);
    // The table has 4 entries. Frame 0's second control names index 9, so index 2 from the first
    // control stays in force. Frame 1's second control clears the flag, so it has no transparent
    // colour.
    beyond.GraphicControl(0, true, 0, 2)
        .GraphicControl(0, true, 0, 9)
        .Descriptor(0, 0, 4, 4)
        .Raster(4, 4, 4, 2);
    beyond.GraphicControl(0, true, 0, 2)
        .GraphicControl(0, false, 0, 2)
        .Descriptor(0, 0, 4, 4)
        .Raster(4, 4, 4, 2);
    beyond.Trailer();
    Load(image, beyond.bytes);
    EXPECT_EQ(image.GetFrame(0).TransparentColor(), GifBuilder::TableColor(2));
    EXPECT_EQ(image.GetFrame(1).TransparentColor(), gdi::clNone);
}

TEST(GifImageRead, ZeroSizeFrameTakesScreenSize) {
    GifBuilder gif("GIF87a", 6, 5, 4);
    // The raster is encoded for the full 6 x 5 screen. Pixel (2, 1) is (2 + 3) mod 4 = 1.
    gif.Descriptor(0, 0, 0, 0).Raster(6, 5, 4, 2).Trailer();
    TGIFImage image;
    Load(image, gif.bytes);
    EXPECT_EQ(image.GetFrame(0).GetWidth(), 6);
    EXPECT_EQ(image.GetFrame(0).GetHeight(), 5);
    EXPECT_EQ(PixelAt(*image.GetBitmap(), 2, 1), (2 + 3) % 4);
}

TEST(GifImageRead, SignatureIgnoresCaseAndCommentsJoin) {
    // A lowercase signature with an uppercase version letter is still taken as 89a. With 2
    // colours, the raster uses the minimum code size of 2.
    GifBuilder gif("gif89A", 4, 4, 2);
    gif.Comment("one").Descriptor(0, 0, 4, 4).Raster(4, 4, 2, 2);
    gif.Comment("two").Comment("three").Trailer();
    TGIFImage image;
    Load(image, gif.bytes);
    EXPECT_EQ(image.Version(), TGIFVersion::gv89a);
    // The comment before the frame belongs to the frame; the two after it are the image's.
    EXPECT_EQ(image.GetFrame(0).GetComment(), core::StringList({"one"}));
    // The two comments that follow the frame come back as one list, with a separator entry between
    // them.
    EXPECT_EQ(image.GetComment(), core::StringList({"two", "\r\n\r\n", "three"}));
}

TEST(GifImageRead, CodeSizeOutOfRange) {
    // Code size 12 is clamped to 9 (10-bit codes, clear 512): only the code right after a clear
    // code is trusted, decoding stops at the next one.
    GifBuilder gif("GIF89a", 4, 2, 256);
    gif.Descriptor(0, 0, 4, 2);
    // 4 x 2 frame with 10-bit codes: clear 512, 77, 78, clear, 79, end 513. Only pixel 0 receives
    // 77, and pixels 1 to 7 stay 0.
    const auto raster =
        PackCodes(12, {{512, 10}, {77, 10}, {78, 10}, {512, 10}, {79, 10}, {513, 10}});
    gif.bytes.insert(gif.bytes.end(), raster.begin(), raster.end());
    gif.Trailer();
    {
        // With damage tolerated, the frame is kept and marked corrupted, and the flag also shows
        // on the image.
        CorruptedSetting tolerate(true);
        TGIFImage image;
        Load(image, gif.bytes);
        EXPECT_TRUE(image.GetFrame(0).Corrupted());
        EXPECT_TRUE(image.GetCorrupted());
        const gdi::Bitmap& bitmap = *image.GetBitmap();
        EXPECT_EQ(PixelAt(bitmap, 0, 0), 77);
        for (int i = 1; i < 8; ++i) {
            EXPECT_EQ(PixelAt(bitmap, i % 4, i / 4), 0) << i;
        }
    }
    {
        // Strict mode turns the same data into an exception during loading.
        CorruptedSetting strict(false);
        TGIFImage image;
        EXPECT_EQ(MessageOf([&] { Load(image, gif.bytes); }), "GIF code size not in range 2 to 9");
        // The frame that failed to decode on loading is removed.
        EXPECT_EQ(image.GetCount(), 0);
    }
}

TEST(GifImageRead, DataCutInsideSubBlock) {
    GifBuilder gif("GIF89a", 40, 30, 16);
    gif.Descriptor(0, 0, 40, 30).Raster(40, 30, 16, 4);
    const std::vector<std::uint8_t> whole = gif.bytes;
    // Dropping the last 40 bytes removes the trailer, the block terminator and part of the final
    // sub-block. The frame therefore ends partway through its 30 rows.
    const std::vector<std::uint8_t> cut(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 40));
    {
        CorruptedSetting tolerate(true);
        TGIFImage image;
        Load(image, cut);
        ASSERT_EQ(image.GetCount(), 1);
        EXPECT_TRUE(image.GetFrame(0).Corrupted());
        const int rows = image.GetFrame(0).DecodedRows();
        EXPECT_GT(rows, 0);
        EXPECT_LT(rows, 30);
        // The last decoded row is intact, while row 29, which was never decoded, stays at index 0.
        EXPECT_EQ(PixelAt(*image.GetBitmap(), 39, rows - 1), (39 + 3 * (rows - 1)) % 16);
        EXPECT_EQ(PixelAt(*image.GetBitmap(), 39, 29), 0);
        // Written again, the shortened data is well formed and giflib reads it.
        core::MemoryStream out;
        // Saving re-encodes only what was decoded, and giflib must find exactly one frame in the
        // result.
        image.SaveToStream(out);
        EXPECT_TRUE(plix::test::DumpWithGiflib(out.Bytes()).frames.size() == 1);
    }
    {
        CorruptedSetting strict(false);
        TGIFImage image;
        // Strict mode reports the truncated sub-block as a plain read error.
        EXPECT_EQ(MessageOf([&] { Load(image, cut); }), "Stream read error");
    }
}

TEST(GifImageRead, ErrorMessages) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    GifBuilder badLabel("GIF89a", 4, 4, 2);
    // Extension label 0x02 is unknown. The message shows the label as two hex digits.
    badLabel.Bytes({'!', 0x02, 0}).Descriptor(0, 0, 4, 4).Raster(4, 4, 2, 2).Trailer();
    GifBuilder junkAfterComment("GIF89a", 4, 4, 2);
    // After the final comment comes a byte that starts no block, and then the data ends. This is
    // reported as a read error.
    junkAfterComment.Descriptor(0, 0, 4, 4).Raster(4, 4, 2, 2).Comment("c").Bytes({'x', 1, 2});
    GifBuilder badCode("GIF89a", 4, 4, 4);
    badCode.Descriptor(0, 0, 4, 4);
    // Code size 2 gives clear 4 and end 5, with 3-bit codes. After clear and the literal 1, the
    // next free entry is 6, so code 7 is beyond the table and the data is corrupt.
    const auto raster = PackCodes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}});
    badCode.bytes.insert(badCode.bytes.end(), raster.begin(), raster.end());
    badCode.Trailer();
    const Case cases[] = {
        {"wrong signature", GifBuilder("JIF89a", 4, 4, 2).bytes, "Unknown GIF version"},
        {"wrong version", GifBuilder("GIF88a", 4, 4, 2).bytes, "Unknown GIF version"},
        {"too short", {'G', 'I', 'F'}, "Unknown GIF version"},
        {"screen cut short", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, "Stream read error"},
        {"unknown extension", badLabel.bytes, "Unrecognized extension block: 02"},
        {"junk after trailing comment", junkAfterComment.bytes, "Stream read error"},
        {"code beyond the table", badCode.bytes, "GIF encoded data is corrupt"},
    };
    // All cases run strict, so each failure surfaces as an exception whose message is compared.
    CorruptedSetting strict(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage image;
        EXPECT_EQ(MessageOf([&] { Load(image, c.bytes); }), c.message);
    }
    // Operations on an image with no frames: saving and Grayscale have nothing to write, and a
    // GIF's size cannot be set directly.
    TGIFImage empty;
    core::MemoryStream out;
    EXPECT_EQ(MessageOf([&] { empty.SaveToStream(out); }), "No GIF Data to write");
    EXPECT_EQ(MessageOf([&] { empty.Grayscale(false); }), "No GIF Data to write");
    EXPECT_EQ(MessageOf([&] { empty.SetWidth(3); }), "Cannot change the Size of a GIF image");
    EXPECT_EQ(MessageOf([&] { empty.SetHeight(3); }), "Cannot change the Size of a GIF image");
    // Beyond the message, the exception type is fixed as EInvalidGraphicOperation.
    EXPECT_THROW(empty.SetWidth(3), core::EInvalidGraphicOperation);
    // Adding an empty bitmap still leaves the image with nothing to write.
    EXPECT_EQ(MessageOf([&] {
                  empty.AddFrame(gdi::Bitmap());
                  empty.SaveToStream(out);
              }),
              "No GIF Data to write");
}

TEST(GifImageRead, HostileInput) {
    CorruptedSetting tolerate(true);
    // A 65535 x 65535 frame with a few bytes of data: refused when decoded, nothing allocated.
    GifBuilder huge("GIF89a", 65535, 65535, 2);
    huge.Descriptor(0, 0, 65535, 65535).Raster(4, 4, 2, 2).Trailer();
    TGIFImage image;
    core::MemoryStream stream(huge.bytes);
    // Passing false to ReadStream reads the frame without decoding it. The refusal therefore
    // happens at GetBitmap, not during reading.
    image.ReadStream(stream.Size(), stream, false);
    ASSERT_EQ(image.GetCount(), 1);
    EXPECT_THROW(image.GetFrame(0).GetBitmap(), core::EInvalidGraphicOperation);

    // Sub-blocks that run to the end of the data, a code size of 0, a count that lies.
    GifBuilder endless("GIF89a", 8, 8, 4);
    // A code size byte of 0, then 50 sub-blocks that each claim 255 bytes but carry 3. The data
    // runs out inside the first one, and loading tolerates it as damage.
    endless.Descriptor(0, 0, 8, 8).Byte(0);
    for (int i = 0; i < 50; ++i) {
        endless.Bytes({255, 1, 2, 3});
    }
    Load(image, endless.bytes);
    EXPECT_TRUE(image.GetCorrupted());
    // The stream's first four bytes claim far more data than the seven bytes that follow, and
    // ReadData ends in EReadError.
    core::MemoryStream lying(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 'G', 'I', 'F'});
    EXPECT_THROW(image.ReadData(lying), core::EReadError);
}

TEST(GifImageRead, ProgressReportsStages) {
    GifBuilder gif("GIF89a", 50, 40, 16);
    gif.Descriptor(0, 0, 50, 40).Raster(50, 40, 16, 4).Trailer();
    TGIFImage image;
    std::vector<std::pair<gdi::ProgressStage, int>> reports;
    // Records each reported stage and percentage; the other arguments are ignored.
    image.OnProgress = [&](gdi::Graphic&, gdi::ProgressStage stage, int percent, bool,
                           const gdi::Rect&,
                           std::string_view) { reports.emplace_back(stage, percent); };
    Load(image, gif.bytes);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().first, gdi::ProgressStage::Starting);
    EXPECT_EQ(reports.back(), std::make_pair(gdi::ProgressStage::Ending, 100));
    // From the third report up to the one before the last, every report must be Running and no
    // lower than the one before it. The second report is left unchecked.
    for (std::size_t i = 2; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, gdi::ProgressStage::Running);
        EXPECT_GE(reports[i].second, reports[i - 1].second);
    }
}

TEST(GifImageRead, DataEndingInsideAFixedSizePartIsAReadError) {
    // One sound frame, then a block cut short inside its fixed part.
    GifBuilder first("GIF89a", 8, 4, 4);
    first.Descriptor(0, 0, 8, 4).Raster(8, 4, 4, 2);
    const std::vector<std::uint8_t> head = first.bytes;
    // Appends the given block after the sound frame and keeps only keep bytes of it. For example,
    // the image descriptor case keeps 6 of its 10 bytes.
    auto cutAfter = [&](std::initializer_list<int> block, std::size_t keep) {
        std::vector<std::uint8_t> bytes = head;
        for (const int b : block) {
            bytes.push_back(static_cast<std::uint8_t>(b));
        }
        bytes.resize(head.size() + keep);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"image descriptor", cutAfter({',', 0, 0, 0, 0, 8, 0, 4, 0, 0}, 6)},
        {"local table", cutAfter({',', 0, 0, 0, 0, 8, 0, 4, 0, 0x81, 1, 2, 3, 4, 5, 6, 7}, 14)},
        {"code size byte", cutAfter({',', 0, 0, 0, 0, 8, 0, 4, 0, 0}, 10)},
        {"graphic control", cutAfter({'!', 0xF9, 4, 1, 10, 0, 0, 0}, 5)},
        {"plain text", cutAfter({'!', 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0}, 9)},
        {"application", cutAfter({'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E'}, 8)},
    };
    // Both modes must give the same read error, keep the earlier frame, and leave it unmarked as
    // corrupted.
    for (const bool tolerate : {true, false}) {
        CorruptedSetting setting(tolerate);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tolerate ? " tolerant" : " strict"));
            TGIFImage image;
            EXPECT_EQ(MessageOf([&] { Read(image, c.bytes, false); }), "Stream read error");
            // The frames before the damaged block stay, never fewer than giflib finds.
            EXPECT_GE(image.GetCount(), 1);
            EXPECT_GE(static_cast<std::size_t>(image.GetCount()),
                      plix::test::DumpWithGiflib(c.bytes).frames.size());
            if (image.GetCount() > 0) {
                EXPECT_FALSE(image.GetFrame(0).Corrupted());
            }
        }
    }
}

TEST(GifImageRead, EveryCutOfAnAnimationKeepsWhatGiflibReads) {
    // Each block kind the reader knows, cut at every byte and read with damage tolerated: never
    // fewer frames than giflib, and every row giflib decodes decoded the same.
    GifBuilder gif("GIF89a", 9, 7, 4);
    // The file contains an application block, comments, two graphic controls, a frame with a
    // 4-entry local table and code size 3, a plain text block and an interlaced frame (packed
    // 0x40).
    gif.Loop("NETSCAPE2.0", 5).Comment("first");
    gif.GraphicControl(2, true, 3, 1).Descriptor(0, 0, 9, 7).Raster(9, 7, 4, 2);
    gif.GraphicControl(1, false, 4, 0).Descriptor(1, 1, 6, 5, 0x81);
    gif.Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).Raster(6, 5, 4, 3);
    gif.PlainText().Descriptor(0, 0, 9, 7, 0x40).Raster(9, 7, 4, 2).Comment("last").Trailer();
    CorruptedSetting setting(true);
    // Cuts start at 13, the end of the signature and screen descriptor. The last pass is the uncut
    // file.
    for (std::size_t cut = 13; cut <= gif.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<std::uint8_t> bytes(gif.bytes.begin(),
                                              gif.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        TGIFImage image;
        const std::string error = MessageOf([&] { Read(image, bytes, false); });
        const gifinfo::ImageDump ours = gifinfo::DumpImage(image);
        const gifinfo::ImageDump peer = plix::test::DumpWithGiflib(bytes);
        // Only the uncut file must read without error and give all three frames.
        if (cut == gif.bytes.size()) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(ours.ok);
            EXPECT_EQ(ours.frames.size(), 3u);
        }
        // Frame by frame, every row giflib decoded must be decoded here too, with equal indices.
        ASSERT_GE(ours.frames.size(), peer.frames.size());
        for (std::size_t i = 0; i < peer.frames.size(); ++i) {
            const auto& a = ours.frames[i];
            const auto& b = peer.frames[i];
            for (std::size_t row = 0; row < b.rowMask.size(); ++row) {
                if (b.rowMask[row] != 0) {
                    ASSERT_EQ(a.rowMask[row], 1) << "frame " << i << " row " << row;
                    const auto width = static_cast<std::ptrdiff_t>(b.width);
                    const auto at = static_cast<std::ptrdiff_t>(row) * width;
                    EXPECT_TRUE(std::equal(a.indices.begin() + at, a.indices.begin() + at + width,
                                           b.indices.begin() + at));
                }
            }
        }
    }
}

TEST(GifImageRead, RasterDataThatEndsEarlyIsNotDamage) {
    // Sound codes that stop before the last row: at an end code, or where the data runs out.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> raster;
        int rows;
    };
    // 3 x 4 frame, code size 2. After clear, 1, 2 and 3, entries 6 and 7 exist, so the next entry
    // is 8 and the end code must be written with 4 bits.
    const Case cases[] = {
        {"end code after one row", PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}), 1},
        {"data ends after one row", PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}}), 1},
        {"no codes at all", PackCodes(2, {}), 0},
    };
    for (const bool tolerate : {true, false}) {
        CorruptedSetting setting(tolerate);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tolerate ? " tolerant" : " strict"));
            GifBuilder gif("GIF89a", 3, 4, 4);
            gif.Descriptor(0, 0, 3, 4);
            gif.bytes.insert(gif.bytes.end(), c.raster.begin(), c.raster.end());
            gif.Trailer();
            TGIFImage image;
            // Passing true decodes the frame during loading, so the early end is checked while
            // reading.
            Read(image, gif.bytes, true);
            ASSERT_EQ(image.GetCount(), 1);
            EXPECT_FALSE(image.GetFrame(0).Corrupted());
            EXPECT_FALSE(image.GetCorrupted());
            EXPECT_EQ(image.GetFrame(0).DecodedRows(), c.rows);
            // The bitmap keeps the frame's full height of 4 even when fewer rows were decoded.
            EXPECT_EQ(image.GetBitmap()->Height(), 4);
        }
    }
}

// A frame of a file without any colour table.
std::vector<std::uint8_t> TablelessFile() {
    // Colours 0 writes no global table, and the descriptor has no local table, so the frame has no
    // colours at all.
    GifBuilder gif("GIF89a", 5, 3, 0);
    gif.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
    return gif.bytes;
}

TEST(GifImageRead, FrameWithoutAnyColourTable) {
    for (const bool tolerate : {true, false}) {
        SCOPED_TRACE(tolerate);
        CorruptedSetting setting(tolerate);
        TGIFImage image;
        // Reading without decoding succeeds. The missing table shows only when the frame is
        // decoded.
        Read(image, TablelessFile(), false);
        ASSERT_EQ(image.GetCount(), 1);
        EXPECT_EQ(image.GetFrame(0).GetColorCount(), 0);
        EXPECT_EQ(MessageOf([&] { image.GetFrame(0).GetBitmap(); }),
                  "Wrong number of colors; must be a power of 2");
        // Loading decodes the first frame; the frame that failed is removed.
        TGIFImage loaded;
        EXPECT_EQ(MessageOf([&] { Read(loaded, TablelessFile(), true); }),
                  "Wrong number of colors; must be a power of 2");
        EXPECT_EQ(loaded.GetCount(), 0);
    }
}

TEST(GifImageRead, DecodedFramesOfOneImageShareALimit) {
    // Three 16384 x 8192 frames of a few bytes each: two fit the budget together, the third
    // does not until one of the others gives its bitmap back.
    GifBuilder gif("GIF89a", 16384, 8192, 2);
    for (int i = 0; i < 3; ++i) {
        gif.Descriptor(0, 0, 16384, 8192).Raster(4, 4, 2, 2);
    }
    gif.Trailer();
    TGIFImage image;
    Read(image, gif.bytes, false);
    ASSERT_EQ(image.GetCount(), 3);
    // DecodeAllFrames fails at the third frame. The two frames decoded before it keep their
    // bitmaps.
    EXPECT_EQ(MessageOf([&] { image.DecodeAllFrames(); }), "GIF image is too large");
    EXPECT_TRUE(image.GetFrame(0).HasBitmap());
    EXPECT_TRUE(image.GetFrame(1).HasBitmap());
    EXPECT_FALSE(image.GetFrame(2).HasBitmap());

    // Freeing frame 0 returns its share of the budget, so frame 2 fits. Frame 0 then no longer
    // fits until another frame gives way.
    image.GetFrame(0).FreeBitmap();
    EXPECT_NE(image.GetFrame(2).GetBitmap(), nullptr);
    EXPECT_EQ(MessageOf([&] { image.GetFrame(0).GetBitmap(); }), "GIF image is too large");
    // Deleting a decoded frame also returns its share. The old frame 2 becomes index 1, and frame
    // 0 decodes again.
    image.DeleteFrame(1);
    EXPECT_NE(image.GetFrame(0).GetBitmap(), nullptr);

    // A copy of the image has its own budget; reading again starts from nothing.
    TGIFImage copy;
    // The copy's frame decodes even though the source image's budget is spent.
    copy.Assign(&image);
    copy.GetFrame(0).FreeBitmap();
    EXPECT_NE(copy.GetFrame(0).GetBitmap(), nullptr);
    // Reading the file again into the same image starts its budget from zero, so frames 0 and 2
    // both decode.
    Read(image, gif.bytes, false);
    EXPECT_NE(image.GetFrame(0).GetBitmap(), nullptr);
    EXPECT_NE(image.GetFrame(2).GetBitmap(), nullptr);
}

TEST(GifImageFrames, ListOperationsAndProperties) {
    TGIFImage image;
    Load(image, DialogAnimation());
    // The frame index is clamped to -1 up to count - 1: 99 becomes 14 and -5 becomes -1. At -1 the
    // image reports width 0 and no transparent colour.
    image.SetFrameIndex(99);
    EXPECT_EQ(image.FrameIndex(), 14);
    image.SetFrameIndex(-5);
    EXPECT_EQ(image.FrameIndex(), -1);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.GetTransparentColor(), gdi::clNone);
    image.SetFrameIndex(14);
    // Deleting the current frame, which was the last one, moves the index to the new last frame,
    // 13.
    image.DeleteFrame(14);
    EXPECT_EQ(image.FrameIndex(), 13);
    EXPECT_EQ(image.GetCount(), 14);
    // After the move, the current index reads 5, the destination of the moved frame.
    image.MoveFrame(0, 5);
    EXPECT_EQ(image.FrameIndex(), 5);
    // Setting the repeat count also holds it at 30000.
    image.SetRepeatCount(65000);
    EXPECT_EQ(image.RepeatCount(), 30000);

    // Copies share the frame data until one of them changes it.
    TGIFImage copy;
    copy.Assign(&image);
    EXPECT_EQ(&copy.GetFrame(2).Item(), &image.GetFrame(2).Item());
    EXPECT_EQ(&copy.Data(), &image.Data());
    // Changing the comment gives the copy its own data, and the original's comment is unchanged.
    copy.SetComment({"mine"});
    EXPECT_NE(&copy.Data(), &image.Data());
    EXPECT_EQ(image.GetComment(), core::StringList({"made for the order tool"}));

    TGIFImage single;
    // Assigning a single frame gives a one-frame image that takes over the source image's
    // 256-colour global table, with frame 0 current.
    single.Assign(image.GetFrame(3));
    EXPECT_EQ(single.GetCount(), 1);
    EXPECT_EQ(single.GetGlobalColorCount(), 256);
    EXPECT_EQ(single.FrameIndex(), 0);
    single.Assign(nullptr);
    EXPECT_TRUE(single.Empty());

    TGIFImage fresh;
    gdi::Bitmap picture(5, 3, 8);
    // AddFrame returns the new frame's index. One frame keeps version 87a, and a second frame
    // raises it to 89a.
    EXPECT_EQ(fresh.AddFrame(picture), 0);
    EXPECT_EQ(fresh.Version(), TGIFVersion::gv87a);
    EXPECT_EQ(fresh.AddFrame(picture), 1);
    EXPECT_EQ(fresh.Version(), TGIFVersion::gv89a);
    // The screen grows to enclose the moved frame: 10 + 5 by 20 + 3.
    fresh.GetFrame(1).SetTopLeft(10, 20);
    EXPECT_EQ(fresh.GetScreenWidth(), 15);
    EXPECT_EQ(fresh.GetScreenHeight(), 23);
}

TEST(GifImageFrames, GrayscaleTurnsTablesGrey) {
    GifBuilder gif("GIF89a", 4, 4, 4, 1);
    gif.Descriptor(0, 0, 4, 4).Raster(4, 4, 4, 2).Trailer();
    TGIFImage image;
    Load(image, gif.bytes);
    image.Grayscale(false);
    for (int i = 0; i < 4; ++i) {
        const int red = i;
        const int green = 255 - i;
        const int blue = (i * 7) & 0xFF;
        // The weights 77, 150 and 29 add up to 256, so shifting right by 8 keeps the level within
        // 0 to 255. Entry 0, (0, 255, 0), gives 38250 >> 8 = 149.
        const auto level = static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
        // The frame's table, the image's global table and the decoded bitmap's palette must all
        // have turned grey.
        EXPECT_EQ(image.GetFrame(0).Item().ColorTable.Color(i), gdi::RGB(level, level, level));
        EXPECT_EQ(image.Data().ColorTable.Color(i), gdi::RGB(level, level, level));
        EXPECT_EQ(image.GetBitmap()->Palette()[static_cast<std::size_t>(i)],
                  (gdi::RGBQuad{level, level, level, 0}));
    }
    // The background index is 1, so the background colour becomes the grey of entry 1: (77 + 38100
    // + 203) >> 8 = 149.
    const std::uint8_t bg = (77 * 1 + 150 * 254 + 29 * 7) >> 8;
    EXPECT_EQ(image.GetBackgroundColor(), gdi::RGB(bg, bg, bg));
}

TEST(GifImageFrames, GrayscaleTurnsBitmapFramesGrey) {
    // Frames that have only a bitmap become 8-bit grey at every depth, an 8-bit colour picture
    // included; with encoding asked for, the written file holds the grey picture.
    const auto colourPalette = [](int count) {
        std::vector<gdi::RGBQuad> palette(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>((i * 7) & 0xFF),
                                                    static_cast<std::uint8_t>(255 - i),
                                                    static_cast<std::uint8_t>(i * 29), 0};
        }
        return palette;
    };
    // Builds a 5 x 3 picture with pixel value (x + 3y). 1-bit pixels are packed high bit first and
    // 4-bit pixels high nibble first. 24-bit pixels are stored blue, green, red.
    const auto picture = [&](int bits) {
        gdi::Bitmap bitmap(5, 3, bits);
        if (bits <= 8) {
            bitmap.SetPalette(colourPalette(1 << bits));
        }
        for (int y = 0; y < 3; ++y) {
            std::uint8_t* row = bitmap.Row(y);
            for (int x = 0; x < 5; ++x) {
                const int value = (x + 3 * y) % (bits <= 8 ? 1 << bits : 256);
                if (bits == 1) {
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (value << (7 - x % 8)));
                } else if (bits == 4) {
                    row[x / 2] =
                        static_cast<std::uint8_t>(row[x / 2] | (value << (x % 2 == 0 ? 4 : 0)));
                } else if (bits == 8) {
                    row[x] = static_cast<std::uint8_t>(value);
                } else {
                    row[3 * x] = static_cast<std::uint8_t>(value * 40);
                    row[3 * x + 1] = static_cast<std::uint8_t>(255 - value * 9);
                    row[3 * x + 2] = static_cast<std::uint8_t>(value * 17);
                }
            }
        }
        return bitmap;
    };
    // Reads a 24-bit pixel as blue, green, red and any other depth through its palette, giving a
    // comparable colour.
    const auto colourAt = [](const gdi::Bitmap& bitmap, int x, int y) {
        if (bitmap.BitsPerPixel() == 24) {
            const std::uint8_t* p = bitmap.Row(y) + 3 * x;
            return gdi::RGB(p[2], p[1], p[0]);
        }
        return bitmap.Palette()[static_cast<std::size_t>(PixelAt(bitmap, x, y))].ToColor();
    };
    const auto grey = [](gdi::ColorRef c) {
        const auto level = static_cast<std::uint8_t>(
            (77 * gdi::GetRValue(c) + 150 * gdi::GetGValue(c) + 29 * gdi::GetBValue(c)) >> 8);
        return gdi::RGB(level, level, level);
    };
    for (const int bits : {1, 4, 8, 24}) {
        for (const bool encode : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (encode ? " bits, encoded" : " bits"));
            const gdi::Bitmap source = picture(bits);
            // The colour of pixel (1, 0) is made transparent. After Grayscale, it must have become
            // its grey equivalent.
            const gdi::ColorRef transparent = colourAt(source, 1, 0);
            TGIFImage image;
            image.AddFrame(source, transparent);
            image.Grayscale(encode);
            TGIFFrame& frame = image.GetFrame(0);
            EXPECT_TRUE(frame.IsGrayscale());
            // With encoding asked for, the frame gains encoded image data. Otherwise it stays a
            // bitmap only.
            EXPECT_EQ(frame.Item().ImageData.has_value(), encode);
            EXPECT_EQ(frame.TransparentColor(), grey(transparent));
            const gdi::Bitmap& result = *frame.GetBitmap();
            ASSERT_EQ(result.BitsPerPixel(), 8);
            TGIFImage written;
            // The image is saved and loaded back, and the decoded picture must show the same grey
            // as the in-memory result.
            Load(written, plix::test::Save(image));
            const gdi::Bitmap& decoded = *written.GetBitmap();
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    const gdi::ColorRef expected = grey(colourAt(source, x, y));
                    ASSERT_EQ(colourAt(result, x, y), expected) << x << ',' << y;
                    ASSERT_EQ(colourAt(decoded, x, y), expected) << x << ',' << y;
                }
            }
        }
    }
}

TEST(GifImageDraw, StretchedAndTransparent) {
    // 2 x 2 frame: indices 0 1 / 2 3, index 3 transparent.
    GifBuilder gif("GIF89a", 2, 2, 4);
    gif.GraphicControl(0, true, 0, 3).Descriptor(0, 0, 2, 2);
    // Indices 0, 1 and 2 go in 3 bits. By then entries 6 and 7 exist, so code 3 and the end code 5
    // take 4 bits.
    const auto raster = PackCodes(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}});
    gif.bytes.insert(gif.bytes.end(), raster.begin(), raster.end());
    gif.Trailer();
    TGIFImage image;
    Load(image, gif.bytes);
    ASSERT_FALSE(image.GetCorrupted());

    gdi::Bitmap target(4, 4, 24);
    // Every byte of the target is set to 0x11, so pixels the draw leaves untouched can be
    // recognised.
    std::fill(target.Bits().begin(), target.Bits().end(), 0x11);
    gdi::Canvas canvas(target);
    // A 2 x 2 frame stretched to 4 x 4 covers 2 x 2 target pixels per source pixel. (3, 1) comes
    // from source (1, 0), and (3, 3) from the transparent (1, 1).
    canvas.StretchDraw(gdi::Rect{0, 0, 4, 4}, image);
    auto colorAt = [&](int x, int y) {
        const std::uint8_t* p = target.Row(y) + 3 * x;
        return gdi::RGB(p[2], p[1], p[0]);
    };
    EXPECT_EQ(colorAt(0, 0), GifBuilder::TableColor(0));
    EXPECT_EQ(colorAt(3, 1), GifBuilder::TableColor(1));
    EXPECT_EQ(colorAt(1, 3), GifBuilder::TableColor(2));
    EXPECT_EQ(colorAt(3, 3), gdi::RGB(0x11, 0x11, 0x11)); // left out

    image.SetTransparent(false);
    // With transparency switched off, index 3 is drawn in its table colour.
    canvas.StretchDraw(gdi::Rect{0, 0, 4, 4}, image);
    EXPECT_EQ(colorAt(3, 3), GifBuilder::TableColor(3));
}

} // namespace

namespace {

TEST(GifImageFrames, AssignFromAndToBitmapPictures) {
    gdi::Bitmap pixels(3, 2, 24);
    // 24-bit rows hold blue, green, red, so byte 0 of row 0 is the top-left pixel's blue.
    pixels.Row(0)[0] = 200; // blue of the top-left pixel
    gdi::BitmapGraphic picture(pixels);
    picture.SetTransparentColor(gdi::RGB(0, 0, 0));
    picture.SetTransparent(true);

    TGIFImage image;
    // A bitmap picture with transparency becomes a single 89a frame that keeps the transparent
    // colour.
    image.Assign(&picture);
    ASSERT_EQ(image.GetCount(), 1);
    EXPECT_EQ(image.Version(), TGIFVersion::gv89a);
    EXPECT_EQ(image.GetFrame(0).TransparentColor(), gdi::RGB(0, 0, 0));
    EXPECT_EQ(image.GetScreenWidth(), 3);

    // A picture that is not a bitmap is drawn onto magenta.
    TGIFImage other;
    other.AddFrame(pixels);
    TGIFFrame frame(&image);
    // The frame is assigned from the other image as a plain Graphic. The top-left pixel's blue of
    // 200 must survive the conversion.
    frame.Assign(static_cast<const gdi::Graphic&>(other));
    EXPECT_EQ(frame.GetBitmap()->Row(0)[0], 200);

    gdi::BitmapGraphic target;
    // Assigning to a bitmap picture carries over the size and the transparent colour.
    image.AssignTo(target);
    ASSERT_TRUE(target.HandleAllocated());
    EXPECT_EQ(target.Width(), 3);
    EXPECT_TRUE(target.Transparent());
    EXPECT_EQ(gdi::ColorToRGB(target.TransparentColor()), gdi::RGB(0, 0, 0));

    // A null Graphic pointer empties the image.
    image.Assign(static_cast<const gdi::Graphic*>(nullptr));
    EXPECT_EQ(image.GetCount(), 0);
}

TEST(GifImageFrames, BitmapStreamLayout) {
    // A frame with a 4-colour table decodes to a 4-bit bitmap whose unused entries are 0x80.
    GifBuilder gif("GIF89a", 5, 3, 4);
    gif.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
    TGIFImage image;
    Load(image, gif.bytes);
    // The stream is a BMP file: a 14-byte file header and a 40-byte info header end at byte 54.
    // The fields at offsets 10, 28 and 34 are the pixel offset, bits per pixel and image size.
    const auto stream = image.GetFrame(0).SaveToBitmapStream();
    const auto bytes = stream->Bytes();
    auto le32 = [&](std::size_t at) {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    EXPECT_EQ(bytes[28], 4);             // bits per pixel
    EXPECT_EQ(le32(10), 54u + 4u * 16u); // pixels after the 16-entry colour table
    // Each row holds 5 nibbles, which take 3 bytes and are padded to 4. Three rows make 12 bytes.
    EXPECT_EQ(le32(34), 3u * 4u);        // rows of 5 nibbles padded to 4 bytes
    // Table entry 1 is red 1, green 254, blue 7, stored as 7, 254, 1, 0. The byte at +2 is
    // therefore red, 1.
    EXPECT_EQ(bytes[54 + 4 * 1 + 2], 1); // entry 1: red 1 (blue, green, red, 0)
    for (std::size_t i = 54 + 4 * 4; i < 54 + 4 * 16; ++i) {
        EXPECT_EQ(bytes[i], 0x80) << i;
    }
    // The bottom row comes first: row 2 starts with index (0 + 6) mod 4 = 2.
    EXPECT_EQ(bytes[54 + 64] >> 4, 2);
    // The raster layer's reader gives back the frame's picture.
    const gdi::Bitmap read = gdi::ReadBmp(bytes);
    ASSERT_EQ(read.BitsPerPixel(), 4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(PixelAt(read, x, y), (x + 3 * y) % 4);
        }
    }
}

} // namespace
