// The layered view's PaintTop on a large four-layer picture.
//
//   views_paint_bench [--size N] [--runs R] [--profile incremental|zoomed]
//
// Makes a stack of four N x N 24-bit layers (default 20000) with smooth pictures and striped
// masks, and a 1920 x 1080 view over it (offscreen). Times, best of R runs (default 3): the
// full repaint at 1:1 in the middle of the picture, the full repaint of the whole picture at
// 1:8 (the smallest level's own scale), at 1:16 and 1:32 (that level reduced by whole blocks), and
// the incremental repaint at 1:1 after one tile of the current layer changed. Goals: incremental at
// most 1/5 of full; 1:16 no slower than 1:1.

#include "imaging/views/QVLayerImage.h"

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kControlWidth = 1920;
constexpr int kControlHeight = 1080;
constexpr int kLayers = 4;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Smooth waves that differ per layer; masks let every upper layer show in bands.
void FillLayer(QVLayerImage& view, int k, int side) {
    TUnionBitmap* mask = nullptr;
    TUnionBitmap& image = *view.GetLayerBitmap(k, &mask);
    std::vector<std::uint8_t> across(static_cast<std::size_t>(side));
    for (int x = 0; x < side; ++x) {
        across[static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(127.5 + 120 * std::sin((11.0 + 5 * k) * x / side));
    }
    image.BeginLineAccess();
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = image.GetLine(y);
        const auto down = static_cast<std::uint8_t>(255LL * y / side);
        for (int x = 0; x < side; ++x) {
            row[3 * x] = across[static_cast<std::size_t>(x)];
            row[3 * x + 1] = down;
            row[3 * x + 2] = static_cast<std::uint8_t>(x + y + 60 * k);
        }
        image.PutLineSpan(y, 0, side);
    }
    image.EndLineAccess();
    if (mask != nullptr) {
        // Clear (1) bands let the layers below show through.
        const int band = std::max(side / 40, 1);
        for (int top = (k % 2) * band; top < side; top += 2 * band) {
            mask->FillRect(1, 0, top, side, std::min(top + band, side));
        }
    }
}

struct Options {
    int size = 20000;
    int runs = 3;
    std::string profile; // only one of the repaints, many times, for a profiler
};

bool ParseOptions(int argc, char** argv, Options& options) {
    int& size = options.size;
    int& runs = options.runs;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--profile") {
            options.profile = argv[i + 1];
            if (options.profile != "incremental" && options.profile != "zoomed") {
                return false;
            }
        } else if (name == "--size") {
            size = std::stoi(argv[i + 1]);
        } else if (name == "--runs") {
            runs = std::stoi(argv[i + 1]);
        } else {
            return false;
        }
    }
    return (argc % 2) == 1 && size >= 16 && runs > 0;
}

template <typename Prepare> double BestPaint(QVLayerImage& view, int runs, Prepare prepare) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        prepare(run);
        const auto start = Clock::now();
        static_cast<widgets::GraphicControl&>(view).Repaint();
        best = std::min(best, Seconds(start));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: views_paint_bench [--size N] [--runs R] [--profile incremental|zoomed]\n");
        return 2;
    }
    const int size = options.size;
    const int runs = options.runs;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QVLayerImage view;
    view.resize(kControlWidth, kControlHeight);

    auto start = Clock::now();
    if (!view.Create(size, size, 24, 0xFFFFFF, {})) {
        std::fprintf(stderr, "cannot make the picture\n");
        return 1;
    }
    for (int k = 1; k < kLayers; ++k) {
        if (!view.AddLayer("layer " + std::to_string(k), size, size, 24, 5, {})) {
            std::fprintf(stderr, "cannot add layer %d\n", k);
            return 1;
        }
    }
    for (int k = 0; k < kLayers; ++k) {
        FillLayer(view, k, size);
    }
    // The current layer is the third: layers below and above it take part.
    view.SetIndex(2);
    view.EndOfLayerVisibleChange(2, true);
    std::printf("%d layers of %d x %d, 24 bits, tiles %d px: made in %.1f s\n", kLayers, size, size,
                view.CurrentBitmap->TileSize, Seconds(start));

    const int middle = size / 2;
    const bool profiling = !options.profile.empty();
    const double full = BestPaint(view, profiling ? 1 : runs, [&](int) {
        view.ZoomIn = view.ZoomOut = 1;
        view.PositionX = middle - kControlWidth / 2;
        view.PositionY = middle - kControlHeight / 2;
        view.RepaintAll = true;
    });
    // One tile on screen changes before every incremental repaint.
    TUnionBitmap& current = *view.CurrentBitmap;
    const int tile = current.TileSize;
    const int tileX = (middle / tile) * tile;
    const int tileY = (middle / tile) * tile;
    const double incremental =
        BestPaint(view, options.profile == "zoomed" ? 1 : runs, [&](int run) {
            current.FillRect(run % 2 == 0 ? 0x102030 : 0x302010, tileX, tileY, tileX + tile,
                             tileY + tile);
        });
    if (options.profile == "incremental") {
        std::printf("PaintTop after one tile changed: %.2f ms\n", incremental * 1e3);
        return 0;
    }
    // 1:8 is the smallest level's own scale; 1:16 halves that level's pixels once more.
    const auto zoomedOutTo = [&](int zoomOut) {
        return BestPaint(view, runs, [&](int) {
            view.ZoomOut = zoomOut;
            view.PositionX = view.PositionY = 0;
            view.RepaintAll = true;
        });
    };
    const double atEighth = zoomedOutTo(8);
    const double zoomedOut = zoomedOutTo(16);
    const double furtherOut = zoomedOutTo(32);
    std::printf("PaintTop %d x %d full at 1:1:      %8.2f ms\n", kControlWidth, kControlHeight,
                full * 1e3);
    std::printf("PaintTop after one tile changed:   %8.2f ms (%.2f of full; goal <= 0.20)\n",
                incremental * 1e3, incremental / full);
    std::printf("PaintTop full at 1:8:              %8.2f ms (%.2f of 1:1)\n", atEighth * 1e3,
                atEighth / full);
    std::printf("PaintTop full at 1:16:             %8.2f ms (%.2f of 1:1; goal <= 1.00)\n",
                zoomedOut * 1e3, zoomedOut / full);
    std::printf("PaintTop full at 1:32:             %8.2f ms (%.2f of 1:1; goal <= 1.00)\n",
                furtherOut * 1e3, furtherOut / full);
    return 0;
}
