/*
 * Checks the masked transfers against an independent per-pixel oracle. Mask and source are first
 * brought to the destination's depth, palette, colours and size by an ordinary SRCCOPY StretchBlt.
 * Table-driven cases vary the three depths, scaling and stretch modes. Each case runs once
 * directly and once through a caller-supplied scratch bitmap, and both results must match byte for
 * byte. Further tests check a 1-bit mask with no conversion, failure on missing bitmaps, success
 * on empty rectangles, and the row routine MaskedRow.
 */
#include "GdiTestUtil.h"

#include "platform/gdi/Masked.h"
#include "platform/gdi/Pixels.h"

#include <gtest/gtest.h>

#include <string>

using namespace gdi;
using gdi::test::RandomBitmap;
using gdi::test::ValueMask;

namespace {

// One table row. A case scales whenever width or height differs from sourceWidth or sourceHeight;
// for example, 26x22 from 13x11 doubles the image.
struct Case {
    const char* name;
    int depth;       // destination and source
    int sourceDepth; // source
    int maskDepth;
    int width, height;             // destination rectangle
    int sourceWidth, sourceHeight; // source and mask rectangle
    StretchMode mode;              // destination's (and the source's)
    StretchMode maskMode;
    // When true, DestinationContext sets text and background colours other than black and white.
    // These change how 1-bit pixels convert to colour and back.
    bool colours; // destination text and background colours other than black and white
};

const Case kCases[] = {
    {"24 through 1, same size", 24, 24, 1, 13, 11, 13, 11, COLORONCOLOR, COLORONCOLOR, false},
    {"8 through 8, same size", 8, 8, 8, 7, 5, 7, 5, COLORONCOLOR, COLORONCOLOR, false},
    {"1 through 1, odd bits", 1, 1, 1, 19, 3, 19, 3, COLORONCOLOR, COLORONCOLOR, false},
    {"24 through 24, 1x1", 24, 24, 24, 1, 1, 1, 1, COLORONCOLOR, COLORONCOLOR, false},
    {"24 through 8 from 8", 24, 8, 8, 9, 9, 9, 9, COLORONCOLOR, COLORONCOLOR, false},
    {"24 through 1, coloured context", 24, 24, 1, 10, 4, 10, 4, COLORONCOLOR, COLORONCOLOR, true},
    {"8 through 1 from 24", 8, 24, 1, 11, 6, 11, 6, COLORONCOLOR, COLORONCOLOR, true},
    {"24 through 1, enlarged 2x", 24, 24, 1, 26, 22, 13, 11, COLORONCOLOR, COLORONCOLOR, false},
    {"24 through 1, shrunk 3:1", 24, 24, 1, 5, 4, 15, 12, COLORONCOLOR, COLORONCOLOR, false},
    {"24 through 8, halftone both", 24, 24, 8, 7, 5, 20, 13, HALFTONE, HALFTONE, false},
    {"24 through 1, image halftone, mask sampled", 24, 24, 1, 9, 7, 31, 17, HALFTONE, COLORONCOLOR,
     false},
    {"8 through 8, halftone, odd ratio", 8, 8, 8, 13, 3, 7, 11, HALFTONE, COLORONCOLOR, false},
    {"1 through 24, enlarged", 1, 24, 24, 17, 9, 5, 4, COLORONCOLOR, COLORONCOLOR, false},
    {"24 through 24, enlarged halftone", 24, 24, 24, 21, 8, 6, 5, HALFTONE, HALFTONE, true},
};

// Formats the pixel position and the bitmap size for failure messages.
std::string Describe(const Bitmap& bitmap, int x, int y) {
    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " of " +
           std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height());
}

// A context on bitmap with the case's colours and stretch mode.
DeviceContext DestinationContext(Bitmap& bitmap, const Case& c) {
    DeviceContext dc(bitmap);
    // The case's mode is set on the destination, so MaskedStretchBlt and the oracle's own
    // transfers scale the image the same way.
    dc.SetStretchBltMode(c.mode);
    if (c.colours) {
        dc.SetTextColor(RGB(200, 10, 40));
        dc.SetBkColor(RGB(20, 220, 90));
    }
    return dc;
}

// A picture or mask as the destination's own transfer makes it: SRCCOPY, stretched with mode.
Bitmap AsDestination(const Case& c, const Bitmap& like, const DeviceContext& from,
                     StretchMode mode) {
    // The converted picture has the destination's depth and palette at the destination rectangle's
    // size, so each value read from it compares directly with destination pixels.
    Bitmap converted(c.width, c.height, like.BitsPerPixel());
    converted.SetPalette(like.Palette());
    DeviceContext dc = DestinationContext(converted, c);
    // The mode passed in replaces the case's mode, which lets the mask be converted with maskMode.
    dc.SetStretchBltMode(mode);
    EXPECT_TRUE(StretchBlt(dc, 0, 0, c.width, c.height, &from, 0, 0, c.sourceWidth, c.sourceHeight,
                           SRCCOPY));
    return converted;
}

// The oracle: every pixel (destination AND mask) OR (source AND NOT mask), with mask and
// source as the destination's single transfers convert them.
void ExpectMasked(const Case& c, const Bitmap& before, const Bitmap& after, const Bitmap& mask,
                  const Bitmap& source, int x, int y) {
    const int depth = before.BitsPerPixel();
    for (int j = 0; j < after.Height(); ++j) {
        for (int i = 0; i < after.Width(); ++i) {
            const std::uint32_t d = ReadPixelAny(depth, before.Row(j), i);
            std::uint32_t expected = d;
            const int k = i - x;
            const int l = j - y;
            // Pixels outside the placed rectangle must keep their old value. Inside it, mask bits
            // choose between the two: a 1 keeps the destination and a 0 takes the source. At 8
            // bits, d = 0xF0, m = 0x0F and s = 0xAA give 0x00 | 0xA0 = 0xA0.
            if (k >= 0 && k < c.width && l >= 0 && l < c.height) {
                const std::uint32_t m = ReadPixelAny(depth, mask.Row(l), k);
                const std::uint32_t s = ReadPixelAny(depth, source.Row(l), k);
                // The final mask drops the bits above the depth, because ~m sets all 32 bits.
                expected = ((d & m) | (s & ~m)) & ValueMask(depth);
            }
            ASSERT_EQ(ReadPixelAny(depth, after.Row(j), i), expected) << Describe(after, i, j);
        }
    }
}

} // namespace

TEST(Masked, StretchedDrawMatchesPerPixelCombination) {
    // Each bitmap takes the next seed, so every bitmap differs, yet each run repeats exactly.
    std::uint32_t seed = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bitmap source =
            RandomBitmap(c.sourceWidth + 2, c.sourceHeight + 1, c.sourceDepth, ++seed);
        const Bitmap mask =
            RandomBitmap(c.sourceWidth + 2, c.sourceHeight + 1, c.maskDepth, ++seed);
        const DeviceContext sourceDC = DeviceContext::ForReading(source);
        const DeviceContext maskDC = DeviceContext::ForReading(mask);
        // The rectangles sit inside larger bitmaps, away from their corners.
        const Bitmap before = RandomBitmap(c.width + 5, c.height + 3, c.depth, ++seed);
        Bitmap target = before;
        DeviceContext dc = DestinationContext(target, c);
        // The destination rectangle sits at (3,2) with margins on every side, so ExpectMasked also
        // checks that nothing outside it changed.
        ASSERT_TRUE(MaskedStretchBlt(dc, 3, 2, c.width, c.height, sourceDC, 1, 1, c.sourceWidth,
                                     c.sourceHeight, maskDC, c.maskMode));
        // The oracle reads the same source rectangle from views that start at it.
        Bitmap sourcePart(c.sourceWidth, c.sourceHeight, c.sourceDepth);
        sourcePart.SetPalette(source.Palette());
        Bitmap maskPart(c.sourceWidth, c.sourceHeight, c.maskDepth);
        maskPart.SetPalette(mask.Palette());
        {
            DeviceContext a(sourcePart);
            DeviceContext b(maskPart);
            ASSERT_TRUE(BitBlt(a, 0, 0, c.sourceWidth, c.sourceHeight, &sourceDC, 1, 1, SRCCOPY));
            ASSERT_TRUE(BitBlt(b, 0, 0, c.sourceWidth, c.sourceHeight, &maskDC, 1, 1, SRCCOPY));
        }
        const DeviceContext sourcePartDC = DeviceContext::ForReading(sourcePart);
        const DeviceContext maskPartDC = DeviceContext::ForReading(maskPart);
        // The mask is converted with maskMode and the source with the case's mode, the same two
        // modes MaskedStretchBlt is given.
        ExpectMasked(c, before, target, AsDestination(c, before, maskPartDC, c.maskMode),
                     AsDestination(c, before, sourcePartDC, c.mode), 3, 2);

        // A scratch of the caller's, larger than needed, holding stale pixels and at an offset,
        // gives the same pixels.
        Bitmap scratch = RandomBitmap(c.width + 9, c.height + 4, c.depth, ++seed);
        scratch.SetPalette(before.Palette());
        DeviceContext scratchDC = DestinationContext(scratch, c);
        Bitmap again = before;
        DeviceContext againDC = DestinationContext(again, c);
        ASSERT_TRUE(MaskedStretchBlt(againDC, 3, 2, c.width, c.height, sourceDC, 1, 1,
                                     c.sourceWidth, c.sourceHeight, maskDC, c.maskMode, &scratchDC,
                                     {4, 3}));
        // The scratch run must reproduce the direct run's bytes exactly.
        EXPECT_TRUE(std::equal(again.Bits().begin(), again.Bits().end(), target.Bits().begin()));
    }
}

TEST(Masked, UnstretchedDrawMatchesPerPixelCombination) {
    std::uint32_t seed = 100;
    for (const Case& c : kCases) {
        // MaskedBlt takes no source size, so only cases whose destination and source sizes agree
        // are used.
        if (c.width != c.sourceWidth || c.height != c.sourceHeight) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const Bitmap source = RandomBitmap(c.width + 4, c.height + 2, c.sourceDepth, ++seed);
        const Bitmap mask = RandomBitmap(c.width + 1, c.height + 3, c.maskDepth, ++seed);
        const DeviceContext sourceDC = DeviceContext::ForReading(source);
        const DeviceContext maskDC = DeviceContext::ForReading(mask);
        const Bitmap before = RandomBitmap(c.width + 2, c.height + 2, c.depth, ++seed);
        Bitmap target = before;
        DeviceContext dc = DestinationContext(target, c);
        // Destination (1,2), source (3,1) and mask (1,2) use different offsets, and the copies
        // below read the same rectangles.
        ASSERT_TRUE(MaskedBlt(dc, 1, 2, c.width, c.height, sourceDC, 3, 1, maskDC, 1, 2));

        Bitmap sourcePart(c.width, c.height, c.sourceDepth);
        sourcePart.SetPalette(source.Palette());
        Bitmap maskPart(c.width, c.height, c.maskDepth);
        maskPart.SetPalette(mask.Palette());
        {
            DeviceContext a(sourcePart);
            DeviceContext b(maskPart);
            ASSERT_TRUE(BitBlt(a, 0, 0, c.width, c.height, &sourceDC, 3, 1, SRCCOPY));
            ASSERT_TRUE(BitBlt(b, 0, 0, c.width, c.height, &maskDC, 1, 2, SRCCOPY));
        }
        const DeviceContext sourcePartDC = DeviceContext::ForReading(sourcePart);
        const DeviceContext maskPartDC = DeviceContext::ForReading(maskPart);
        // Both conversions use the case's image mode here, since MaskedBlt is given no mode for
        // the mask.
        ExpectMasked(c, before, target, AsDestination(c, before, maskPartDC, c.mode),
                     AsDestination(c, before, sourcePartDC, c.mode), 1, 2);

        // Through a reused scratch with stale pixels: the same result.
        Bitmap scratch = RandomBitmap(c.width + 3, c.height + 3, c.depth, ++seed);
        scratch.SetPalette(before.Palette());
        DeviceContext scratchDC = DestinationContext(scratch, c);
        Bitmap again = before;
        DeviceContext againDC = DestinationContext(again, c);
        ASSERT_TRUE(
            MaskedBlt(againDC, 1, 2, c.width, c.height, sourceDC, 3, 1, maskDC, 1, 2, &scratchDC));
        EXPECT_TRUE(std::equal(again.Bits().begin(), again.Bits().end(), target.Bits().begin()));
    }
}

// Independent of any conversion: a 1-bit mask keeps the destination where it is white and
// shows the sampled source where it is black.
TEST(Masked, WhiteMaskKeepsBlackMaskShows) {
    const Bitmap source = RandomBitmap(6, 4, 24, 7);
    const Bitmap mask = RandomBitmap(6, 4, 1, 8);
    const Bitmap before = RandomBitmap(12, 8, 24, 9);
    Bitmap target = before;
    DeviceContext dc(target);
    dc.SetStretchBltMode(COLORONCOLOR);
    ASSERT_TRUE(MaskedStretchBlt(dc, 0, 0, 12, 8, DeviceContext::ForReading(source), 0, 0, 6, 4,
                                 DeviceContext::ForReading(mask), COLORONCOLOR));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            // The 6x4 bitmaps are doubled exactly to 12x8, so sampling maps destination x,y to
            // source x/2,y/2. For example, pixel 5,3 reads source and mask pixel 2,1.
            const bool white = ReadPixelAny(1, mask.Row(y / 2), x / 2) != 0;
            const std::uint32_t expected = white ? ReadPixelAny(24, before.Row(y), x)
                                                 : ReadPixelAny(24, source.Row(y / 2), x / 2);
            ASSERT_EQ(ReadPixelAny(24, target.Row(y), x), expected) << Describe(target, x, y);
        }
    }
}

TEST(Masked, MissingBitmapsFailEmptyRectanglesSucceed) {
    Bitmap target(4, 4, 24);
    DeviceContext dc(target);
    const Bitmap pixels(4, 4, 24);
    const DeviceContext source = DeviceContext::ForReading(pixels);
    const DeviceContext none;
    // A context with no bitmap makes the call fail, whether it is given as the mask or as the
    // source.
    EXPECT_FALSE(MaskedBlt(dc, 0, 0, 4, 4, source, 0, 0, none, 0, 0));
    EXPECT_FALSE(MaskedBlt(dc, 0, 0, 4, 4, none, 0, 0, source, 0, 0));
    DeviceContext unselected;
    EXPECT_FALSE(
        MaskedStretchBlt(unselected, 0, 0, 4, 4, source, 0, 0, 4, 4, source, COLORONCOLOR));
    // A zero width or a negative height leaves nothing to draw, and that counts as success.
    EXPECT_TRUE(MaskedBlt(dc, 0, 0, 0, 4, source, 0, 0, source, 0, 0));
    EXPECT_TRUE(MaskedStretchBlt(dc, 0, 0, 4, -1, source, 0, 0, 4, 4, source, COLORONCOLOR));
}

TEST(Masked, RowMatchesPerPixelCombination) {
    struct RowCase {
        const char* name;
        int depth;
        int maskDepth;
        int left, count;
    } const cases[] = {
        {"8 through 8", 8, 8, 3, 29},     {"8 through 1", 8, 1, 5, 20},
        {"24 through 1", 24, 1, 7, 17},   {"24 through 8", 24, 8, 0, 31},
        {"24 through 24", 24, 24, 2, 30}, {"8 through 24: unchanged", 8, 24, 1, 31},
    };
    constexpr int kWidth = 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap target = RandomBitmap(kWidth, 1, c.depth, 11);
        const Bitmap source = RandomBitmap(kWidth, 1, c.depth, 12);
        const Bitmap mask = RandomBitmap(kWidth, 1, c.maskDepth, 13);
        Bitmap result = target;
        // Only pixels left..left+count-1 are combined, and all others must stay as the target had
        // them. For example, "8 through 1" combines columns 5..24.
        MaskedRow(result.Row(0), source.Row(0), mask.Row(0), c.left, c.count, c.depth, c.maskDepth);
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t t = ReadPixelAny(c.depth, target.Row(0), x);
            const std::uint32_t s = ReadPixelAny(c.depth, source.Row(0), x);
            const std::uint32_t m = ReadPixelAny(c.maskDepth, mask.Row(0), x);
            // When no branch below applies, as for an 8-bit row through a 24-bit mask, the
            // expected value stays the target's, so the row must come out unchanged.
            std::uint32_t expected = t;
            if (x >= c.left && x < c.left + c.count) {
                if (c.maskDepth == 1) {
                    // A 1-bit mask selects whole pixels: a set bit keeps the target and a clear
                    // bit takes the source.
                    expected = m != 0 ? t : s;
                } else if (c.maskDepth == 8 && c.depth == 24) {
                    // An 8-bit mask over 24-bit pixels applies its byte to all three channels, so
                    // m = 0x0F gives 0x0F0F0F.
                    const std::uint32_t wide = m | (m << 8) | (m << 16);
                    expected = (t & wide) | (s & ~wide & 0xFFFFFFu);
                } else if (c.maskDepth == c.depth) {
                    expected = ((t & m) | (s & ~m)) & ValueMask(c.depth);
                }
            }
            ASSERT_EQ(ReadPixelAny(c.depth, result.Row(0), x), expected) << "pixel " << x;
        }
    }
}
