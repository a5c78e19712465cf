// Rectangles of uncompressed BMP files: those taking (nearly) whole rows are read in runs of
// rows, several runs for a tall one; narrow ones row by row. Either way the bytes are those of
// the drawing layer's decode of the file, at every depth, in both row orders, from left edges
// inside a byte.

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/Reader_p.h"

#include "platform/gdi/BmpFile.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace imagelib;

namespace {

constexpr int kWidth = 3001; // 24-bit rows of 9004 bytes, padded
constexpr int kHeight = 500;

// The bits of the rectangle's row y cut out of the decoded picture, starting at bit 0, the bits
// after its last pixel clear.
std::vector<std::uint8_t> ExpectedRow(const gdi::Bitmap& decoded, const detail::Area& area, int y) {
    const int depth = decoded.BitsPerPixel();
    const std::uint8_t* source = decoded.Row(area.top + y);
    const std::size_t bytes = (static_cast<std::size_t>(area.width) * depth + 7) / 8;
    if (depth >= 8) {
        const std::uint8_t* first = source + static_cast<std::size_t>(area.left) * depth / 8;
        return {first, first + bytes};
    }
    std::vector<std::uint8_t> row(bytes, 0);
    for (int x = 0; x < area.width; ++x) {
        const std::size_t from = static_cast<std::size_t>(area.left + x) * depth;
        const std::size_t to = static_cast<std::size_t>(x) * depth;
        const unsigned value = (source[from / 8] >> (8 - depth - from % 8)) & ((1u << depth) - 1);
        row[to / 8] |= static_cast<std::uint8_t>(value << (8 - depth - to % 8));
    }
    return row;
}

} // namespace

TEST(BmpRect, RunsAndSingleRowsReadTheBytesOfTheDecode) {
    // Taller than one run at the deep depths, so that a whole-picture read takes several runs
    // and the last one is cut short.
    ASSERT_GT(std::int64_t{kWidth} * 3 * kHeight, 2 * detail::kBmpRunBytes);
    struct Rect {
        const char* name;
        detail::Area area;
    };
    const Rect rects[] = {
        {"whole picture", {0, 0, kWidth, kHeight}},
        {"full-width band from row 7", {0, 7, kWidth, 480}},
        {"nearly full width from pixel 3 (runs)", {3, 100, kWidth - 5, 37}},
        {"narrow from pixel 1001 (row by row from 16 bits on)", {1001, 200, 123, 90}},
        {"last pixel", {kWidth - 1, kHeight - 1, 1, 1}},
    };
    const plix::test::TempDir dir;
    std::mt19937 random(3);
    for (const int depth : {1, 4, 8, 16, 24, 32}) {
        gdi::Bitmap written(kWidth, kHeight, depth);
        const int pixelBytes = (kWidth * depth + 7) / 8;
        for (int y = 0; y < kHeight; ++y) {
            for (int i = 0; i < pixelBytes; ++i) {
                // The decode makes the fourth byte of 32-bit pixels 0: it is written so.
                written.Row(y)[i] =
                    depth == 32 && i % 4 == 3 ? 0 : static_cast<std::uint8_t>(random());
            }
            if (kWidth * depth % 8 != 0) {
                written.Row(y)[pixelBytes - 1] &=
                    static_cast<std::uint8_t>(0xFF << (8 - kWidth * depth % 8));
            }
        }
        for (const gdi::BmpRowOrder order :
             {gdi::BmpRowOrder::BottomUp, gdi::BmpRowOrder::TopDown}) {
            const std::vector<std::uint8_t> file = gdi::EncodeBmp(written, {.order = order});
            const std::string path = (dir / "picture.bmp").string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            const gdi::Bitmap decoded = gdi::ReadBmp(file);
            for (const Rect& rect : rects) {
                SCOPED_TRACE(std::to_string(depth) + " bits, " +
                             (order == gdi::BmpRowOrder::TopDown ? "top-down, " : "bottom-up, ") +
                             rect.name);
                const detail::Area& area = rect.area;
                BitmapHandle handle;
                ASSERT_EQ(LoadFileRect(path, handle, area.left, area.top, area.width, area.height),
                          kSuccess);
                ASSERT_EQ(handle.width, area.width);
                ASSERT_EQ(handle.height, area.height);
                ASSERT_EQ(handle.bitsPerPixel, depth);
                int wrongRows = 0;
                for (int y = 0; y < area.height; ++y) {
                    const std::vector<std::uint8_t> expected = ExpectedRow(decoded, area, y);
                    const std::uint8_t* row = handle.pixels.Row(y);
                    if (!std::equal(expected.begin(), expected.end(), row) ||
                        !std::all_of(row + expected.size(), row + handle.pixels.Stride(),
                                     [](std::uint8_t b) { return b == 0; })) {
                        if (wrongRows == 0) {
                            ADD_FAILURE() << "row " << y << " differs first";
                        }
                        ++wrongRows;
                    }
                }
                EXPECT_EQ(wrongRows, 0);
            }
        }
    }
}
