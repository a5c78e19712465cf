#pragma once
// Row-level pixel helpers shared by the imaging calls (not part of the public layer).

#include "platform/gdi/Bitmap.h"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace imagelib::detail {

// Palette index of pixel x of an indexed row (1, 4 or 8 bits).
inline int GetIndex(const std::uint8_t* row, int x, int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default:
        return row[x];
    }
}

inline void SetIndex(std::uint8_t* row, int x, int bitsPerPixel, int index) {
    switch (bitsPerPixel) {
    case 1: {
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<std::uint8_t>(index & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        break;
    }
    case 4: {
        std::uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | (index & 0x0F))
                       : static_cast<std::uint8_t>((byte & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    default:
        row[x] = static_cast<std::uint8_t>(index);
    }
}

// Expands row y of any depth to blue-green-red triples (width x 3 bytes).
void UnpackRowBgr(const gdi::Bitmap& bitmap, int y, std::uint8_t* bgr);
// Writes blue-green-red triples into row y of a 16, 24 or 32-bit bitmap.
void PackRowBgr(gdi::Bitmap& bitmap, int y, const std::uint8_t* bgr);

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
// Converts a whole bitmap to 16, 24 or 32 bits.
gdi::Bitmap ToTrueColor(const gdi::Bitmap& source, int bitsPerPixel);

} // namespace imagelib::detail
