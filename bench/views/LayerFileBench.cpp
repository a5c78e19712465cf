// Saving and loading a layer file in the tiled form beside zlib alone, in the same process.
//
//   layer_file_bench [--dir D] [--size N] [--layers L]
//
// Makes L layers (default 4) of N x N 24-bit pixels (default 8000) with masks, saves them as
// a layer file in D (default /tmp/layer-file-bench) and loads it into a new stack. Then it
// compresses, with zlib's compress, exactly the raw tile blocks the file holds (every stored
// tile of every level of every image and mask), and uncompresses the results. Each rate is the
// raw bytes of those blocks per second; the goal is save and load at 0.9 x zlib or better.
// Loading also rebuilds the composition cache of the stack; that part is shown apart too.
// The file is removed at the end.

#include "imaging/layers/QVLayerStack.h"

#include "core/FileStream.h"

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
    std::string dir = "/tmp/layer-file-bench";
    int size = 8000;
    int layers = 4;
};

// Smooth waves per layer, a disk-shaped mask: pictures that compress like real ones.
void FillLayer(QVLayerStack& stack, int k, int side) {
    TUnionBitmap* mask = nullptr;
    TUnionBitmap& image = *stack.GetLayerBitmap(k, &mask);
    std::vector<float> across(static_cast<std::size_t>(side));
    for (int i = 0; i < side; ++i) {
        across[static_cast<std::size_t>(i)] =
            static_cast<float>(120 * std::sin((13.0 + 7 * k) * i / side));
    }
    image.BeginLineAccess();
    if (mask != nullptr) {
        mask->BeginLineAccess();
    }
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = image.GetLine(y);
        const auto down = static_cast<float>(std::cos(23.0 * y / side));
        for (int x = 0; x < side; ++x) {
            row[3 * x] =
                static_cast<std::uint8_t>(127.5f + across[static_cast<std::size_t>(x)] * down);
            row[3 * x + 1] = static_cast<std::uint8_t>(255 * y / side);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y + 40 * k) & 0xFF);
        }
        image.PutLineSpan(y, 0, side);
        if (mask != nullptr) {
            std::uint8_t* bits = mask->GetLine(y);
            const double dy = y - side / 2.0;
            for (int x = 0; x < side; ++x) {
                const double dx = x - side / 2.0 - 400.0 * k;
                const bool covers = dx * dx + dy * dy < side * side / 9.0;
                const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
                bits[x >> 3] =
                    static_cast<std::uint8_t>(covers ? bits[x >> 3] & ~bit : bits[x >> 3] | bit);
            }
            mask->PutLineSpan(y, 0, side);
        }
    }
    if (mask != nullptr) {
        mask->EndLineAccess();
    }
    image.EndLineAccess();
}

// The raw blocks of every stored tile of every level of a bitmap, as the tiled form writes them.
void CollectBlocks(TUnionBitmap& bitmap, std::vector<std::vector<std::uint8_t>>& blocks) {
    for (int level = 0; level < bitmap.LevelCount; ++level) {
        for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
            if (bitmap.TileRecordAt(tile, 0).Blank != 0 || !bitmap.MakePresent(tile, level)) {
                continue;
            }
            const auto bits = bitmap.TileBitmapAt(tile, level).Handle.pixels.Bits();
            blocks.emplace_back(bits.begin(), bits.end());
        }
        bitmap.SwapOutAll();
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--dir") {
            options.dir = argv[i + 1];
        } else if (name == "--size") {
            options.size = std::stoi(argv[i + 1]);
        } else if (name == "--layers") {
            options.layers = std::stoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: layer_file_bench [--dir D] [--size N] [--layers L]\n");
            return 2;
        }
    }
    std::filesystem::create_directories(options.dir);
    const std::string fileName = options.dir + "/bench.qvl";
    const int side = options.size;

    QVLayerStack stack;
    auto start = Clock::now();
    if (!stack.Create(side, side, 24, 0xFFFFFF, {})) {
        std::fprintf(stderr, "cannot make the layers\n");
        return 1;
    }
    for (int k = 1; k < options.layers; ++k) {
        stack.AddLayer("layer " + std::to_string(k), side, side, 24, 0, {});
    }
    for (int k = 0; k < options.layers; ++k) {
        FillLayer(stack, k, side);
    }
    std::printf("%d layers of %d x %d, 24 bits, made in %.2f s\n", options.layers, side, side,
                Seconds(start));

    start = Clock::now();
    {
        core::FileStream file(fileName, core::FileMode::Create);
        if (!stack.SaveToLayerFile(file, false)) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
    }
    const double save = Seconds(start);
    const auto fileBytes = std::filesystem::file_size(fileName);

    QVLayerStack loaded;
    start = Clock::now();
    {
        core::FileStream file(fileName, core::FileMode::OpenRead);
        if (!loaded.LoadFromLayerFile(file, QVLayerStack::kTiledVersion, {})) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
    }
    const double load = Seconds(start);
    // Loading ends by composing the layers below and above the current one; the same work
    // again, timed alone, shows what the file itself costs.
    start = Clock::now();
    loaded.MakeBeforeBitmap();
    const double cache = Seconds(start);

    // zlib alone on the same blocks, one at a time as the codec takes them.
    std::vector<std::vector<std::uint8_t>> blocks;
    double raw = 0;
    double zlibCompress = 0;
    double zlibUncompress = 0;
    for (int k = 0; k < loaded.LayerCount(); ++k) {
        for (TUnionBitmap* bitmap :
             {loaded.Layer(k).Image.get(), loaded.Layer(k).LayerMask.get()}) {
            if (bitmap == nullptr) {
                continue;
            }
            blocks.clear();
            CollectBlocks(*bitmap, blocks);
            std::vector<std::uint8_t> packed;
            std::vector<std::uint8_t> unpacked;
            for (const auto& block : blocks) {
                raw += static_cast<double>(block.size());
                uLongf length = compressBound(static_cast<uLong>(block.size()));
                packed.resize(length);
                auto t = Clock::now();
                compress(packed.data(), &length, block.data(), static_cast<uLong>(block.size()));
                zlibCompress += Seconds(t);
                uLongf size = static_cast<uLongf>(block.size());
                unpacked.resize(block.size());
                t = Clock::now();
                uncompress(unpacked.data(), &size, packed.data(), length);
                zlibUncompress += Seconds(t);
            }
        }
    }
    std::filesystem::remove(fileName);

    const double mb = raw / 1e6;
    std::printf("raw tile blocks %.1f MB, file %.1f MB\n", mb,
                static_cast<double>(fileBytes) / 1e6);
    std::printf("save  %8.1f MB/s  (%.2f s)   zlib compress   %8.1f MB/s  ratio %.2f\n", mb / save,
                save, mb / zlibCompress, zlibCompress / save);
    std::printf("load  %8.1f MB/s  (%.2f s)   zlib uncompress %8.1f MB/s  ratio %.2f\n", mb / load,
                load, mb / zlibUncompress, zlibUncompress / load);
    std::printf("load without the composition cache %8.1f MB/s  (%.2f s)  ratio %.2f\n",
                mb / (load - cache), load - cache, zlibUncompress / (load - cache));
    std::printf("goal: ratios of 0.90 or more\n");
    return 0;
}
