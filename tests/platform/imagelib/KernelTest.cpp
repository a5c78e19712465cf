/*
 * Exercises the in-memory bitmap calls and the display helpers. These cover creating and freeing
 * handles, depth conversion with and without a supplied palette, and palette entry access. They
 * also cover flipping, resizing, row reads and writes, filling, load completion, frame pattern
 * resources, device contexts and paint palettes. Paint24 writes a colour function into a 24-bit
 * handle in blue, green, red order, and Palette reads back the whole colour table. Pixel checks go
 * through HandleRgb, so indexed and true-colour handles compare by the colours they show.
 */
#include "MagickFiles.h"

#include "platform/imagelib/Display.h"
#include "platform/imagelib/Kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

using namespace imagelib;

namespace {

// A 24-bit picture whose pixel (x, y) has the colour colour(x, y).
template <typename Colour> void Paint24(BitmapHandle& handle, Colour colour) {
    for (int y = 0; y < handle.height; ++y) {
        for (int x = 0; x < handle.width; ++x) {
            const gdi::RGBQuad c = colour(x, y);
            // Three bytes per pixel from the row start. Padding bytes at the end of each row are
            // left as they were.
            std::uint8_t* pixel = handle.pixels.Row(y) + 3 * x;
            pixel[0] = c.blue;
            pixel[1] = c.green;
            pixel[2] = c.red;
        }
    }
}

// Reads every entry from index 0, sized by the handle's current palette.
std::vector<gdi::RGBQuad> Palette(const BitmapHandle& handle) {
    std::vector<gdi::RGBQuad> entries(handle.pixels.Palette().size());
    GetPaletteEntries(handle, 0, entries);
    return entries;
}

} // namespace

TEST(ImagingKernel, CreateRecordsTheFieldsAndRefusesBadArguments) {
    struct Case {
        int width, height, bitsPerPixel, bytesPerLine;
    } const good[] = {{1, 1, 1, 4}, {33, 2, 1, 8},  {7, 3, 4, 4},
                      {5, 2, 8, 8}, {5, 2, 24, 16}, {3, 1, 32, 12}};
    for (const Case& c : good) {
        BitmapHandle handle;
        ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, c.width, c.height, c.bitsPerPixel),
                  kSuccess);
        EXPECT_TRUE(handle.allocated);
        EXPECT_EQ(handle.bytesPerLine, c.bytesPerLine);
        // Depths up to 8 start with 2^depth colours, so 4 bits gives 16. Deeper ones report 0.
        EXPECT_EQ(handle.colorCount, c.bitsPerPixel <= 8 ? 1 << c.bitsPerPixel : 0);
        FreeBitmap(handle);
        EXPECT_FALSE(handle.allocated);
        // FreeBitmap resets the recorded size as well as the allocation flag.
        EXPECT_EQ(handle.width, 0);
    }
    const Case bad[] = {
        {0, 5, 8, 0}, {5, 0, 8, 0}, {-1, 5, 8, 0}, {5, 5, 3, 0}, {2000000000, 2000000000, 24, 0}};
    for (const Case& c : bad) {
        BitmapHandle handle;
        EXPECT_LT(CreateBitmap(handle, MemoryKind::Large, c.width, c.height, c.bitsPerPixel), 0);
        EXPECT_FALSE(handle.allocated);
    }
}

TEST(ImagingKernel, DepthConversionKeepsColoursItCanKeep) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 13, 7, 24), kSuccess);
    const gdi::RGBQuad colours[] = {
        {0, 0, 0, 0}, {255, 255, 255, 0}, {10, 200, 30, 0}, {1, 2, 3, 0}, {90, 90, 250, 0}};
    // The colour index (x * 3 + y) % 5 cycles all five colours. For example, pixel (1, 2) takes
    // colour 0.
    Paint24(handle, [&](int x, int y) { return colours[(x * 3 + y) % 5]; });
    const auto original = plix::test::HandleRgb(handle);

    // Five colours fit any palette of eight bits: exact.
    ASSERT_EQ(ConvertDepth(handle, 8, kConvertToPalette, nullptr, 0), kSuccess);
    EXPECT_EQ(handle.bitsPerPixel, 8);
    EXPECT_EQ(handle.colorCount, 5);
    EXPECT_TRUE(plix::test::HandleRgb(handle) == original);
    // Widening back is exact, and so is the round through 32 bits.
    ASSERT_EQ(ConvertDepth(handle, 32, kConvertToTrueColor, nullptr, 0), kSuccess);
    ASSERT_EQ(ConvertDepth(handle, 24, kConvertToTrueColor, nullptr, 0), kSuccess);
    // 13 pixels at 24 bits take 39 bytes, padded to 40.
    EXPECT_EQ(handle.bytesPerLine, 40);
    EXPECT_TRUE(plix::test::HandleRgb(handle) == original);
    // Sixteen bits keep five bits per channel.
    ASSERT_EQ(ConvertDepth(handle, 16, kConvertToTrueColor, nullptr, 0), kSuccess);
    const auto coarse = plix::test::HandleRgb(handle);
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        // A 5-bit channel has levels 8 apart, so an error of up to 7 per byte is allowed.
        EXPECT_LE(std::abs(coarse[i] - original[i]), 7);
    }
}

TEST(ImagingKernel, ManyColoursGetAnOptimisedPaletteWithinTheColourCount) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 128, 64, 24), kSuccess);
    // Each x gives its own first component and each y its own second, so all 8192 pixels differ.
    // The palette must therefore be chosen rather than copied.
    Paint24(handle, [](int x, int y) {
        return gdi::RGBQuad{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 4),
                            static_cast<std::uint8_t>((x + y) % 256), 0};
    });
    const auto original = plix::test::HandleRgb(handle);
    for (const int count : {0, 64}) {
        SCOPED_TRACE(count);
        BitmapHandle copy;
        ASSERT_EQ(CreateBitmap(copy, MemoryKind::Conventional, 128, 64, 24), kSuccess);
        // Each count starts from a fresh copy of the 24-bit pixels, because ConvertDepth changes
        // the handle it is given.
        std::copy(handle.pixels.Bits().begin(), handle.pixels.Bits().end(),
                  copy.pixels.Bits().begin());
        ASSERT_EQ(ConvertDepth(copy, 8, kConvertToPalette, nullptr, count), kSuccess);
        // A count of 0 allows up to 256 entries; otherwise the count is the limit.
        EXPECT_LE(copy.colorCount, count == 0 ? 256 : count);
        const auto reduced = plix::test::HandleRgb(copy);
        long total = 0;
        for (std::size_t i = 0; i < reduced.size(); ++i) {
            total += std::abs(reduced[i] - original[i]);
        }
        // A median cut stays within a few levels per channel on a smooth picture.
        EXPECT_LT(static_cast<double>(total) / static_cast<double>(reduced.size()),
                  count == 0 ? 6.0 : 12.0);
    }
}

TEST(ImagingKernel, ConversionWithAPaletteMapsToUsableEntriesAndKeepsIndices) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 256, 2, 8), kSuccess);
    std::vector<gdi::RGBQuad> palette(256);
    for (int i = 0; i < 256; ++i) {
        // Entries differ only in their first component, so nearness is decided by that value
        // alone.
        palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), 0, 0, 0};
    }
    palette[7] = palette[3]; // a duplicate colour under a second index
    ASSERT_EQ(SetPaletteEntries(handle, 0, palette), kSuccess);
    for (int x = 0; x < 256; ++x) {
        handle.pixels.Row(0)[x] = static_cast<std::uint8_t>(x);
        handle.pixels.Row(1)[x] = static_cast<std::uint8_t>(255 - x);
    }
    const auto before = handle.pixels.Bits();
    // The indices are copied out, since a conversion may replace the storage that Bits refers to.
    const std::vector<std::uint8_t> indices(before.begin(), before.end());

    // Every entry locked: nothing moves, duplicates included, all 256 colours stay in use.
    auto locked = palette;
    for (auto& entry : locked) {
        entry.reserved = kPaletteEntryLocked;
    }
    ASSERT_EQ(ConvertDepth(handle, 8, kConvertToPalette, locked.data(), 250), kSuccess);
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), handle.pixels.Bits().begin()));
    EXPECT_EQ(handle.colorCount, 256);
    EXPECT_EQ(Palette(handle)[3].reserved, 0); // the flags are not stored

    // Only the first 250 usable: indices 250..255 move to the nearest of them (249).
    ASSERT_EQ(ConvertDepth(handle, 8, kConvertToPalette, palette.data(), 250), kSuccess);
    EXPECT_EQ(handle.colorCount, 250);
    EXPECT_EQ(handle.pixels.Row(0)[7], 7);
    EXPECT_EQ(handle.pixels.Row(0)[249], 249);
    EXPECT_EQ(handle.pixels.Row(0)[255], 249);
    EXPECT_EQ(handle.pixels.Row(1)[0], 249);
}

TEST(ImagingKernel, IndexedDepthsWidenWithoutChangingIndices) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 9, 3, 4), kSuccess);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 9; ++x) {
            const int index = (x + y * 9) % 16;
            // Two pixels share a byte, with the even pixel in the high nibble. Pixel (0, 0) with
            // index 0 and pixel (1, 0) with index 1 form byte 0x01.
            handle.pixels.Row(y)[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
        }
    }
    const auto rgb = plix::test::HandleRgb(handle);
    ASSERT_EQ(ConvertDepth(handle, 8, kConvertToPalette, nullptr, 0), kSuccess);
    // Pixel (4, 1) has index (4 + 9) % 16 = 13. At 8 bits it sits alone in byte 4 of row 1.
    EXPECT_EQ(handle.pixels.Row(1)[4], (4 + 9) % 16);
    EXPECT_TRUE(plix::test::HandleRgb(handle) == rgb);
}

TEST(ImagingKernel, FlipAndResize) {
    BitmapHandle handle;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 4, 3, 24), kSuccess);
    Paint24(handle, [](int x, int y) {
        return gdi::RGBQuad{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 0};
    });
    ASSERT_EQ(FlipVertical(handle), kSuccess);
    EXPECT_EQ(handle.pixels.Row(0)[1], 2); // green of the old bottom row
    ASSERT_EQ(FlipVertical(handle), kSuccess);
    EXPECT_EQ(handle.pixels.Row(0)[1], 0);

    // Doubling from 4 × 3 to 8 × 6 takes pixel (x, y) from source (x / 2, y / 2). Byte 0 then
    // holds x / 2 and byte 1 holds y / 2, and 8 pixels × 3 bytes give exactly 24 bytes per line.
    ASSERT_EQ(ResizeBitmap(handle, 8, 6, ResizeMode::Nearest), kSuccess);
    EXPECT_EQ(handle.width, 8);
    EXPECT_EQ(handle.bytesPerLine, 24);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(handle.pixels.Row(y)[3 * x], x / 2);
            EXPECT_EQ(handle.pixels.Row(y)[3 * x + 1], y / 2);
        }
    }
    // A refused resize leaves the handle as it was, still 8 wide.
    EXPECT_LT(ResizeBitmap(handle, 0, 6, ResizeMode::Nearest), 0);
    EXPECT_EQ(handle.width, 8);

    // Resampling a single colour gives that colour; an indexed picture keeps its palette.
    BitmapHandle flat;
    ASSERT_EQ(CreateBitmap(flat, MemoryKind::Conventional, 10, 10, 8), kSuccess);
    std::vector<gdi::RGBQuad> palette(256, gdi::RGBQuad{0, 0, 0, 0});
    palette[5] = {40, 80, 120, 0};
    SetPaletteEntries(flat, 0, palette);
    std::fill(flat.pixels.Bits().begin(), flat.pixels.Bits().end(), 5);
    // Every resampled pixel must point at an entry equal to palette[5], whichever index it uses.
    ASSERT_EQ(ResizeBitmap(flat, 3, 17, ResizeMode::Resample), kSuccess);
    EXPECT_EQ(flat.bitsPerPixel, 8);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Palette(flat)[flat.pixels.Row(y)[x]], palette[5]);
        }
    }
}

TEST(ImagingKernel, RowsAndPaletteCallsCheckTheirBounds) {
    BitmapHandle handle;
    std::uint8_t row[32] = {};
    // Row calls on a handle that was never created are refused this way.
    EXPECT_EQ(PutRow(handle, row, 0, 4), kErrorNotAllocated);
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 3, 2, 24), kSuccess);
    std::fill(std::begin(row), std::end(row), 0x77);
    // The handle stays held from OpenRowAccess until CloseRowAccess.
    ASSERT_EQ(OpenRowAccess(handle), kSuccess);
    EXPECT_TRUE(IsHeld(handle));
    EXPECT_EQ(PutRow(handle, row, 1, 32), kSuccess); // clipped to the 12-byte row
    // A height of 2 allows only rows 0 and 1.
    EXPECT_EQ(PutRow(handle, row, 2, 4), kErrorArgument);
    EXPECT_EQ(PutRow(handle, row, -1, 4), kErrorArgument);
    ASSERT_EQ(CloseRowAccess(handle), kSuccess);
    EXPECT_FALSE(IsHeld(handle));
    std::uint8_t back[32] = {};
    // The read also stops at 12 bytes: byte 11 is the last 0x77 written and byte 12 keeps its 0.
    // Row 0 shows the write touched only row 1.
    EXPECT_EQ(GetRow(handle, back, 1, 32), kSuccess);
    EXPECT_EQ(back[11], 0x77);
    EXPECT_EQ(back[12], 0);
    EXPECT_EQ(handle.pixels.Row(0)[0], 0);

    std::vector<gdi::RGBQuad> entries(3);
    EXPECT_LT(SetPaletteEntries(handle, 0, entries), 0); // true colour has no palette
    BitmapHandle indexed;
    ASSERT_EQ(CreateBitmap(indexed, MemoryKind::Conventional, 3, 2, 4), kSuccess);
    // A 4-bit palette has 16 entries. Starting at 13, three entries end at 15, while starting at
    // 14 would need index 16.
    EXPECT_EQ(SetPaletteEntries(indexed, 13, entries), kSuccess);
    EXPECT_LT(SetPaletteEntries(indexed, 14, entries), 0);
    EXPECT_LT(GetPaletteEntries(indexed, -1, entries), 0);
}

TEST(ImagingKernel, FillUsesIndicesForPalettesAndRgbOtherwise) {
    struct Case {
        int bitsPerPixel;
        gdi::ColorRef colour;
        std::vector<std::uint8_t> firstBytes;
    } const cases[] = {
        {1, 1, {0xFF}},
        {4, 0x0A, {0xAA}},
        {8, gdi::PaletteIndex(200), {200}},
        {24, gdi::RGB(1, 2, 3), {3, 2, 1, 3}},
        {32, gdi::RGB(1, 2, 3), {3, 2, 1, 0, 3}},
    };
    // At 1 and 4 bits the colour is an index repeated through each byte, so 1 gives 0xFF and 0x0A
    // gives 0xAA. At 24 and 32 bits it is RGB stored blue first, and row 1 is checked, so the fill
    // must go past the first row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitsPerPixel);
        BitmapHandle handle;
        ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 9, 2, c.bitsPerPixel), kSuccess);
        ASSERT_EQ(FillBitmap(handle, c.colour), kSuccess);
        EXPECT_TRUE(std::equal(c.firstBytes.begin(), c.firstBytes.end(), handle.pixels.Row(1)));
    }
}

TEST(ImagingKernel, CompleteLoadedBitmapGivesTheDefaultResolution) {
    BitmapHandle handle;
    handle.loadFixups = kFixupResolution;
    // With kFixupResolution pending, the default is filled in and the flag cleared. The second
    // call, with nothing pending, keeps 300.
    EXPECT_EQ(CompleteLoadedBitmap(handle), kSuccess);
    EXPECT_EQ(handle.xResolution, kDefaultResolution);
    EXPECT_EQ(handle.loadFixups, 0u);
    handle.xResolution = 300;
    EXPECT_EQ(CompleteLoadedBitmap(handle), kSuccess);
    EXPECT_EQ(handle.xResolution, 300);
}

TEST(ImagingDisplay, FramePatternsCrawlDownOneRowPerFrame) {
    // Frame 0 top-down is the stored rows read bottom first.
    const char* topDown[8] = {"0000ffff", "000ffff0", "00ffff00", "0ffff000",
                              "ffff0000", "fff0000f", "ff0000ff", "f0000fff"};
    for (int frame = 0; frame < 8; ++frame) {
        SCOPED_TRACE(frame);
        const auto pattern = LoadResourceBitmap("FRAMERGN" + std::to_string(frame));
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->BitsPerPixel(), 4);
        for (int y = 0; y < 8; ++y) {
            // Frame f moves the pattern down f rows, wrapping around. For example, row 0 of frame
            // 1 is topDown[7], "f0000fff".
            const char* expected = topDown[(y - frame + 8) % 8];
            for (int x = 0; x < 8; ++x) {
                // Even pixels are in the high nibble and odd ones in the low.
                const int index = x % 2 ? pattern->Row(y)[x / 2] & 15 : pattern->Row(y)[x / 2] >> 4;
                EXPECT_EQ(index, expected[x] == 'f' ? 15 : 0);
            }
        }
        EXPECT_EQ(pattern->Palette()[15], (gdi::RGBQuad{255, 255, 255, 0}));
        EXPECT_EQ(pattern->Palette()[0], (gdi::RGBQuad{0, 0, 0, 0}));
    }
    // Only FRAMERGN0 to FRAMERGN7 exist; 8 and a bare name give no bitmap.
    EXPECT_FALSE(LoadResourceBitmap("FRAMERGN8").has_value());
    EXPECT_FALSE(LoadResourceBitmap("FRAMERGN").has_value());
}

TEST(ImagingDisplay, ContextsAreOwnedByTheHandleAndHoldIt) {
    BitmapHandle handle;
    // No context can be made for a handle without a bitmap.
    EXPECT_EQ(CreateBitmapDC(handle), nullptr);
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 5, 5, 8), kSuccess);
    gdi::DeviceContext* first = CreateBitmapDC(handle);
    gdi::DeviceContext* second = CreateBitmapDC(handle);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->SelectedBitmap(), &handle.pixels);
    EXPECT_TRUE(IsHeld(handle));
    // The handle stays held while any of its contexts remains, and deleting the last one releases
    // it.
    DeleteBitmapDC(handle, first);
    EXPECT_TRUE(IsHeld(handle));
    DeleteBitmapDC(handle, second);
    EXPECT_FALSE(IsHeld(handle));
    DeleteBitmapDC(handle, second); // twice: nothing happens
    // A conversion replaces the storage; an open context follows it.
    gdi::DeviceContext* third = CreateBitmapDC(handle);
    ASSERT_EQ(ConvertDepth(handle, 24, kConvertToTrueColor, nullptr, 0), kSuccess);
    EXPECT_EQ(third->SelectedBitmap(), &handle.pixels);
    // The depth check shows the context sees the new 24-bit storage, not the old 8-bit pixels.
    EXPECT_EQ(third->BitsPerPixel(), 24);
}

TEST(ImagingDisplay, PaintPaletteIsTheColourTableOfIndexedBitmaps) {
    BitmapHandle handle;
    const gdi::DeviceContext screen;
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 2, 2, 24), kSuccess);
    // A true-colour handle has no colour table, so no paint palette is made.
    EXPECT_EQ(CreatePaintPalette(screen, handle), nullptr);
    // The same handle is created again at 4 bits, and its 16-entry table becomes the paint
    // palette, entry for entry.
    ASSERT_EQ(CreateBitmap(handle, MemoryKind::Conventional, 2, 2, 4), kSuccess);
    const auto palette = CreatePaintPalette(screen, handle);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->Count(), 16);
    EXPECT_EQ(palette->Entries()[15], handle.pixels.Palette()[15]);
}
