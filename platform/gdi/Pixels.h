#pragma once
// Stored pixel values by depth: the one place that knows how 1, 4, 8, 16, 24 and 32-bit rows
// are packed, how 5-5-5 colours widen to 8 bits a channel, and which palette entry is nearest
// to a colour. Every layer reads and writes pixels through these.
//
// Pixel values: the palette index for 1, 4 and 8 bits; 0x7FFF-masked 5-5-5 (red in bits 10-14)
// for 16 bits; 0x00RRGGBB (the byte order of the stored blue, green, red) for 24 and 32 bits.

#include "platform/gdi/BitmapView.h"
#include "platform/gdi/Color.h"

#include <cstdint>
#include <span>

namespace gdi {

template <int Depth> inline std::uint32_t ReadPixel(const std::uint8_t* row, int x) {
    if constexpr (Depth == 1) {
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    } else if constexpr (Depth == 4) {
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
    } else if constexpr (Depth == 8) {
        return row[x];
    } else if constexpr (Depth == 16) {
        return row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
    } else if constexpr (Depth == 24) {
        const std::uint8_t* p = row + 3 * x;
        return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    } else {
        const std::uint8_t* p = row + 4 * x;
        return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
}

template <int Depth> inline void WritePixel(std::uint8_t* row, int x, std::uint32_t value) {
    if constexpr (Depth == 1) {
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~bit) | ((value & 1) ? bit : 0));
    } else if constexpr (Depth == 4) {
        std::uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | (value & 15))
                       : static_cast<std::uint8_t>((byte & 0x0F) | ((value & 15) << 4));
    } else if constexpr (Depth == 8) {
        row[x] = static_cast<std::uint8_t>(value);
    } else if constexpr (Depth == 16) {
        row[2 * x] = static_cast<std::uint8_t>(value);
        row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
    } else if constexpr (Depth == 24) {
        std::uint8_t* p = row + 3 * x;
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
    } else {
        std::uint8_t* p = row + 4 * x;
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        p[3] = 0;
    }
}

// The same for a depth known only at run time (an unknown depth reads and writes as 32 bits).
std::uint32_t ReadPixelAny(int depth, const std::uint8_t* row, int x);
void WritePixelAny(int depth, std::uint8_t* row, int x, std::uint32_t value);

// A 5-bit channel widened to 8 bits by repeating its top bits: (c << 3) | (c >> 2), so 0 stays
// 0, 31 becomes 255 and 16 becomes 132. The one widening rule of the whole system: the raster
// layer's conversions, 16-bit read-backs and the 15-bit colour functions all use it.
constexpr std::uint8_t Expand5(std::uint32_t channel) {
    return static_cast<std::uint8_t>(((channel & 31) << 3) | ((channel & 31) >> 2));
}
// 5-5-5 to 0x00RRGGBB and back (the top three bits of each channel are dropped).
constexpr std::uint32_t Expand555(std::uint32_t value) {
    return (std::uint32_t{Expand5(value >> 10)} << 16) | (std::uint32_t{Expand5(value >> 5)} << 8) |
           Expand5(value);
}
constexpr std::uint32_t Pack555(std::uint32_t rgb) {
    return (((rgb >> 19) & 31) << 10) | (((rgb >> 11) & 31) << 5) | ((rgb >> 3) & 31);
}
// ColorRef (0x00BBGGRR) to and from pixel order (0x00RRGGBB).
constexpr std::uint32_t SwapRB(std::uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Row y of any depth as blue-green-red triples (Width() × 3 bytes into bgr): palette colours
// looked up (an index beyond the palette gives black), 5-5-5 widened with Expand5.
void UnpackRowBgr(ConstBitmapView bitmap, int y, std::uint8_t* bgr);
// Blue-green-red triples into row y of a 16, 24 or 32-bit bitmap (other depths: nothing).
void PackRowBgr(BitmapView bitmap, int y, const std::uint8_t* bgr);

// The entry of palette nearest to rgb by the sum of squared channel differences, the lowest
// index on a tie; -1 for an empty palette.
int NearestPaletteIndex(std::span<const RGBQuad> palette, ColorRef rgb);
// The same among the given candidate indices only (each must lie inside palette), the first
// candidate on a tie; -1 when there are none.
int NearestPaletteIndex(std::span<const RGBQuad> palette, ColorRef rgb,
                        std::span<const int> candidates);

} // namespace gdi
