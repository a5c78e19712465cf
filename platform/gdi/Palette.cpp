/*
 * Fills and builds logical palettes. SetEntries grows the entry vector as needed and overwrites a
 * run of entries. System returns the 20 static colours. Halftone places those statics at both ends
 * of 256 entries around a 6 x 6 x 6 colour cube and a grey ramp.
 */
#include "platform/gdi/Palette.h"

#include <algorithm>
#include <limits>

namespace gdi {

int Palette::SetEntries(int start, std::span<const RGBQuad> colors) {
    // A negative start, or one above 0xFFFF, sets nothing and returns 0. An empty colors span with
    // start past the end still pads entries_ up to start with default entries.
    if (start < 0 || start > 0xFFFF) {
        return 0;
    }
    const auto first = static_cast<std::size_t>(start);
    if (entries_.size() < first + colors.size()) {
        entries_.resize(first + colors.size());
    }
    std::copy(colors.begin(), colors.end(), entries_.begin() + static_cast<std::ptrdiff_t>(first));
    return static_cast<int>(colors.size());
}

Palette Palette::System() {
    // The 20 static colours: 10 at the start, 10 at the end of a 256-entry hardware palette.
    std::vector<RGBQuad> entries = {
        {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},     {0, 128, 128, 0},
        {128, 0, 0, 0},     {128, 0, 128, 0},   {128, 128, 0, 0},   {192, 192, 192, 0},
        {192, 220, 192, 0}, {240, 202, 166, 0}, {240, 251, 255, 0}, {164, 160, 160, 0},
        {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},     {0, 255, 255, 0},
        {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0},
    };
    return Palette(std::move(entries));
}

Palette Palette::Halftone() {
    std::vector<RGBQuad> entries(256);
    const auto system = System();
    const auto statics = system.Entries();
    // The first 10 statics go to indices 0..9 and the last 10 to 246..255. The cube then fills
    // 10..225.
    std::copy_n(statics.begin(), 10, entries.begin());
    std::copy_n(statics.begin() + 10, 10, entries.begin() + 246);
    // 216-colour cube (levels 0, 51, ..., 255), then greys to fill the 20 remaining slots.
    int index = 10;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Cube entry (r, g, b) lands at index 10 + 36r + 6g + b. For example, r=1, g=0,
                // b=5 lands at 51.
                entries[static_cast<std::size_t>(index++)] = {static_cast<std::uint8_t>(b * 51),
                                                              static_cast<std::uint8_t>(g * 51),
                                                              static_cast<std::uint8_t>(r * 51), 0};
            }
        }
    }
    for (int i = 0; index < 246; ++i, ++index) {
        // For i = 0..19 the greys run 8, 20, ..., 236, filling indices 226..245.
        const auto level = static_cast<std::uint8_t>(8 + i * 12);
        entries[static_cast<std::size_t>(index)] = {level, level, level, 0};
    }
    return Palette(std::move(entries));
}

} // namespace gdi
