// The reduction by colour frequency gives, pixel for pixel and entry for entry, what the GIF
// picture's histogram mapping gives: layer files packed at 8 bits keep their bytes.

#include "platform/imagelib/Reduce.h"

#include "gif/ColorReduce.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A picture of w x h pixels drawing on a set of `colours` random colours, in runs of 3 pixels
// so that the counts differ.
gdi::Bitmap Picture(int width, int height, int colours, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> set(static_cast<std::size_t>(colours));
    for (std::uint32_t& colour : set) {
        colour = random() & 0xFFFFFFu;
    }
    gdi::Bitmap picture(width, height, 24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t colour = set[(static_cast<std::size_t>(x / 3) * 7919 +
                                              static_cast<std::size_t>(y) * 31 + random() % 2) %
                                             set.size()];
            row[3 * x] = static_cast<std::uint8_t>(colour);
            row[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(colour >> 16);
        }
    }
    return picture;
}

} // namespace

TEST(ImagingReduce, FrequentColoursMatchTheHistogramMapping) {
    struct Case {
        const char* name;
        int width, height, colours;
    } const cases[] = {
        {"one colour", 5, 3, 1},
        {"a column", 1, 7, 40},
        {"a row", 7, 1, 40},
        {"fewer colours than entries", 61, 47, 200},
        {"more colours than entries", 301, 13, 700},
        {"more colours than the table counts", 211, 190, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gdi::Bitmap picture = Picture(c.width, c.height, c.colours, 11);
        const gdi::Bitmap want =
            ReduceBitmap(picture, gdi::PixelFormat::Bit8, TMappingMethod::mmHistogram);
        const gdi::Bitmap got = imagelib::ReduceToFrequentColours(picture);
        ASSERT_EQ(got.BitsPerPixel(), 8);
        ASSERT_EQ(got.Width(), c.width);
        ASSERT_EQ(got.Height(), c.height);
        EXPECT_TRUE(std::equal(got.Palette().begin(), got.Palette().end(), want.Palette().begin(),
                               want.Palette().end()));
        EXPECT_TRUE(std::equal(got.Bits().begin(), got.Bits().end(), want.Bits().begin(),
                               want.Bits().end()));
    }
}
