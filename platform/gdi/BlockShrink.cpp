/*
 * Reduces 24-bit pixels by whole-number factors, each output pixel being the rounded average of a
 * columns x rows block. WholeShrink decides whether a pair of sizes allows this and with which
 * block. ShrinkByBlocks then checks the bounds and writes, with a dedicated path for 2 x 2 blocks
 * and a general one that sums rows first and columns second.
 */
#include "platform/gdi/BlockShrink.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gdi {

namespace {

// The rounded average as the Halftone stretch takes it, (sum + n / 2 + 0.5) / n through one
// reciprocal, so that the bytes agree for every block size.
class Rounding {
public:
    // For 9 pixels, half is 4.5: a sum of 14 gives 18.5 / 9 = 2.05, stored as 2, and a sum of 13
    // gives 1.94, stored as 1.
    explicit Rounding(std::uint32_t count)
        : inverse_(1.0 / static_cast<double>(count)), half_(static_cast<double>(count / 2) + 0.5) {}
    std::uint8_t operator()(std::uint32_t sum) const {
        return static_cast<std::uint8_t>((sum + half_) * inverse_);
    }

private:
    double inverse_;
    double half_;
};

// 2 x 2 blocks, the halving of the smallest level: (sum + 2) / 4 is the same rounding.
void HalveRow(std::uint8_t* out, const std::uint8_t* upper, const std::uint8_t* lower, int width) {
    // Each output pixel takes two source pixels (6 bytes) from each of the two rows; channels are
    // added byte by byte, so their order is kept.
    for (int x = 0; x < width; ++x, out += 3, upper += 6, lower += 6) {
        for (int c = 0; c < 3; ++c) {
            const unsigned sum = upper[c] + upper[c + 3] + lower[c] + lower[c + 3];
            out[c] = static_cast<std::uint8_t>((sum + 2) >> 2);
        }
    }
}

} // namespace

std::optional<ShrinkBlock> WholeShrink(int width, int height, int sourceWidth, int sourceHeight) {
    // For example, 640 x 480 onto 160 x 120 gives a 4 x 4 block, while 100 onto 30 is not a whole
    // multiple and gives nullopt.
    if (width <= 0 || height <= 0 || sourceWidth < width || sourceHeight < height ||
        sourceWidth % width != 0 || sourceHeight % height != 0) {
        return std::nullopt;
    }
    const ShrinkBlock block{sourceWidth / width, sourceHeight / height};
    if (block.columns == 1 && block.rows == 1) {
        return std::nullopt;
    }
    return block;
}

bool ShrinkByBlocks(const BitmapView& target, int width, int height, const ConstBitmapView& source,
                    int sourceX, int sourceY, ShrinkBlock block) {
    // All checks come before any write, so false leaves the target as it was; the extents are
    // multiplied in 64 bits so that a large block cannot overflow int.
    if (target.BitsPerPixel() != 24 || source.BitsPerPixel() != 24 || width <= 0 || height <= 0 ||
        block.columns < 1 || block.rows < 1 || width > target.Width() || height > target.Height() ||
        sourceX < 0 || sourceY < 0 ||
        std::int64_t{width} * block.columns > source.Width() - std::int64_t{sourceX} ||
        std::int64_t{height} * block.rows > source.Height() - std::int64_t{sourceY}) {
        return false;
    }
    const std::ptrdiff_t first = std::ptrdiff_t{sourceX} * 3;
    if (block.columns == 2 && block.rows == 2) {
        for (int y = 0; y < height; ++y) {
            HalveRow(target.Row(y), source.Row(sourceY + 2 * y) + first,
                     source.Row(sourceY + 2 * y + 1) + first, width);
        }
        return true;
    }
    // Any other block: its rows summed column by column, then each pixel's columns.
    const Rounding average(static_cast<std::uint32_t>(block.columns * block.rows));
    // One sum per source byte of the strip that an output row covers: width * columns pixels,
    // three channels each.
    const auto bytes = static_cast<std::size_t>(width) * block.columns * 3;
    std::vector<std::uint32_t> sums(bytes);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0U);
        for (int r = 0; r < block.rows; ++r) {
            const std::uint8_t* row = source.Row(sourceY + y * block.rows + r) + first;
            for (std::size_t i = 0; i < bytes; ++i) {
                sums[i] += row[i];
            }
        }
        std::uint8_t* out = target.Row(y);
        const std::uint32_t* p = sums.data();
        // p walks the sums without being reset: each output pixel uses up the next columns
        // triplets.
        for (int x = 0; x < width; ++x, out += 3) {
            std::uint32_t b = 0;
            std::uint32_t g = 0;
            std::uint32_t r = 0;
            for (int c = 0; c < block.columns; ++c, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            out[0] = average(b);
            out[1] = average(g);
            out[2] = average(r);
        }
    }
    return true;
}

} // namespace gdi
