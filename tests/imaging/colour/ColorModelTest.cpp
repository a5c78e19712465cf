/*
 * Checks the conversions between 8-bit RGB and hue/lightness/saturation, the packed colour forms
 * (TColor, RGBQUAD, 24-bit and 15-bit), and the black/white switch. The tests compare against
 * table rows, and one test round-trips every RGB triple.
 */
#include "imaging/colour/ColorModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct HlsCase {
    const char* name;
    std::uint8_t r, g, b;
    double h, l, s;
};

// For dark cyan the largest channel is 128 and the smallest 0, so lightness is (128 + 0) / 510 ≈
// 0.251. Saturation is 1 because the smallest channel is zero.
TEST(ColorModel, RGB2HLSOfTheCornerColours) {
    const HlsCase cases[] = {
        {"black", 0, 0, 0, 999.0, 0.0, 0.0},
        {"white", 255, 255, 255, 999.0, 1.0, 0.0},
        {"red", 255, 0, 0, 0.0, 0.5, 1.0},
        {"green", 0, 255, 0, 120.0, 0.5, 1.0},
        {"blue", 0, 0, 255, 240.0, 0.5, 1.0},
        {"magenta", 255, 0, 255, 300.0, 0.5, 1.0},
        {"dark cyan", 0, 128, 128, 180.0, 128.0 / 510.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at -1, which no expected value uses, so an output the call never
        // writes fails its check.
        double h = -1;
        double l = -1;
        double s = -1;
        RGB2HLS(c.r, c.g, c.b, h, l, s);
        EXPECT_DOUBLE_EQ(h, c.h);
        EXPECT_DOUBLE_EQ(l, c.l);
        EXPECT_DOUBLE_EQ(s, c.s);
    }
}

// Each channel is cut toward zero, not rounded: l = 0.5 gives 127.5 → 127 and l = 0.3 gives 76.5 →
// 76. For light orange, l = 0.75 and s = 1 give channels 1.0, 0.75 and 0.5 of 255, which is 255,
// 191 and 127. A hue of 480 comes out as green (120), and lightness outside 0..1 is limited to
// white or black.
TEST(ColorModel, HLS2RGBTruncatesEachChannel) {
    const HlsCase cases[] = {
        {"red", 255, 0, 0, 0.0, 0.5, 1.0},
        {"green", 0, 255, 0, 120.0, 0.5, 1.0},
        {"blue", 0, 0, 255, 240.0, 0.5, 1.0},
        {"achromatic grey", 127, 127, 127, 999.0, 0.5, 0.0},
        {"grey cut toward zero", 76, 76, 76, 0.0, 0.3, 0.0},
        {"hue 360 is hue 0", 255, 0, 0, 360.0, 0.5, 1.0},
        {"hue beyond 360 corrected once", 0, 255, 0, 480.0, 0.5, 1.0},
        {"light orange", 255, 191, 127, 30.0, 0.75, 1.0},
        {"lightness above one is limited", 255, 255, 255, 0.0, 1.5, 0.0},
        {"negative lightness is limited", 0, 0, 0, 0.0, -0.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at 1 so that the rows expecting 0 catch an output the call never
        // writes.
        std::uint8_t r = 1;
        std::uint8_t g = 1;
        std::uint8_t b = 1;
        HLS2RGB(c.h, c.l, c.s, r, g, b);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
}

// Every triple to HLS and back loses at most one step per channel, never gains.
TEST(ColorModel, EveryTripleRoundTripsWithinOneStep) {
    // Runs all 16,777,216 triples and counts every failure instead of stopping at the first.
    int failures = 0;
    std::string first;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                double h;
                double l;
                double s;
                RGB2HLS(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                        static_cast<std::uint8_t>(b), h, l, s);
                std::uint8_t r2;
                std::uint8_t g2;
                std::uint8_t b2;
                HLS2RGB(h, l, s, r2, g2, b2);
                const int dr = r - r2;
                const int dg = g - g2;
                const int db = b - b2;
                // A difference passes only when it is 0 or 1. For 2 the ~1 mask keeps bit 1, and
                // for -1 (a gained step) two's complement sets all the high bits, so both fail.
                if ((dr | dg | db) & ~1) [[unlikely]] {
                    // Only the first failing triple is kept, which keeps the message short.
                    if (failures++ == 0) {
                        first = std::to_string(r) + "," + std::to_string(g) + "," +
                                std::to_string(b) + " -> " + std::to_string(r2) + "," +
                                std::to_string(g2) + "," + std::to_string(b2);
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << "first: " << first;
}

TEST(ColorModel, PackedForms) {
    // Red sits in the low byte: 1, 2, 3 packs to 0x030201.
    EXPECT_EQ(RGB2TColor(1, 2, 3), 0x030201u);
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    TColor2RGB(0x80C0B0A0u, r, g, b); // the top byte is ignored, system colours included
    EXPECT_EQ(r, 0xA0);
    EXPECT_EQ(g, 0xB0);
    EXPECT_EQ(b, 0xC0);

    // RGBQUAD holds blue, green, red, reserved in that order: TColor 0x332211 has red 0x11, so the
    // quad starts with 0x33.
    const RGBQUAD quad = TColorToRGB(0x00332211u);
    EXPECT_EQ(quad, (RGBQUAD{0x33, 0x22, 0x11, 0}));
    EXPECT_EQ(RGBToTColor(quad), 0x332211u);
    // The 24-bit form puts red in bits 16-23 and ignores the top byte.
    EXPECT_EQ(Color24ToRGB(0xFF112233u), (RGBQUAD{0x33, 0x22, 0x11, 0}));
    // The reserved byte 0x77 is dropped on packing.
    EXPECT_EQ(RGBToColor24(RGBQUAD{0x33, 0x22, 0x11, 0x77}), 0x112233u);

    // Five bits per channel expand by copying the top bits into the low ones: 31 → 248 | 7 = 255.
    EXPECT_EQ(Color15ToRGB(0x7FFF), (RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(Color15ToRGB(0xFFFF), Color15ToRGB(0x7FFF)) << "bit 15 is ignored";
    EXPECT_EQ(Color15ToRGB(0x0000), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(Color15ToRGB(0x4210), (RGBQUAD{132, 132, 132, 0})); // 16 -> 128 | 4
    EXPECT_EQ(RGBToColor15(RGBQUAD{255, 255, 255, 0}), 0x7FFF);
    // Packing keeps the top five bits of each channel, with red in bits 10-14: 0xF8 → 31, 0x10 →
    // 2, 0x08 → 1.
    EXPECT_EQ(RGBToColor15(RGBQUAD{0x08, 0x10, 0xF8, 0}), (0x1F << 10) | (2 << 5) | 1);

    EXPECT_EQ(HLS2TColor(120.0, 0.5, 1.0), 0x00FF00u);
    EXPECT_EQ(HLS2RGBQUAD(240.0, 0.5, 1.0), (RGBQUAD{255, 0, 0, 0}));
    double h;
    double l;
    double s;
    TColor2HLS(0x0000FFu, h, l, s);
    EXPECT_DOUBLE_EQ(h, 0.0);
    RGBQUAD2HLS(RGBQUAD{255, 0, 0, 0}, h, l, s);
    EXPECT_DOUBLE_EQ(h, 240.0);
}

TEST(ColorModel, TColorToBWSwitchesAtChannelSum384) {
    EXPECT_EQ(TColorToBW(RGB2TColor(128, 128, 127)), 0xFFFFFFu); // 383
    EXPECT_EQ(TColorToBW(RGB2TColor(128, 128, 128)), 0u);        // 384
    // The top byte is ignored, so this is black with channel sum 0, which gives white.
    EXPECT_EQ(TColorToBW(0xFF000000u), 0xFFFFFFu);
}

} // namespace
