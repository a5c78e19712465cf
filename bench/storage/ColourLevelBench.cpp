// The level refresh of 8-bit colour pictures: every tile of an N x N picture drawn and then
// reduced to levels 1 to 3 (averaged 2 x 2 through the palette, matched to its nearest entry).
// Two pictures: a smooth one (neighbouring pixels of near colours, as photographs and designs
// have) and noise over a random palette (nearly every average a new colour).
//
//   storage_colour_level_bench [--size N]   (default 4800: 100 tiles)

#include "imaging/storage/TUnionBitmap.h"

#include <QElapsedTimer>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

enum class Content { Smooth, Noise };

// Milliseconds to make every tile's smallest level present after the picture was drawn.
double RefreshAll(int side, Content content) {
    std::mt19937 random(3);
    std::array<gdi::RGBQuad, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette[static_cast<std::size_t>(i)] =
            content == Content::Smooth ? gdi::RGBQuad{v, static_cast<std::uint8_t>(255 - v),
                                                      static_cast<std::uint8_t>((v * 3) / 4), 0}
                                       : gdi::RGBQuad{static_cast<std::uint8_t>(random()),
                                                      static_cast<std::uint8_t>(random()),
                                                      static_cast<std::uint8_t>(random()), 0};
    }
    TUnionBitmap picture;
    if (!picture.Create(side, side, 8, palette)) {
        return -1;
    }
    picture.BeginLineAccess();
    for (int y = 0; y < side; ++y) {
        std::uint8_t* line = picture.GetLine(y);
        for (int x = 0; x < side; ++x) {
            line[x] = content == Content::Smooth ? static_cast<std::uint8_t>((x / 7 + y / 5) & 0xFF)
                                                 : static_cast<std::uint8_t>(random());
        }
        picture.PutLineSpan(y, 0, side);
    }
    picture.EndLineAccess();
    QElapsedTimer timer;
    timer.start();
    for (int tile = 0; tile < picture.Cols * picture.Rows; ++tile) {
        picture.MakePresent(tile, picture.LevelCount - 1);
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
    std::printf("%d x %d, 8-bit colour picture: levels 1-3 of the smooth one %.1f ms, of noise "
                "%.1f ms\n",
                side, side, RefreshAll(side, Content::Smooth), RefreshAll(side, Content::Noise));
    return 0;
}
