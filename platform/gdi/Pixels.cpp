/*
 * Reads and writes single pixels at a runtime depth, converts whole bitmap rows to and from packed
 * 3-byte blue-green-red form, and finds the palette entry nearest a colour. The Any functions
 * forward to the depth-templated ReadPixel and WritePixel. UnpackRowBgr and PackRowBgr let
 * row-wise processing work in one 24-bit layout. NearestPaletteIndex matches a colour either
 * against a whole palette or against a list of candidate indices.
 */
#include "platform/gdi/Pixels.h"

#include <algorithm>
#include <limits>

namespace gdi {

std::uint32_t ReadPixelAny(int depth, const std::uint8_t* row, int x) {
    switch (depth) {
    case 1:
        return ReadPixel<1>(row, x);
    case 4:
        return ReadPixel<4>(row, x);
    case 8:
        return ReadPixel<8>(row, x);
    case 16:
        return ReadPixel<16>(row, x);
    case 24:
        return ReadPixel<24>(row, x);
    // Any depth other than 1, 4, 8, 16 or 24 is read as 32-bit.
    default:
        return ReadPixel<32>(row, x);
    }
}

void WritePixelAny(int depth, std::uint8_t* row, int x, std::uint32_t value) {
    switch (depth) {
    case 1:
        return WritePixel<1>(row, x, value);
    case 4:
        return WritePixel<4>(row, x, value);
    case 8:
        return WritePixel<8>(row, x, value);
    case 16:
        return WritePixel<16>(row, x, value);
    case 24:
        return WritePixel<24>(row, x, value);
    default:
        return WritePixel<32>(row, x, value);
    }
}

void UnpackRowBgr(ConstBitmapView bitmap, int y, std::uint8_t* bgr) {
    const std::uint8_t* row = bitmap.Row(y);
    const int width = bitmap.Width();
    switch (bitmap.BitsPerPixel()) {
    case 1:
    case 4:
    case 8: {
        const auto palette = bitmap.Palette();
        const int depth = bitmap.BitsPerPixel();
        for (int x = 0; x < width; ++x) {
            const std::uint32_t index = ReadPixelAny(depth, row, x);
            // An index past the colour table unpacks as RGBQuad{}.
            const RGBQuad entry = index < palette.size() ? palette[index] : RGBQuad{};
            bgr[0] = entry.blue;
            bgr[1] = entry.green;
            bgr[2] = entry.red;
            bgr += 3;
        }
        break;
    }
    case 16:
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = ReadPixel<16>(row, x);
            // The 16-bit layout holds blue in bits 0-4, green in bits 5-9 and red in bits 10-14.
            // Expand5 widens each 5-bit field to a byte.
            bgr[0] = Expand5(value);
            bgr[1] = Expand5(value >> 5);
            bgr[2] = Expand5(value >> 10);
            bgr += 3;
        }
        break;
    case 24:
        // 24-bit rows copy straight across, width * 3 bytes.
        std::copy_n(row, static_cast<std::size_t>(width) * 3, bgr);
        break;
    case 32:
        for (int x = 0; x < width; ++x) {
            // Takes the first three bytes of each 4-byte pixel and drops the fourth.
            std::copy_n(row + 4 * x, 3, bgr);
            bgr += 3;
        }
        break;
    default:
        // For other depths, bgr is left untouched.
        break;
    }
}

void PackRowBgr(BitmapView bitmap, int y, const std::uint8_t* bgr) {
    std::uint8_t* row = bitmap.Row(y);
    const int width = bitmap.Width();
    // Only direct depths are packed. 1-, 4- and 8-bit bitmaps fall to the default case and are
    // left unchanged.
    switch (bitmap.BitsPerPixel()) {
    case 16:
        for (int x = 0; x < width; ++x) {
            WritePixel<16>(
                row, x,
                Pack555(bgr[0] | (std::uint32_t{bgr[1]} << 8) | (std::uint32_t{bgr[2]} << 16)));
            bgr += 3;
        }
        break;
    case 24:
        std::copy_n(bgr, static_cast<std::size_t>(width) * 3, row);
        break;
    case 32:
        for (int x = 0; x < width; ++x) {
            std::copy_n(bgr, 3, row + 4 * x);
            // The fourth byte of each 32-bit pixel is written as 0.
            row[4 * x + 3] = 0;
            bgr += 3;
        }
        break;
    default:
        break;
    }
}

namespace {
int Distance(const RGBQuad& entry, int red, int green, int blue) {
    const int dr = entry.red - red;
    const int dg = entry.green - green;
    const int db = entry.blue - blue;
    // This is the squared Euclidean distance. It is at most 3 * 255 * 255 = 195075, well within
    // int.
    return dr * dr + dg * dg + db * db;
}
} // namespace

int NearestPaletteIndex(std::span<const RGBQuad> palette, ColorRef rgb) {
    const int red = GetRValue(rgb);
    const int green = GetGValue(rgb);
    const int blue = GetBValue(rgb);
    int best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int distance = Distance(palette[i], red, green, blue);
        // Strict less-than keeps the lowest index among equal distances, and an exact match ends
        // the search early. An empty palette returns -1.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
            if (distance == 0) {
                break;
            }
        }
    }
    return best;
}

int NearestPaletteIndex(std::span<const RGBQuad> palette, ColorRef rgb,
                        std::span<const int> candidates) {
    const int red = GetRValue(rgb);
    const int green = GetGValue(rgb);
    const int blue = GetBValue(rgb);
    int best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (const int index : candidates) {
        // Each candidate must be a valid index into palette. There is no early exit on an exact
        // match, so ties keep the earliest candidate, and an empty list returns -1.
        const int distance = Distance(palette[static_cast<std::size_t>(index)], red, green, blue);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = index;
        }
    }
    return best;
}

} // namespace gdi
