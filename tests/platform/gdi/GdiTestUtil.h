#pragma once
// Helpers for the raster layer's tests: bitmaps with seeded random content.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Convert.h"

#include <random>

namespace gdi::test {

inline Bitmap RandomBitmap(int width, int height, int depth, std::uint32_t seed) {
    Bitmap bitmap(width, height, depth);
    std::mt19937 random(seed);
    for (auto& byte : bitmap.Bits()) {
        byte = static_cast<std::uint8_t>(random());
    }
    // 32-bit pixels keep their unused byte at 0, as every writer of this layer does.
    if (depth == 32) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                bitmap.Row(y)[4 * x + 3] = 0;
            }
        }
    }
    return bitmap;
}

inline std::uint32_t ValueMask(int depth) {
    return depth >= 24 ? 0xFFFFFFu : (1u << depth) - 1u;
}

} // namespace gdi::test
