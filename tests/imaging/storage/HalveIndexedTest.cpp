// The direct halving of 8-bit colour tiles against the Halftone StretchBlt it stands in for:
// byte for byte the same on random tiles of odd sizes, whatever the palette holds.

#include "imaging/storage/HalveBitmap.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace {

using PaletteArray = std::array<gdi::RGBQuad, 256>;

// Calls entry once per index, 0 to 255 in order, with one generator seeded with 5. The "random"
// palette is therefore the same on every run, and each entry depends on how many draws the entries
// before it took.
PaletteArray MakePalette(const std::function<gdi::RGBQuad(int, std::mt19937&)>& entry) {
    std::mt19937 random(5);
    PaletteArray palette{};
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(i)] = entry(i, random);
    }
    return palette;
}

// The same value in all three channels and a zero fourth byte, e.g. Grey(36) is {36, 36, 36, 0}.
gdi::RGBQuad Grey(int value) {
    const auto v = static_cast<std::uint8_t>(value);
    return {v, v, v, 0};
}

struct PaletteCase {
    const char* name;
    PaletteArray palette;
};

} // namespace

// For each palette, target size and colour count, a source twice the target's size gets random
// indices below the count. With 4 colours only the first four palette entries appear. The source
// is halved twice: once by a Halftone StretchBlt and once by HalveIndexed. Then the two results
// must agree index by index.
TEST(HalveIndexed, MatchesHalftoneStretchBlt) {
    const PaletteCase palettes[] = {
        {"greys", MakePalette([](int i, std::mt19937&) { return Grey(i); })},
        {"random", MakePalette([](int, std::mt19937& random) {
             return gdi::RGBQuad{static_cast<std::uint8_t>(random()),
                                 static_cast<std::uint8_t>(random()),
                                 static_cast<std::uint8_t>(random()), 0};
         })},
        // Every colour four times, the copies scattered: the first of equals must win.
        {"duplicates", MakePalette([](int i, std::mt19937&) {
             // 37 is odd, so i * 37 mod 64 repeats with period 64. Each k from 0 to 63 is hit by
             // exactly four indices, e.g. k = 0 at i = 0, 64, 128 and 192, while k = 37 already
             // comes at i = 1.
             const int k = (i * 37) % 64;
             return gdi::RGBQuad{static_cast<std::uint8_t>(k * 4), static_cast<std::uint8_t>(k * 3),
                                 static_cast<std::uint8_t>(255 - k * 2), 0};
         })},
        // A few coarse greys and the rest black: averages fall halfway between entries.
        {"coarse greys",
         MakePalette([](int i, std::mt19937&) { return i < 8 ? Grey(i * 36) : gdi::RGBQuad{}; })},
        // Distinct indices of one colour next to near colours (ties at equal distance).
        {"near ties", MakePalette([](int i, std::mt19937&) {
             // The channels cycle with periods 3, 5 and 2, so index i and i + 30 are the same
             // colour. Neighbouring indices differ by one step in some channel.
             return gdi::RGBQuad{static_cast<std::uint8_t>(100 + (i % 3)),
                                 static_cast<std::uint8_t>(100 + (i % 5)),
                                 static_cast<std::uint8_t>(100 + (i % 2)), 0};
         })},
    };
    // Target sizes; the source is twice each side. The list covers single rows and columns, odd
    // sides and one large tile.
    const std::array<std::array<int, 2>, 6> sizes{
        {{1, 1}, {1, 7}, {7, 1}, {11, 13}, {33, 5}, {240, 120}}};
    for (const PaletteCase& palette : palettes) {
        for (const auto& [width, height] : sizes) {
            for (const int colours : {4, 256}) {
                SCOPED_TRACE(std::string(palette.name) + " " + std::to_string(width) + "x" +
                             std::to_string(height) + " of " + std::to_string(colours));
                gdi::Bitmap source(2 * width, 2 * height, 8);
                source.SetPalette(palette.palette);
                // Each size and colour count gets its own seed, e.g. 11 x 13 of 4 gives 11017.
                // Every palette sees the same indices for a given case.
                std::mt19937 random(static_cast<unsigned>(width * 1000 + height + colours));
                for (int y = 0; y < source.Height(); ++y) {
                    std::uint8_t* row = source.Row(y);
                    for (int x = 0; x < source.Width(); ++x) {
                        row[x] = static_cast<std::uint8_t>(random() % colours);
                    }
                }
                gdi::Bitmap expected(width, height, 8);
                expected.SetPalette(palette.palette);
                {
                    // The contexts exist only inside this block, so both are gone before the rows
                    // of expected are compared.
                    const gdi::DeviceContext from(source);
                    gdi::DeviceContext to(expected);
                    to.SetStretchBltMode(gdi::HALFTONE);
                    ASSERT_TRUE(gdi::StretchBlt(to, 0, 0, width, height, &from, 0, 0,
                                                source.Width(), source.Height(), gdi::SRCCOPY));
                }
                gdi::Bitmap halved(width, height, 8);
                halved.SetPalette(palette.palette);
                ASSERT_TRUE(HalveIndexed(source, halved));
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        // Stops at the first differing pixel and reports its position.
                        ASSERT_EQ(halved.Row(y)[x], expected.Row(y)[x]) << x << "," << y;
                    }
                }
            }
        }
    }
}

// Targets that are not a same-depth half of the source make HalveIndexed return false: 6 x 5 from
// 10 x 10, a 24-bit target and an empty bitmap.
TEST(HalveIndexed, LeavesOtherShapesToTheBlit) {
    gdi::Bitmap source(10, 10, 8);
    gdi::Bitmap odd(6, 5, 8);
    gdi::Bitmap colour(5, 5, 24);
    EXPECT_FALSE(HalveIndexed(source, odd));
    EXPECT_FALSE(HalveIndexed(source, colour));
    gdi::Bitmap none;
    EXPECT_FALSE(HalveIndexed(source, none));
}
