#pragma once
// Colour-resolution reduction shared by the imaging calls (not part of the public layer):
// nearest-colour mapping onto chosen palette entries and the optimised palette. Pixel access
// itself is platform/gdi/Pixels.h.

#include "platform/gdi/Bitmap.h"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace imagelib::detail {

// Nearest-colour search over chosen palette entries, remembering answers.
class NearestMapper {
public:
    NearestMapper(std::span<const gdi::RGBQuad> palette, std::vector<int> usable);
    int Map(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

private:
    std::vector<gdi::RGBQuad> palette_;
    std::vector<int> usable_;
    std::unordered_map<std::uint32_t, int> cache_;
};

// A palette of at most maxColors colours for the picture: its exact colours when they are
// few enough, otherwise a median cut of its colours.
std::vector<gdi::RGBQuad> OptimisedPalette(const gdi::Bitmap& bitmap, int maxColors);

// Converts a whole bitmap to an indexed depth with the given palette (nearest colour among
// the usable entries).
gdi::Bitmap MapToPalette(const gdi::Bitmap& source, int bitsPerPixel,
                         std::span<const gdi::RGBQuad> palette, const std::vector<int>& usable);
} // namespace imagelib::detail
