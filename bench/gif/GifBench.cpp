// Decoding and encoding speed of TGIFImage against giflib on the same pictures in one run, and
// the time per megapixel of each colour-reduction method beside ImageMagick's -colors 256.
//   gif_bench [--quick]     (--quick: smaller pictures, for a smoke run)
#include "core/MemoryStream.h"
#include "gif/ColorReduce.h"
#include "gif/GifImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gif_lib.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Best of several runs, in seconds.
double Time(int runs, const std::function<void()>& work) {
    // The least time of runs calls is kept, so one slow run caused by other load does not count;
    // runs must be at least 1, or 1e30 comes back.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// A photo-like true-colour picture: smooth shading with fine grain.
gdi::Bitmap Photo(int width, int height) {
    gdi::Bitmap bitmap(width, height, 24);
    // Seed 42 makes each call with the same size give the same picture; grain is random() % 9 - 4,
    // in -4..4.
    std::mt19937 random(42);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            const double u = x / static_cast<double>(width);
            const double v = y / static_cast<double>(height);
            const int grain = static_cast<int>(random() % 9) - 4;
            const double r = 128 + 100 * std::sin(6.0 * u + 2.0 * v) + grain;
            const double g = 128 + 90 * std::cos(5.0 * v - 3.0 * u * v) + grain;
            const double b = 128 + 80 * std::sin(9.0 * u * v + 1.0) + grain;
            // Bytes are stored blue, green, red.
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
        }
    }
    return bitmap;
}

// giflib's write callback: EGifOpen was given the output vector as UserData, so each block is
// appended to it; returning count tells giflib that all of it was written.
int WriteMemory(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

struct MemoryInput {
    const std::vector<std::uint8_t>* bytes;
    std::size_t position = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* buffer, int count) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    // Never hands out more than the bytes left, so at the end of the data it returns fewer, down
    // to zero, instead of reading past the vector.
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count), input->bytes->size() - input->position);
    std::memcpy(buffer, input->bytes->data() + input->position, take);
    input->position += take;
    return static_cast<int>(take);
}

// giflib's encoding of 8-bit frames sharing one colour table.
std::vector<std::uint8_t> GiflibEncode(const std::vector<const gdi::Bitmap*>& frames) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    // The single global colour table is taken from the first frame's palette; each frame is then
    // written full-size at 0,0 with no local table, so every frame is read with that table.
    const auto palette = frames[0]->Palette();
    for (int i = 0; i < 256; ++i) {
        map->Colors[i] = {palette[static_cast<std::size_t>(i)].red, palette[static_cast<std::size_t>(i)].green,
                          palette[static_cast<std::size_t>(i)].blue};
    }
    const int width = frames[0]->Width();
    const int height = frames[0]->Height();
    // true asks giflib for the GIF89 version.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (const gdi::Bitmap* frame : frames) {
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        for (int y = 0; y < height; ++y) {
            // Rows hold one index byte per pixel, so width bytes make one line.
            std::memcpy(line.data(), frame->Row(y), static_cast<std::size_t>(width));
            EGifPutLine(gif, line.data(), width);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

void GiflibDecode(const std::vector<std::uint8_t>& bytes) {
    MemoryInput input{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadMemory, &error);
    // DGifSlurp decodes every image into memory, the same work DecodeAllFrames asks of ours; the
    // results are dropped.
    DGifSlurp(gif);
    DGifCloseFile(gif, &error);
}

void OurDecode(const std::vector<std::uint8_t>& bytes) {
    core::MemoryStream stream(bytes);
    TGIFImage image;
    image.ReadStream(stream.Size(), stream, false);
    image.DecodeAllFrames();
}

// MP/s is megapixels over each time; ratio is giflib's time over ours, so above 1 means ours was
// faster.
void Report(const char* what, double megapixels, double ours, double peer) {
    std::printf("%-34s ours %8.1f MP/s  giflib %8.1f MP/s  ratio %.2f\n", what, megapixels / ours, megapixels / peer,
                peer / ours);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int side = quick ? 800 : 4000;
    const int animationSide = quick ? 200 : 500;
    const int frameCount = quick ? 20 : 100;
    const int runs = quick ? 2 : 3;

    std::printf("pictures: %d x %d photo-like, %d frames of %d x %d\n", side, side, frameCount, animationSide,
                animationSide);
    const gdi::Bitmap photo = Photo(side, side);
    const gdi::Bitmap indexed = ReduceBitmap(photo, TPixelFormat::Bit8, TMappingMethod::mmQuantize);
    std::vector<gdi::Bitmap> animation;
    // The frame base is reduced once and each frame starts as a copy of it.
    const gdi::Bitmap small = ReduceBitmap(Photo(animationSide, animationSide), TPixelFormat::Bit8, TMappingMethod::mmTrunc666);
    for (int i = 0; i < frameCount; ++i) {
        gdi::Bitmap frame = small;
        // A moving square over the picture.
        for (int y = 0; y < animationSide / 4; ++y) {
            // Row (y + 3i) mod side, from column (4i) mod (3/4 side), side/4 bytes long, so the
            // run never passes the row's end; e.g. side 500, frame 10: rows 30..154, columns
            // 40..164, all set to index 10.
            std::memset(frame.Row((y + i * 3) % animationSide) + (i * 4) % (animationSide * 3 / 4), i & 0xFF,
                        static_cast<std::size_t>(animationSide / 4));
        }
        animation.push_back(std::move(frame));
    }
    std::vector<const gdi::Bitmap*> animationFrames;
    for (const auto& frame : animation) {
        // Pointers are taken only after every frame is in the vector, so no later growth can move
        // the frames under them.
        animationFrames.push_back(&frame);
    }

    // Both decoders read the same giflib-made files.
    const std::vector<std::uint8_t> photoFile = GiflibEncode({&indexed});
    const std::vector<std::uint8_t> animationFile = GiflibEncode(animationFrames);
    const double photoMP = side * static_cast<double>(side) / 1e6;
    // Counts every frame, e.g. 100 x 500 x 500 / 1e6 = 25 MP.
    const double animationMP = frameCount * animationSide * static_cast<double>(animationSide) / 1e6;
    Report("decode photo", photoMP, Time(runs, [&] { OurDecode(photoFile); }),
           Time(runs, [&] { GiflibDecode(photoFile); }));
    Report("decode animation", animationMP, Time(runs, [&] { OurDecode(animationFile); }),
           Time(runs, [&] { GiflibDecode(animationFile); }));

    std::vector<std::uint8_t> ours;
    std::vector<std::uint8_t> peer;
    TGIFImage encoder;
    encoder.AddFrame(indexed);
    const double encodeOurs = Time(runs, [&] {
        // Encoding runs inside the timed work, so each run encodes the frame again.
        encoder.GetFrame(0).EncodeRasterData();
        core::MemoryStream out;
        encoder.SaveToStream(out);
        ours.assign(out.Bytes().begin(), out.Bytes().end());
    });
    const double encodePeer = Time(runs, [&] { peer = GiflibEncode({&indexed}); });
    Report("encode photo", photoMP, encodeOurs, encodePeer);
    // A size ratio below 1 means our file is smaller.
    std::printf("%-34s ours %zu bytes  giflib %zu bytes  ratio %.3f\n", "encoded size", ours.size(), peer.size(),
                static_cast<double>(ours.size()) / static_cast<double>(peer.size()));

    std::printf("\ncolour reduction to 8 bits, %d x %d:\n", side, side);
    // The loop turns 0..5 into TMappingMethod values, so these names must follow the enumeration's
    // order.
    const char* names[] = {"mmHistogram", "mmQuantize", "mmTrunc784", "mmTrunc666", "mmTripel", "mmGrayscale"};
    for (int m = 0; m < 6; ++m) {
        const double seconds =
            Time(runs, [&] { (void)ReduceBitmap(photo, TPixelFormat::Bit8, static_cast<TMappingMethod>(m)); });
        // ms/MP is seconds x 1000 over megapixels, e.g. 0.8 s over 16 MP gives 50 ms/MP.
        std::printf("  %-12s %8.1f ms/MP\n", names[m], seconds * 1000 / photoMP);
    }
    const auto temp = std::filesystem::temp_directory_path() / "plix_gif_bench";
    std::filesystem::create_directories(temp);
    {
        std::ofstream ppm(temp / "photo.ppm", std::ios::binary);
        // Binary PPM needs red, green, blue bytes, so each pixel's blue and red are swapped from
        // the bitmap's order.
        ppm << "P6\n" << side << ' ' << side << "\n255\n";
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * 3);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                rgb[3 * x] = photo.Row(y)[3 * x + 2];
                rgb[3 * x + 1] = photo.Row(y)[3 * x + 1];
                rgb[3 * x + 2] = photo.Row(y)[3 * x];
            }
            ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        }
    }
    // Runs through the shell with quoted paths and stderr discarded; one run only, and its time
    // includes starting convert and reading and writing the files.
    const std::string command = "convert '" + (temp / "photo.ppm").string() + "' -colors 256 '" +
                                (temp / "out.bmp").string() + "' 2>/dev/null";
    const double magick = Time(1, [&] {
        if (std::system(command.c_str()) != 0) {
            std::printf("  (ImageMagick's convert did not run)\n");
        }
    });
    std::printf("  %-12s %8.1f ms/MP (ImageMagick -colors 256, whole process)\n", "convert", magick * 1000 / photoMP);
    std::filesystem::remove_all(temp);
    return 0;
}
