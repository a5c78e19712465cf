#pragma once
// Colour values and palette entries shared by every drawing layer.

#include <cstdint>

namespace gdi {

// 32-bit colour value: red in the low byte, then green, then blue. The top byte selects the
// kind: 0x00 plain RGB, 0x01 palette index (low 16 bits), 0x02 palette-relative RGB,
// 0x80 system colour (low byte is the index). clNone means "no colour".
using ColorRef = std::uint32_t;

constexpr ColorRef clNone = 0x1FFFFFFF;
constexpr ColorRef clDefault = 0x20000000;

constexpr ColorRef RGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return ColorRef{red} | (ColorRef{green} << 8) | (ColorRef{blue} << 16);
}
constexpr ColorRef PaletteIndex(std::uint16_t index) {
    return 0x01000000u | index;
}
constexpr ColorRef PaletteRGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return 0x02000000u | RGB(red, green, blue);
}
constexpr std::uint8_t GetRValue(ColorRef color) {
    return static_cast<std::uint8_t>(color);
}
constexpr std::uint8_t GetGValue(ColorRef color) {
    return static_cast<std::uint8_t>(color >> 8);
}
constexpr std::uint8_t GetBValue(ColorRef color) {
    return static_cast<std::uint8_t>(color >> 16);
}

// A palette entry as stored in bitmaps and files: blue, green, red, reserved.
struct RGBQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;

    friend bool operator==(const RGBQuad&, const RGBQuad&) = default;
    constexpr ColorRef ToColor() const { return RGB(red, green, blue); }
    static constexpr RGBQuad FromColor(ColorRef color) {
        return {GetBValue(color), GetGValue(color), GetRValue(color), 0};
    }
};
static_assert(sizeof(RGBQuad) == 4);

} // namespace gdi
