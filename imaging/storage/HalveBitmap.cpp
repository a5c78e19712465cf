#include "imaging/storage/HalveBitmap.h"

#include <cstddef>
#include <vector>

bool HalveBitmap(const gdi::Bitmap& source, gdi::Bitmap& target) {
    if (source.BitsPerPixel() != 24 || target.BitsPerPixel() != 24 || target.Empty() ||
        target.Width() * 2 != source.Width() || target.Height() * 2 != source.Height()) {
        return false;
    }
    const auto width = static_cast<std::size_t>(target.Width());
    const std::size_t bytes = 6 * width;
    // The two source rows summed first (a loop the compiler vectorises), then neighbours.
    std::vector<std::uint16_t> sums(bytes);
    for (int y = 0; y < target.Height(); ++y) {
        const std::uint8_t* upper = source.Row(2 * y);
        const std::uint8_t* lower = source.Row(2 * y + 1);
        for (std::size_t i = 0; i < bytes; ++i) {
            sums[i] = static_cast<std::uint16_t>(upper[i] + lower[i]);
        }
        std::uint8_t* out = target.Row(y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint16_t* pair = sums.data() + 6 * x;
            out[3 * x] = static_cast<std::uint8_t>((pair[0] + pair[3] + 2) >> 2);
            out[3 * x + 1] = static_cast<std::uint8_t>((pair[1] + pair[4] + 2) >> 2);
            out[3 * x + 2] = static_cast<std::uint8_t>((pair[2] + pair[5] + 2) >> 2);
        }
    }
    return true;
}
