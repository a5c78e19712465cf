// Writing a large composed design to files beside vips writing the same picture.
//
//   export_bench [--dir D] [--size N] [--layers L]      (or QUORDA_EXPORT_BENCH_SIZE=N)
//
// Makes (once, kept in D, default /var/tmp/export-bench) a layer file of L layers (default 4)
// of N x N 24-bit pixels (default 20000) with masks, then times:
//   1. `quorda compose design.qvl ours.tif` (tiled deflate TIFF) beside
//      `vips copy raw.tif vips.tif[compression=deflate,tile]`, raw.tif being the same composed
//      picture uncompressed (made from ours.tif by vips, untimed);
//   2. `quorda compose design.qvl ours.png` beside `vips copy raw.tif vips.png`.
// Each child's wall time and peak resident memory (wait4) are printed with the ratio
// quorda / vips; quorda runs under QUORDA_MEMORY_BUDGET=256M unless the variable is set.
// quorda's time includes reading the layer file (every tile of every level and mask into the
// swap files, and the composition cache); `quorda info design.qvl` does only that and is timed
// too, so that the ratio of the writing alone is shown beside the whole.
// Goals: time ratio 1.5 or less; quorda's peak memory within 400 MB at 20000 x 20000.
// The written pictures are removed at the end; the layer file is kept for the next run.

#include "imaging/layers/QVLayerStack.h"
#include "imaging/layers/QvlFile.h"

#include "core/FileStream.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string dir = "/var/tmp/export-bench";
    int size = 20000;
    int layers = 4;
};

// Smooth waves per layer, a disk-shaped mask per layer above the bottom one.
void FillLayer(QVLayerStack& stack, int k, int side) {
    TUnionBitmap* mask = nullptr;
    TUnionBitmap& image = *stack.GetLayerBitmap(k, &mask);
    std::vector<std::uint8_t> across(static_cast<std::size_t>(side));
    for (int i = 0; i < side; ++i) {
        across[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(127.5 + 120 * std::sin((13.0 + 7 * k) * i / side));
    }
    image.BeginLineAccess();
    if (mask != nullptr) {
        mask->BeginLineAccess();
    }
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = image.GetLine(y);
        const auto down = static_cast<std::uint8_t>(255 * y / side);
        for (int x = 0; x < side; ++x) {
            row[3 * x] = across[static_cast<std::size_t>(x)];
            row[3 * x + 1] = down;
            row[3 * x + 2] = static_cast<std::uint8_t>(((x >> 3) + (y >> 3) + 40 * k) & 0xFF);
        }
        image.PutLineSpan(y, 0, side);
        if (mask != nullptr) {
            std::uint8_t* bits = mask->GetLine(y);
            const double dy = y - side / 2.0;
            for (int x = 0; x < side; ++x) {
                const double dx = x - side / 2.0 - side / 20.0 * k;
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

bool MakeDesign(const std::string& fileName, const Options& options) {
    QVLayerStack stack;
    if (!stack.Create(options.size, options.size, 24, 0xFFFFFF, {})) {
        return false;
    }
    for (int k = 1; k < options.layers; ++k) {
        if (!stack.AddLayer("layer " + std::to_string(k), options.size, options.size, 24, 0, {})) {
            return false;
        }
    }
    for (int k = 0; k < options.layers; ++k) {
        FillLayer(stack, k, options.size);
    }
    core::FileStream file(fileName, core::FileMode::Create);
    return qvl::Write(file, stack, false);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMegabytes = 0;
};

// Runs the program, waits for it and reads its time and peak resident memory.
Run RunChild(const std::vector<std::string>& arguments) {
    Run run;
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        // What the programs print (quorda info's lines) is not the benchmark's output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        return run;
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void Report(const char* what, const Run& ours, const Run& vips, const Run& load) {
    std::printf("%-20s quorda %7.2f s %7.1f MB   vips %7.2f s %7.1f MB   ratio %.2f"
                "   writing alone %.2f\n",
                what, ours.seconds, ours.peakMegabytes, vips.seconds, vips.peakMegabytes,
                ours.seconds / vips.seconds, (ours.seconds - load.seconds) / vips.seconds);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const char* size = std::getenv("QUORDA_EXPORT_BENCH_SIZE"); size != nullptr) {
        options.size = std::atoi(size);
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--dir") {
            options.dir = argv[i + 1];
        } else if (name == "--size") {
            options.size = std::atoi(argv[i + 1]);
        } else if (name == "--layers") {
            options.layers = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: export_bench [--dir D] [--size N] [--layers L]\n");
            return 2;
        }
    }
    if (options.size < 1 || options.layers < 1) {
        std::fprintf(stderr, "export_bench: size and layers must be positive\n");
        return 2;
    }
    ::setenv("QUORDA_MEMORY_BUDGET", "256M", 0);
    std::filesystem::create_directories(options.dir);
    const std::string base = options.dir + "/";
    const std::string design = base + "design-" + std::to_string(options.size) + "-" +
                               std::to_string(options.layers) + ".qvl";
    if (!std::filesystem::exists(design)) {
        const auto start = Clock::now();
        if (!MakeDesign(design + ".making", options)) {
            std::fprintf(stderr, "export_bench: cannot make the layer file\n");
            return 1;
        }
        std::filesystem::rename(design + ".making", design);
        std::printf("made %s in %.1f s\n", design.c_str(),
                    std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%d layers of %d x %d, 24 bits, QUORDA_MEMORY_BUDGET=%s\n", options.layers,
                options.size, options.size, std::getenv("QUORDA_MEMORY_BUDGET"));

    const std::string quorda = QUORDA_TOOL;
    const Run load = RunChild({quorda, "info", design});
    std::printf("reading the layer file alone (quorda info): %.2f s, %.1f MB\n", load.seconds,
                load.peakMegabytes);
    const Run oursTiff = RunChild({quorda, "compose", design, base + "ours.tif"});
    if (!oursTiff.ok) {
        std::fprintf(stderr, "export_bench: quorda compose to TIFF failed\n");
        return 1;
    }
    if (!RunChild({"vips", "copy", base + "ours.tif", base + "raw.tif"}).ok) {
        std::fprintf(stderr, "export_bench: vips copy failed (is libvips-tools installed?)\n");
        return 1;
    }
    const Run vipsTiff =
        RunChild({"vips", "copy", base + "raw.tif", base + "vips.tif[compression=deflate,tile]"});
    const Run oursPng = RunChild({quorda, "compose", design, base + "ours.png"});
    const Run vipsPng = RunChild({"vips", "copy", base + "raw.tif", base + "vips.png"});
    Report("tiled deflate TIFF", oursTiff, vipsTiff, load);
    Report("PNG", oursPng, vipsPng, load);
    std::printf("sizes: ours.tif %.1f MB, vips.tif %.1f MB, ours.png %.1f MB, vips.png %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(base + "ours.tif")) / 1e6,
                static_cast<double>(std::filesystem::file_size(base + "vips.tif")) / 1e6,
                static_cast<double>(std::filesystem::file_size(base + "ours.png")) / 1e6,
                static_cast<double>(std::filesystem::file_size(base + "vips.png")) / 1e6);
    std::printf("goals: time ratio 1.5 or less; quorda's peak within 400 MB at 20000 x 20000\n");
    (void)std::fflush(stdout);
    for (const char* name : {"ours.tif", "raw.tif", "vips.tif", "ours.png", "vips.png"}) {
        std::filesystem::remove(base + name);
    }
    return vipsTiff.ok && oursPng.ok && vipsPng.ok ? 0 : 1;
}
