#include "imaging/storage/HalveBitmap.h"

#include <cstddef>

bool HalveBitmap(const gdi::Bitmap& source, gdi::Bitmap& target) {
    if (source.BitsPerPixel() != 24 || target.BitsPerPixel() != 24 || target.Empty() ||
        target.Width() * 2 != source.Width() || target.Height() * 2 != source.Height()) {
        return false;
    }
    const auto width = static_cast<std::size_t>(target.Width());
    for (int y = 0; y < target.Height(); ++y) {
        const std::uint8_t* upper = source.Row(2 * y);
        const std::uint8_t* lower = source.Row(2 * y + 1);
        std::uint8_t* out = target.Row(y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = 6 * x;
            for (std::size_t c = 0; c < 3; ++c) {
                const unsigned sum =
                    unsigned{upper[i + c]} + upper[i + 3 + c] + lower[i + c] + lower[i + 3 + c];
                out[3 * x + c] = static_cast<std::uint8_t>((sum + 2) >> 2);
            }
        }
    }
    return true;
}
