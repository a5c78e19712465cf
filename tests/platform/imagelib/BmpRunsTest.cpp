// The BMP reader takes rows from its stream in runs of about a megabyte: pictures of several
// runs, with a last run cut short, read back exactly what was written, in both row orders.

#include "platform/gdi/BmpFile.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct RunCase {
    const char* name;
    int width;
    int height;
    int bitsPerPixel;
    gdi::BmpRowOrder order;
};

const RunCase kRunCases[] = {
    {"24 bits, bottom-up, padded rows", 1001, 700, 24, gdi::BmpRowOrder::BottomUp},
    {"24 bits, top-down", 700, 1001, 24, gdi::BmpRowOrder::TopDown},
    {"1 bit, bottom-up", 4001, 3000, 1, gdi::BmpRowOrder::BottomUp},
    {"8 bits, bottom-up", 333, 4000, 8, gdi::BmpRowOrder::BottomUp},
    {"32 bits, two pixels a row", 2, 300001, 32, gdi::BmpRowOrder::BottomUp},
};

TEST(BmpRuns, PicturesOfSeveralRunsReadBackExactly) {
    std::mt19937 random(7);
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        gdi::Bitmap written(c.width, c.height, c.bitsPerPixel);
        // Pixel bytes only: padding stays zero, and 32-bit pixels keep their fourth byte 0 as
        // the reader makes it.
        const int pixelBytes = (c.width * c.bitsPerPixel + 7) / 8;
        for (int y = 0; y < c.height; ++y) {
            for (int i = 0; i < pixelBytes; ++i) {
                written.Row(y)[i] =
                    c.bitsPerPixel == 32 && i % 4 == 3 ? 0 : static_cast<std::uint8_t>(random());
            }
        }
        const std::vector<std::uint8_t> file = gdi::EncodeBmp(written, {.order = c.order});
        const gdi::Bitmap read = gdi::ReadBmp(file);
        ASSERT_EQ(read.Width(), c.width);
        ASSERT_EQ(read.Height(), c.height);
        ASSERT_EQ(read.BitsPerPixel(), c.bitsPerPixel);
        EXPECT_TRUE(std::equal(read.Bits().begin(), read.Bits().end(), written.Bits().begin(),
                               written.Bits().end()));
    }
}

} // namespace
