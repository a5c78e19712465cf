// The level refresh of masks: every tile of an N x N mask (8 and 1 bits) drawn and then
// reduced to levels 1 to 3, reduced as a mask and, for comparison, as colours (a Halftone
// stretch that matches through the palette for 8 bits).
//
//   storage_mask_level_bench [--size N]   (default 4800: 100 tiles)

#include "imaging/storage/TUnionBitmap.h"

#include <QElapsedTimer>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Milliseconds to make every tile's smallest level present after the mask was drawn anew.
double RefreshAll(int side, int depth, LevelReduction reduction) {
    std::array<gdi::RGBQuad, 256> greys{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        greys[static_cast<std::size_t>(i)] = {v, v, v, 0};
    }
    TUnionBitmap mask(reduction);
    if (!mask.Create(side, side, depth,
                     depth == 8 ? std::span<const gdi::RGBQuad>(greys)
                                : std::span<const gdi::RGBQuad>{})) {
        return -1;
    }
    const gdi::ColorRef clear = depth == 8 ? 0x010000FF : 0xFFFFFF;
    mask.FillRect(clear, 0, 0, side, side);
    // Covering squares of 37 pixels every 100, so that blocks of both kinds and edges meet.
    for (int y = 0; y < side; y += 100) {
        for (int x = 0; x < side; x += 100) {
            mask.FillRect(depth == 8 ? 0x01000000 : 0, x, y, x + 37, y + 37);
        }
    }
    QElapsedTimer timer;
    timer.start();
    for (int tile = 0; tile < mask.Cols * mask.Rows; ++tile) {
        mask.MakePresent(tile, mask.LevelCount - 1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int side = 4800;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0) {
            side = std::stoi(argv[i + 1]);
        }
    }
    for (const int depth : {8, 1}) {
        const double asMask = RefreshAll(side, depth, LevelReduction::Mask);
        const double asColour = RefreshAll(side, depth, LevelReduction::Colour);
        std::printf("%d x %d, %d-bit mask: levels 1-3 reduced as a mask %.1f ms, as colours %.1f "
                    "ms\n",
                    side, side, depth, asMask, asColour);
    }
    return 0;
}
