#pragma once
// Private to the raster layer: reading and writing stored pixel values by depth, and the
// converter that turns pixel values of one bitmap format into those of another.

#include "platform/gdi/Bitmap.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gdi::detail {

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

std::uint32_t ReadPixelAny(int depth, const std::uint8_t* row, int x);
void WritePixelAny(int depth, std::uint8_t* row, int x, std::uint32_t value);

// 0x00RRGGBB (the byte order of 24-bit pixels) from and to 5-5-5.
inline std::uint32_t Expand555(std::uint32_t v) {
    const auto expand = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
    return (expand((v >> 10) & 31) << 16) | (expand((v >> 5) & 31) << 8) | expand(v & 31);
}
inline std::uint32_t Pack555(std::uint32_t rgb) {
    return (((rgb >> 19) & 31) << 10) | (((rgb >> 11) & 31) << 5) | ((rgb >> 3) & 31);
}
// ColorRef (0x00BBGGRR) to and from pixel order (0x00RRGGBB).
inline std::uint32_t SwapRB(std::uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// What a format is: depth and (for indexed depths) the colour table.
struct Format {
    int depth = 24;
    std::span<const RGBQuad> palette;
};

// Conversion rules of a transfer.
struct ConversionRules {
    // Monochrome source onto a deeper destination: 0 and 1 take these colours (plain RGB,
    // 0x00BBGGRR) instead of the source's colour table. Used by block transfers (text and
    // background colour of the destination).
    bool monoByColors = false;
    std::uint32_t monoZero = 0;
    std::uint32_t monoOne = 0;
    // Colour source onto a monochrome destination: pixels of this colour become 1, others 0.
    bool toMonoByBackground = false;
    std::uint32_t background = 0;
    // Indexed source and destination of equal depth keep their stored indices.
    bool keepIndices = true;
};

// Converts stored values of one format to another. Build once per transfer; per pixel it is a
// table look-up, a repack or a cached nearest-colour search.
class Converter {
public:
    Converter(const Format& source, const Format& target, const ConversionRules& rules);

    bool Identity() const { return kind_ == Kind::Identity; }
    std::uint32_t Convert(std::uint32_t value);
    // Plain 0x00RRGGBB of a source value.
    std::uint32_t SourceRGB(std::uint32_t value) const;
    // Target value for a 0x00RRGGBB colour.
    std::uint32_t FromRGB(std::uint32_t rgb);

    // Converts count source pixels into out, starting at pixel outX of out. The source pixels
    // are columns[i] when columns is given, otherwise sourceX + i.
    void ConvertRow(const std::uint8_t* sourceRow, int sourceX, const int* columns, int count,
                    std::uint8_t* out, int outX);

private:
    enum class Kind { Identity, Table, TrueToTrue, TrueToIndexed };
    template <int SourceDepth, int TargetDepth>
    void Loop(const std::uint8_t* sourceRow, int sourceX, const int* columns, int count,
              std::uint8_t* out, int outX);

    Format source_;
    Format target_;
    ConversionRules rules_;
    Kind kind_ = Kind::Identity;
    std::array<std::uint32_t, 256> table_{};
    struct CacheEntry {
        std::uint32_t key = 0xFFFFFFFF;
        std::uint32_t value = 0;
    };
    std::vector<CacheEntry> cache_;
};

} // namespace gdi::detail
