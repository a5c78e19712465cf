#pragma once
// Private to the raster layer: the converter that turns pixel values of one bitmap format into
// those of another.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Pixels.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gdi::detail {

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
