// Reading limits and write-back faithfulness of TGIFImage: the decoding budget of an image,
// tables without entries, data cut short inside fixed-size blocks, raster data that simply
// ends, graphic control blocks kept as read, and registry lookups that outlive changes.
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "gif/GifImage.h"
#include "gif/PictureRegistry.h"
#include "tests/TestSupport.h"
#include "tests/gif/CorruptedSetting.h"
#include "tests/gif/GifBuilder.h"
#include "tests/gif/GiflibDump.h"
#include "tools/gifinfo/GifDump.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using plix::test::CorruptedSetting;
using plix::test::GifBuilder;
using plix::test::MessageOf;
using plix::test::PackCodes;

// Reads the whole vector. decodeFirst makes loading decode the first frame, so decode errors
// surface during the read itself.
void Read(TGIFImage& image, const std::vector<std::uint8_t>& bytes, bool decodeFirst) {
    core::MemoryStream stream(bytes);
    image.ReadStream(stream.Size(), stream, decodeFirst);
}

// Copies the saved bytes out so they outlive the stream.
std::vector<std::uint8_t> Save(TGIFImage& image) {
    core::MemoryStream out;
    image.SaveToStream(out);
    const auto bytes = out.Bytes();
    return {bytes.begin(), bytes.end()};
}

TEST(GifDecodingBudget, DecodedFramesOfOneImageShareALimit) {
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
    // DecodeAllFrames stops at the third frame with the budget error, and the two frames already
    // decoded keep their bitmaps.
    EXPECT_EQ(MessageOf([&] { image.DecodeAllFrames(); }), "GIF image is too large");
    EXPECT_TRUE(image.GetFrame(0).HasBitmap());
    EXPECT_TRUE(image.GetFrame(1).HasBitmap());
    EXPECT_FALSE(image.GetFrame(2).HasBitmap());

    // Freeing a bitmap returns its share of the budget. Frame 2 now fits, and frame 0 in turn no
    // longer does.
    image.GetFrame(0).FreeBitmap();
    EXPECT_NE(image.GetFrame(2).GetBitmap(), nullptr);
    EXPECT_EQ(MessageOf([&] { image.GetFrame(0).GetBitmap(); }), "GIF image is too large");
    // Deleting a decoded frame releases its share too, so the remaining frame 0 decodes again.
    image.DeleteFrame(1);
    EXPECT_NE(image.GetFrame(0).GetBitmap(), nullptr);

    // A copy of the image has its own budget; reading again starts from nothing.
    TGIFImage copy;
    copy.Assign(&image);
    copy.GetFrame(0).FreeBitmap();
    EXPECT_NE(copy.GetFrame(0).GetBitmap(), nullptr);
    // Reading into the same image resets its budget, so frames 0 and 2 both decode.
    Read(image, gif.bytes, false);
    EXPECT_NE(image.GetFrame(0).GetBitmap(), nullptr);
    EXPECT_NE(image.GetFrame(2).GetBitmap(), nullptr);
}

// A frame of a file without any colour table.
std::vector<std::uint8_t> TablelessFile() {
    GifBuilder gif("GIF89a", 5, 3, 0);
    gif.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
    return gif.bytes;
}

TEST(GifColourTables, FrameWithoutAnyTable) {
    // Both tolerance settings must agree: a tableless frame reads without error but cannot be
    // decoded.
    for (const bool tolerate : {true, false}) {
        SCOPED_TRACE(tolerate);
        CorruptedSetting setting(tolerate);
        TGIFImage image;
        Read(image, TablelessFile(), false);
        ASSERT_EQ(image.GetCount(), 1);
        // A colour count of 0 is what decoding rejects with the power-of-2 message.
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

TEST(GifColourTables, FrameCopiedFromAnotherImageTakesItsTableAlongOnlyWhenItHasOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> source;
        bool local;
    };
    GifBuilder withGlobal("GIF89a", 5, 3, 4);
    withGlobal.Descriptor(0, 0, 5, 3).Raster(5, 3, 4, 2).Trailer();
    // A frame from a file with a global table takes that table along as a local one; a frame from
    // a file with no table gets none.
    const Case cases[] = {
        {"global table", withGlobal.bytes, true},
        {"no table", TablelessFile(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage source;
        Read(source, c.source, false);
        TGIFImage target;
        target.AddFrame(source.GetFrame(0));
        EXPECT_EQ(target.GetFrame(0).LocalColors(), c.local);
        const std::vector<std::uint8_t> written = Save(target);

        // The descriptor announces a table only when one follows, and giflib agrees.
        const auto peer = plix::test::DumpWithGiflib(written);
        EXPECT_TRUE(peer.ok);
        ASSERT_EQ(peer.frames.size(), 1u);
        // giflib sees the builder's 4-entry table as a local table, or 0 when none was written.
        EXPECT_EQ(peer.frames[0].localColors, c.local ? 4 : 0);
        TGIFImage again;
        Read(again, written, false);
        ASSERT_EQ(again.GetCount(), 1);
        EXPECT_FALSE(again.GetCorrupted());
        EXPECT_EQ(again.GetFrame(0).GetColorCount(), c.local ? 4 : 0);
        // The frame's raster data comes through AddFrame, Save and a second read unchanged.
        EXPECT_EQ(*again.GetFrame(0).Item().ImageData, *source.GetFrame(0).Item().ImageData);
    }
}

TEST(GifRead, DataEndingInsideAFixedSizePartIsAReadError) {
    // One sound frame, then a block cut short inside its fixed part.
    GifBuilder first("GIF89a", 8, 4, 4);
    first.Descriptor(0, 0, 8, 4).Raster(8, 4, 4, 2);
    const std::vector<std::uint8_t> head = first.bytes;
    // Appends one block after the sound frame and keeps only the first keep bytes of it. For
    // example, keeping 6 of the 10 descriptor bytes leaves that block 4 bytes short.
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
    // The error message must not depend on the tolerance setting.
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
            // EXPECT_GE does not stop the test, so this guard keeps GetFrame(0) from running on an
            // image with no frames.
            if (image.GetCount() > 0) {
                EXPECT_FALSE(image.GetFrame(0).Corrupted());
            }
        }
    }
}

TEST(GifRead, EveryCutOfAnAnimationKeepsWhatGiflibReads) {
    // Each block kind the reader knows, cut at every byte and read with damage tolerated: never
    // fewer frames than giflib, and every row giflib decodes decoded the same.
    GifBuilder gif("GIF89a", 9, 7, 4);
    gif.Loop("NETSCAPE2.0", 5).Comment("first");
    gif.GraphicControl(2, true, 3, 1).Descriptor(0, 0, 9, 7).Raster(9, 7, 4, 2);
    gif.GraphicControl(1, false, 4, 0).Descriptor(1, 1, 6, 5, 0x81);
    gif.Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).Raster(6, 5, 4, 3);
    gif.PlainText().Descriptor(0, 0, 9, 7, 0x40).Raster(9, 7, 4, 2).Comment("last").Trailer();
    CorruptedSetting setting(true);
    // Cuts start at 13, the end of the 6-byte signature and the 7-byte screen descriptor, so every
    // read has a complete screen.
    for (std::size_t cut = 13; cut <= gif.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<std::uint8_t> bytes(gif.bytes.begin(),
                                              gif.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        TGIFImage image;
        const std::string error = MessageOf([&] { Read(image, bytes, false); });
        const gifinfo::ImageDump ours = gifinfo::DumpImage(image);
        const gifinfo::ImageDump peer = plix::test::DumpWithGiflib(bytes);
        // Only the uncut file must read without error and yield all three frames.
        if (cut == gif.bytes.size()) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(ours.ok);
            EXPECT_EQ(ours.frames.size(), 3u);
        }
        // ASSERT so the loop below never indexes past ours.frames.
        ASSERT_GE(ours.frames.size(), peer.frames.size());
        for (std::size_t i = 0; i < peer.frames.size(); ++i) {
            const auto& a = ours.frames[i];
            const auto& b = peer.frames[i];
            // Rows giflib did not decode are skipped. Each row it did decode must be decoded here
            // too, with equal indices over giflib's frame width.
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

TEST(GifRead, RasterDataThatEndsEarlyIsNotDamage) {
    // Sound codes that stop before the last row: at an end code, or where the data runs out.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> raster;
        int rows;
    };
    // With code size 2, code 4 clears and code 5 ends. The pixel codes 1, 2 and 3 fill one row of
    // the 3-wide frame, so exactly one row is decoded.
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
            Read(image, gif.bytes, true);
            ASSERT_EQ(image.GetCount(), 1);
            EXPECT_FALSE(image.GetFrame(0).Corrupted());
            EXPECT_FALSE(image.GetCorrupted());
            EXPECT_EQ(image.GetFrame(0).DecodedRows(), c.rows);
            // The bitmap keeps the full height of 4 even when fewer rows were decoded.
            EXPECT_EQ(image.GetBitmap()->Height(), 4);
        }
    }
}

// Each case holds values the frame's settings may not express, such as a transparent index past
// the 4-entry table. These must still come back byte for byte.
TEST(GifWrite, GraphicControlBlocksAreWrittenAsRead) {
    struct Case {
        const char* name;
        int delay;
        bool transparent;
        int index;
    };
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
    // Once the interval changes, the new value is written and read back as 120.
    image.GetFrame(0).SetAnimateInterval(120);
    TGIFImage again;
    Read(again, Save(image), true);
    EXPECT_EQ(again.GetFrame(0).AnimateInterval(), 120);
}

TEST(PictureRegistry, LookupIsACopyThatOutlivesRegistryChanges) {
    // Takes a copy of the bmp entry, then grows and shrinks the registry around it.
    const std::optional<TPictureFormat> format = FindFileFormat("bmp");
    ASSERT_TRUE(format.has_value());
    // Enough registrations to move the registry's storage, then the format is removed.
    for (int i = 0; i < 64; ++i) {
        RegisterFileFormat("x" + std::to_string(i), "Test",
                           [] { return std::make_unique<TGIFImage>(); });
    }
    UnregisterFileFormat("bmp");
    EXPECT_EQ(format->Extension, "bmp");
    EXPECT_EQ(format->Description, "Bitmaps");
    EXPECT_NE(format->Create(), nullptr);
    EXPECT_FALSE(FindFileFormat("bmp").has_value());
    // Registering again from the copy works because the optional holds its own extension,
    // description and factory.
    RegisterFileFormat(format->Extension, format->Description, format->Create);
    for (int i = 0; i < 64; ++i) {
        UnregisterFileFormat("x" + std::to_string(i));
    }
    EXPECT_TRUE(FindFileFormat("bmp").has_value());
}

} // namespace
