/*
 * Checks how a block transfer converts pixels between depths and how colour values are resolved.
 * Colour to 1-bit compares each pixel with the source background colour. 1-bit to colour paints
 * with the destination's text and background colours. Indexed to indexed of the same depth copies
 * the stored index, and the remaining cases pick the nearest palette entry. ConvertBitmap is
 * checked against NearestPaletteIndex, and the last test covers palette indices, system colours, a
 * selected logical palette and 16-bit rounding.
 */
#include "GdiTestUtil.h"

#include "core/Exception.h"
#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

using namespace gdi;

TEST(Conversion, ColourToMonochromeMakesTheSourceBackgroundWhite) {
    Bitmap source(4, 1, 24);
    const ColorRef colours[] = {RGB(10, 20, 30), RGB(255, 255, 255), RGB(10, 20, 30), RGB(0, 0, 0)};
    DeviceContext src(source);
    for (int x = 0; x < 4; ++x) {
        SetPixel(src, x, 0, colours[x]);
    }
    src.SetBkColor(RGB(10, 20, 30));
    Bitmap mono(4, 1, 1);
    DeviceContext dst(mono);
    // Only pixels equal to the source background colour become 1, and all others become 0. So
    // columns 0 and 2 give 1, and the pure white at column 1 gives 0.
    ASSERT_TRUE(BitBlt(dst, 0, 0, 4, 1, &src, 0, 0, SRCCOPY));
    EXPECT_EQ(PixelValue(mono, 0, 0), 1u);
    EXPECT_EQ(PixelValue(mono, 1, 0), 0u); // white but not the background colour
    EXPECT_EQ(PixelValue(mono, 2, 0), 1u);
    EXPECT_EQ(PixelValue(mono, 3, 0), 0u);
}

TEST(Conversion, MonochromeToColourUsesTextAndBackgroundColours) {
    Bitmap mono(2, 1, 1);
    SetPixelValue(mono, 1, 0, 1);
    const DeviceContext src = DeviceContext::ForReading(mono);
    for (const int depth : {24, 32, 16, 8}) {
        SCOPED_TRACE(depth);
        Bitmap target(2, 1, depth);
        if (depth == 8) {
            // The 8-bit palette holds red at entry 7, blue at entry 9 and black everywhere else,
            // so both expected colours are stored exactly.
            std::vector<RGBQuad> palette(256, RGBQuad{0, 0, 0, 0});
            palette[7] = RGBQuad::FromColor(RGB(255, 0, 0));
            palette[9] = RGBQuad::FromColor(RGB(0, 0, 255));
            target.SetPalette(palette);
        }
        DeviceContext dst(target);
        dst.SetTextColor(RGB(255, 0, 0));
        dst.SetBkColor(RGB(0, 0, 255));
        // A 0 bit takes the text colour and a 1 bit takes the background colour. Pixel 0 is 0 and
        // becomes red; pixel 1 was set to 1 and becomes blue.
        ASSERT_TRUE(BitBlt(dst, 0, 0, 2, 1, &src, 0, 0, SRCCOPY));
        EXPECT_EQ(PixelColor(target, 0, 0), RGB(255, 0, 0));
        EXPECT_EQ(PixelColor(target, 1, 0), RGB(0, 0, 255));
    }
}

TEST(Conversion, IndexedOfEqualDepthCombinesIndicesAndOtherwiseTakesNearestEntry) {
    Bitmap source(3, 1, 8);
    std::vector<RGBQuad> sourcePalette(256);
    sourcePalette[1] = RGBQuad::FromColor(RGB(250, 0, 0));
    sourcePalette[2] = RGBQuad::FromColor(RGB(0, 0, 240));
    source.SetPalette(sourcePalette);
    SetPixelValue(source, 0, 0, 1);
    SetPixelValue(source, 1, 0, 2);
    // Index 200 has no palette colour assigned. The 8-bit copy keeps 200 as is, while the 4-bit
    // copy maps it to the black entry 0.
    SetPixelValue(source, 2, 0, 200);
    const DeviceContext src = DeviceContext::ForReading(source);

    // Same depth: the stored index moves, whatever the palettes say.
    Bitmap same(3, 1, 8);
    DeviceContext sameDc(same);
    ASSERT_TRUE(BitBlt(sameDc, 0, 0, 3, 1, &src, 0, 0, SRCCOPY));
    EXPECT_EQ(PixelValue(same, 0, 0), 1u);
    EXPECT_EQ(PixelValue(same, 2, 0), 200u);

    // 8 to 4 bits: the nearest of the 16 standard colours (red 255,0,0 is entry 9; blue 12).
    Bitmap four(3, 1, 4);
    DeviceContext fourDc(four);
    ASSERT_TRUE(BitBlt(fourDc, 0, 0, 3, 1, &src, 0, 0, SRCCOPY));
    EXPECT_EQ(PixelValue(four, 0, 0), 9u);
    EXPECT_EQ(PixelValue(four, 1, 0), 12u);
    EXPECT_EQ(PixelValue(four, 2, 0), 0u); // black

    // Colour to indexed: nearest entry.
    Bitmap colour(1, 1, 24);
    DeviceContext colourDc(colour);
    SetPixel(colourDc, 0, 0, RGB(200, 190, 180));
    Bitmap indexed(1, 1, 4);
    DeviceContext indexedDc(indexed);
    ASSERT_TRUE(BitBlt(indexedDc, 0, 0, 1, 1, &colourDc, 0, 0, SRCCOPY));
    // Among the 16 standard colours, the nearest to 200,190,180 is the grey 192,192,192.
    EXPECT_EQ(PixelColor(indexed, 0, 0), RGB(192, 192, 192));
}

TEST(Conversion, ConvertBitmapReadsBackThroughAPalette) {
    const Bitmap colour = test::RandomBitmap(9, 5, 24, 4);
    const std::vector<RGBQuad> palette = {
        RGBQuad::FromColor(RGB(0, 0, 0)), RGBQuad::FromColor(RGB(255, 255, 255)),
        RGBQuad::FromColor(RGB(255, 0, 0)), RGBQuad::FromColor(RGB(0, 0, 255))};
    const Bitmap four = ConvertBitmap(colour, 4, palette);
    ASSERT_EQ(four.BitsPerPixel(), 4);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            const ColorRef c = PixelColor(colour, x, y);
            // Each converted pixel must hold exactly the index that NearestPaletteIndex picks for
            // the source colour, so the conversion and the lookup must also agree on ties.
            EXPECT_EQ(static_cast<int>(PixelValue(four, x, y)), NearestPaletteIndex(palette, c));
        }
    }
    // Back to 24 bits gives the palette colours; 16 bits keeps 5 bits per channel.
    const Bitmap back = ConvertBitmap(four, 24);
    EXPECT_EQ(PixelColor(back, 3, 2), palette[PixelValue(four, 3, 2)].ToColor());
    const Bitmap sixteen = ConvertBitmap(colour, 16);
    const ColorRef c = PixelColor(colour, 1, 1);
    const ColorRef c16 = PixelColor(sixteen, 1, 1);
    // Comparing the top five bits of red and blue checks that 16-bit storage drops only the low
    // bits; green is not compared.
    EXPECT_EQ(GetRValue(c16) >> 3, GetRValue(c) >> 3);
    EXPECT_EQ(GetBValue(c16) >> 3, GetBValue(c) >> 3);
    // Depth 7 must be rejected with an exception rather than produce a bitmap.
    EXPECT_THROW(ConvertBitmap(colour, 7), core::EInvalidGraphicOperation);
}

TEST(Conversion, ColourValuesOfEveryKind) {
    Bitmap eight(1, 1, 8);
    DeviceContext dc(eight);
    // Palette-index colours give the index itself on an indexed bitmap.
    EXPECT_EQ(dc.PixelValue(PaletteIndex(255)), 255u);
    EXPECT_EQ(dc.PixelValue(0x010000FF), 255u);
    // Palette-relative and system colours resolve to RGB first (grey ramp: nearest level).
    EXPECT_EQ(dc.PixelValue(PaletteRGB(100, 100, 100)), 100u);
    EXPECT_EQ(dc.PixelValue(clBtnFace), 192u);
    EXPECT_EQ(ColorToRGB(clBtnFace), RGB(192, 192, 192));
    EXPECT_EQ(ColorToRGB(clWindow), RGB(255, 255, 255));
    EXPECT_EQ(ColorToRGB(clWindowText), RGB(0, 0, 0));
    EXPECT_EQ(ColorToRGB(clHighlight), RGB(0, 0, 128));
    EXPECT_EQ(ColorToRGB(0x80000063), RGB(0, 0, 0)); // unknown index
    EXPECT_EQ(ColorToRGB(clNone), clNone);
    // A selected logical palette resolves palette-index colours.
    dc.SelectPalette(std::make_shared<Palette>(std::vector<RGBQuad>{
        RGBQuad::FromColor(RGB(1, 2, 3)), RGBQuad::FromColor(RGB(250, 250, 250))}));
    EXPECT_EQ(dc.ToRGB(PaletteIndex(1)), RGB(250, 250, 250));
    // RealizePalette reports the two entries of the selected palette.
    EXPECT_EQ(dc.RealizePalette(), 2);
    EXPECT_EQ(GetNearestColor(dc, PaletteIndex(1)), RGB(250, 250, 250));
    Bitmap sixteen(1, 1, 16);
    DeviceContext dc16(sixteen);
    // 16-bit storage cannot hold 7 or 128 exactly, so the nearest representable colour comes back
    // as 255,0,132.
    EXPECT_EQ(GetNearestColor(dc16, RGB(255, 7, 128)), RGB(255, 0, 132));
}
