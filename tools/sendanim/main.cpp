// plix-sending-animation: draws the sending dialog's animation and writes it in the stored
// form the dialog reads (a 32-bit byte count, then the GIF file).
//
//   plix-sending-animation OUTPUT [--gif FILE]
//
// The picture: 107 x 35 pixels, 15 frames, each covering the whole picture, shown 1/100 s
// each (the player raises that to its minimum), cleared to the background after showing
// (disposal 2), with colour 255 transparent, repeated 1000 times, and a closing comment.
// An envelope flies from left to right and leaves a trail of dots behind it.
#include "core/FileStream.h"
#include "core/StringList.h"
#include "gif/GifImage.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr int kWidth = 107;
constexpr int kHeight = 35;
constexpr int kFrames = 15;
constexpr std::uint8_t kTransparent = 255;

// Palette: 0 outline (dark blue), 1 paper (white), 2 flap (light blue), 3 trail (orange),
// 4 shadow (grey); the rest a grey ramp; 255 the transparent key (magenta, never drawn).
void FillPalette(gdi::Bitmap& bitmap) {
    gdi::RGBQuad colors[256];
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        colors[i] = {level, level, level, 0};
    }
    colors[0] = gdi::RGBQuad::FromColor(gdi::RGB(20, 40, 120));
    colors[1] = gdi::RGBQuad::FromColor(gdi::RGB(255, 255, 255));
    colors[2] = gdi::RGBQuad::FromColor(gdi::RGB(150, 190, 240));
    colors[3] = gdi::RGBQuad::FromColor(gdi::RGB(240, 140, 20));
    colors[4] = gdi::RGBQuad::FromColor(gdi::RGB(150, 150, 150));
    colors[kTransparent] = gdi::RGBQuad::FromColor(gdi::RGB(255, 0, 255));
    bitmap.SetPalette(colors);
}

void Put(gdi::Bitmap& bitmap, int x, int y, std::uint8_t index) {
    if (x >= 0 && y >= 0 && x < bitmap.Width() && y < bitmap.Height()) {
        bitmap.Row(y)[x] = index;
    }
}

// An envelope of 24 x 16 pixels with its top-left corner at (left, top).
void DrawEnvelope(gdi::Bitmap& bitmap, int left, int top) {
    constexpr int w = 24;
    constexpr int h = 16;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Put(bitmap, left + x + 2, top + y + 2, 4); // shadow
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            Put(bitmap, left + x, top + y, edge ? 0 : 1);
        }
    }
    // The flap: a V from the top corners to the middle.
    for (int x = 1; x < w - 1; ++x) {
        const int depth = x < w / 2 ? x / 2 : (w - 1 - x) / 2;
        for (int y = 1; y <= depth; ++y) {
            Put(bitmap, left + x, top + y, 2);
        }
        Put(bitmap, left + x, top + depth + 1, 0);
    }
}

gdi::Bitmap DrawFrame(int frame) {
    gdi::Bitmap bitmap(kWidth, kHeight, 8);
    FillPalette(bitmap);
    for (int y = 0; y < kHeight; ++y) {
        std::fill_n(bitmap.Row(y), kWidth, kTransparent);
    }
    const int travel = kWidth - 24 - 3;
    const int left = frame * travel / (kFrames - 1);
    const int top = 8 + (frame % 2); // a little bob up and down
    for (int x = left - 4; x > 0; x -= 7) {
        Put(bitmap, x, top + 8, 3);
        Put(bitmap, x + 1, top + 8, 3);
        Put(bitmap, x, top + 9, 3);
        Put(bitmap, x + 1, top + 9, 3);
    }
    DrawEnvelope(bitmap, left, top);
    return bitmap;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--gif")) {
        std::fprintf(stderr, "usage: %s OUTPUT [--gif FILE]\n", argv[0]);
        return 2;
    }
    try {
        TGIFImage image;
        const gdi::RGBQuad key = gdi::RGBQuad::FromColor(gdi::RGB(255, 0, 255));
        for (int i = 0; i < kFrames; ++i) {
            const int index = image.AddFrame(DrawFrame(i), key.ToColor());
            TGIFFrame& frame = image.GetFrame(index);
            frame.SetAnimateInterval(10);
            frame.SetDisposalMethod(TDisposalMethod::dmRestoreBackground);
        }
        image.SetLooping(true);
        image.SetRepeatCount(1000);
        image.SetComment(core::StringList{"Sending animation of the PLIX order tool"});
        core::FileStream output(argv[1], core::FileMode::Create);
        image.WriteData(output);
        if (argc == 4) {
            image.SaveToFile(argv[3]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
