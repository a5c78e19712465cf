#pragma once
// Colour models of the image library: HLS and RGB components, the framework's colour value,
// palette entries, and 24-bit and 15-bit packed colours. Every function takes the low three
// bytes of a colour value as they stand; system colours are not resolved.

#include "platform/gdi/Color.h"

#include <cstdint>

// 32-bit colour value, red in the low byte.
using TColor = gdi::ColorRef;
// Palette entry: blue, green, red, reserved. Read as a 32-bit value blue is the low byte.
using RGBQUAD = gdi::RGBQuad;

// The hue an achromatic colour gets from RGB2HLS.
constexpr double kAchromaticHue = 999.0;

// H in degrees [0, 360), L and S in [0, 1]. Each channel is the value times 255 cut toward
// zero; values outside the ranges give channels limited to 0 … 255.
void HLS2RGB(double h, double l, double s, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);
void RGB2HLS(std::uint8_t r, std::uint8_t g, std::uint8_t b, double& h, double& l, double& s);

constexpr TColor RGB2TColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return TColor{r} | (TColor{g} << 8) | (TColor{b} << 16);
}
constexpr void TColor2RGB(TColor color, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    r = static_cast<std::uint8_t>(color);
    g = static_cast<std::uint8_t>(color >> 8);
    b = static_cast<std::uint8_t>(color >> 16);
}

TColor HLS2TColor(double h, double l, double s);
void TColor2HLS(TColor color, double& h, double& l, double& s);
RGBQUAD HLS2RGBQUAD(double h, double l, double s);
void RGBQUAD2HLS(const RGBQUAD& quad, double& h, double& l, double& s);

constexpr RGBQUAD TColorToRGB(TColor color) {
    return {static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 8),
            static_cast<std::uint8_t>(color), 0};
}
constexpr TColor RGBToTColor(const RGBQUAD& quad) {
    return RGB2TColor(quad.red, quad.green, quad.blue);
}
// 24-bit colour: the RGBQUAD bit layout, blue low; the top byte is ignored.
constexpr RGBQUAD Color24ToRGB(std::uint32_t color) {
    return {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
            static_cast<std::uint8_t>(color >> 16), 0};
}
constexpr std::uint32_t RGBToColor24(const RGBQUAD& quad) {
    return std::uint32_t{quad.blue} | (std::uint32_t{quad.green} << 8) |
           (std::uint32_t{quad.red} << 16);
}
// 15-bit colour: blue in bits 0-4, green 5-9, red 10-14; bit 15 is ignored. Each 5-bit value
// is widened by repeating its top bits, so 31 gives 255.
constexpr RGBQUAD Color15ToRGB(std::uint16_t color) {
    const auto widen = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
    return {widen(color & 0x1Fu), widen((color >> 5) & 0x1Fu), widen((color >> 10) & 0x1Fu), 0};
}
constexpr std::uint16_t RGBToColor15(const RGBQUAD& quad) {
    return static_cast<std::uint16_t>(((quad.red & 0xF8u) << 7) | ((quad.green & 0xF8u) << 2) |
                                      (quad.blue >> 3));
}
// The contrasting text colour: white on dark colours (channel sum below 384), else black.
constexpr TColor TColorToBW(TColor color) {
    const unsigned sum = (color & 0xFFu) + ((color >> 8) & 0xFFu) + ((color >> 16) & 0xFFu);
    return sum < 384 ? 0xFFFFFFu : 0u;
}
