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

// System colours: 0x80000000 + index. This layer has no desktop theme; every index has the fixed
// value listed in Color.cpp (the classic grey scheme: button face and 3D colours grey
// 192/192/192, window white, window text black, highlight navy 0/0/128, highlight text white).
enum class SystemColor : std::uint8_t {
    ScrollBar = 0,
    Background = 1,
    ActiveCaption = 2,
    InactiveCaption = 3,
    Menu = 4,
    Window = 5,
    WindowFrame = 6,
    MenuText = 7,
    WindowText = 8,
    CaptionText = 9,
    ActiveBorder = 10,
    InactiveBorder = 11,
    AppWorkSpace = 12,
    Highlight = 13,
    HighlightText = 14,
    BtnFace = 15,
    BtnShadow = 16,
    GrayText = 17,
    BtnText = 18,
    InactiveCaptionText = 19,
    BtnHighlight = 20,
    DarkShadow3D = 21,
    Light3D = 22,
    InfoText = 23,
    InfoBk = 24,
};
constexpr int kSystemColorCount = 25;

constexpr ColorRef SystemColorValue(SystemColor index) {
    return 0x80000000u | static_cast<ColorRef>(index);
}
constexpr ColorRef clScrollBar = SystemColorValue(SystemColor::ScrollBar);
constexpr ColorRef clBackground = SystemColorValue(SystemColor::Background);
constexpr ColorRef clActiveCaption = SystemColorValue(SystemColor::ActiveCaption);
constexpr ColorRef clMenu = SystemColorValue(SystemColor::Menu);
constexpr ColorRef clWindow = SystemColorValue(SystemColor::Window);
constexpr ColorRef clWindowFrame = SystemColorValue(SystemColor::WindowFrame);
constexpr ColorRef clMenuText = SystemColorValue(SystemColor::MenuText);
constexpr ColorRef clWindowText = SystemColorValue(SystemColor::WindowText);
constexpr ColorRef clHighlight = SystemColorValue(SystemColor::Highlight);
constexpr ColorRef clHighlightText = SystemColorValue(SystemColor::HighlightText);
constexpr ColorRef clBtnFace = SystemColorValue(SystemColor::BtnFace);
constexpr ColorRef clBtnShadow = SystemColorValue(SystemColor::BtnShadow);
constexpr ColorRef clGrayText = SystemColorValue(SystemColor::GrayText);
constexpr ColorRef clBtnText = SystemColorValue(SystemColor::BtnText);
constexpr ColorRef clBtnHighlight = SystemColorValue(SystemColor::BtnHighlight);

// Common plain colours.
constexpr ColorRef clBlack = RGB(0, 0, 0);
constexpr ColorRef clWhite = RGB(255, 255, 255);
constexpr ColorRef clRed = RGB(255, 0, 0);
constexpr ColorRef clLime = RGB(0, 255, 0);
constexpr ColorRef clBlue = RGB(0, 0, 255);
constexpr ColorRef clFuchsia = RGB(255, 0, 255);
constexpr ColorRef clSilver = RGB(192, 192, 192);
constexpr ColorRef clGray = RGB(128, 128, 128);

constexpr bool IsSystemColor(ColorRef color) {
    return (color & 0xFF000000u) == 0x80000000u;
}
constexpr bool IsPaletteIndexColor(ColorRef color) {
    return (color & 0xFF000000u) == 0x01000000u;
}
constexpr bool IsPaletteRGBColor(ColorRef color) {
    return (color & 0xFF000000u) == 0x02000000u;
}

// The fixed RGB value of a system colour index (black for an unknown index).
ColorRef GetSysColor(int index);
// Plain RGB for a colour value: system colours take their fixed value, palette-relative colours
// drop their flag; palette-index colours, clNone and clDefault come back unchanged, since only
// a device context with a palette can resolve them.
ColorRef ColorToRGB(ColorRef color);

} // namespace gdi
