// The flood fill through its callbacks on a maze held in a union bitmap, beside OpenCV's
// floodFill of the same picture in the same run.
//
//   views_fill_bench [--dir D] [--size N] [--runs R]
//
// Makes an N x N 24-bit maze (default 8000): a perfect maze of corridors 3 pixels wide and walls
// 1 pixel wide, so that the area is one long winding region of short spans (the hard case of a
// scan-line fill). It is held as the bottom layer of a layer stack and filled from a corridor
// pixel with the equal-colour test, R times (default 3), alternating two colours; the best run
// counts. The same pixels go to D (default /tmp/views-fill-bench) as raw BGR for the peer,
// bench/views/opencv_fill.py (Debian's python3-opencv, see scripts/packages/bench.txt), which
// times cv2.floodFill with 4-connectivity and no tolerance. Both fill the same area (checked).
// Speed is filled pixels per second; the goal is at least 0.5 x OpenCV.

#include "imaging/layers/FloodFill.h"
#include "imaging/layers/QVLayerStack.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeerScript = OPENCV_FILL_SCRIPT;
constexpr int kPitch = 4; // a cell: 3 pixels of corridor and 1 of wall

struct Options {
    std::string dir = "/tmp/views-fill-bench";
    int size = 8000;
    int runs = 3;
};

// The maze as rows of BGR bytes: walls black, corridors white. Cells are carved by a
// depth-first walk from cell (0, 0), so every corridor pixel is reachable from every other.
std::vector<std::uint8_t> MakeMaze(int side) {
    const int cells = side / kPitch;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 3, 0);
    const auto open = [&](int x, int y) {
        std::memset(&pixels[(static_cast<std::size_t>(y) * side + x) * 3], 0xFF, 3);
    };
    const auto openCell = [&](int cx, int cy) {
        for (int y = 0; y < kPitch - 1; ++y) {
            for (int x = 0; x < kPitch - 1; ++x) {
                open(cx * kPitch + x, cy * kPitch + y);
            }
        }
    };
    std::vector<bool> seen(static_cast<std::size_t>(cells) * cells, false);
    std::mt19937 random(20261213);
    std::vector<std::pair<int, int>> stack{{0, 0}};
    seen[0] = true;
    openCell(0, 0);
    constexpr std::array<std::array<int, 2>, 4> kSteps{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        std::array<int, 4> choices{};
        int count = 0;
        for (int k = 0; k < 4; ++k) {
            const int nx = cx + kSteps[k][0];
            const int ny = cy + kSteps[k][1];
            if (nx >= 0 && ny >= 0 && nx < cells && ny < cells &&
                !seen[static_cast<std::size_t>(ny) * cells + nx]) {
                choices[count++] = k;
            }
        }
        if (count == 0) {
            stack.pop_back();
            continue;
        }
        const int k = choices[random() % count];
        const int nx = cx + kSteps[k][0];
        const int ny = cy + kSteps[k][1];
        seen[static_cast<std::size_t>(ny) * cells + nx] = true;
        openCell(nx, ny);
        // The wall between the two cells goes.
        for (int i = 0; i < kPitch - 1; ++i) {
            if (kSteps[k][1] == 0) {
                open(std::max(cx, nx) * kPitch - 1, cy * kPitch + i);
            } else {
                open(cx * kPitch + i, std::max(cy, ny) * kPitch - 1);
            }
        }
        stack.emplace_back(nx, ny);
    }
    return pixels;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--dir") {
            options.dir = argv[i + 1];
        } else if (name == "--size") {
            options.size = std::stoi(argv[i + 1]);
        } else if (name == "--runs") {
            options.runs = std::stoi(argv[i + 1]);
        } else {
            return false;
        }
    }
    return (argc % 2) == 1 && options.size >= 2 * kPitch && options.runs > 0;
}

struct PeerResult {
    double seconds = 0;
    long long area = 0;
};

// Runs the OpenCV script; false when it could not run (OpenCV missing: exit code 3).
bool RunPeer(const std::string& file, const Options& options, PeerResult& result) {
    const std::string command = "/usr/bin/python3 '" + std::string(kPeerScript) + "' '" + file +
                                "' " + std::to_string(options.size) + " " +
                                std::to_string(options.size) + " 0 0 " +
                                std::to_string(options.runs);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::array<char, 256> line{};
    const bool read = std::fgets(line.data(), line.size(), pipe) != nullptr;
    const int status = pclose(pipe);
    return read && status == 0 &&
           std::sscanf(line.data(), "seconds=%lf area=%lld", &result.seconds, &result.area) == 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: views_fill_bench [--dir D] [--size N] [--runs R]\n");
        return 2;
    }
    const int side = options.size;
    std::printf("maze %d x %d, 24 bits, corridors %d px, walls 1 px\n", side, side, kPitch - 1);
    const std::vector<std::uint8_t> maze = MakeMaze(side);

    std::filesystem::create_directories(options.dir);
    const std::string raw = options.dir + "/maze.bgr";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(maze.data()),
               static_cast<std::streamsize>(maze.size()));

    QVLayerStack stack;
    if (!stack.Create(side, side, 24, 0xFFFFFF, {})) {
        std::fprintf(stderr, "cannot make the layer\n");
        return 1;
    }
    TUnionBitmap& image = *stack.CurrentBitmap;
    image.BeginLineAccess();
    const std::size_t rowBytes = static_cast<std::size_t>(side) * 3;
    for (int y = 0; y < side; ++y) {
        std::memcpy(image.GetLine(y), &maze[rowBytes * y], rowBytes);
        image.PutLineSpan(y, 0, side);
    }
    image.EndLineAccess();

    // Alternates white and red: each run fills the area the previous one left.
    std::array<std::uint8_t, 3> from{0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 3> to{0x00, 0x00, 0xFF};
    long long filled = 0;
    long long tests = 0;
    const views::FillTest test = [&from, &tests](std::uint8_t* row, std::uint8_t*, int x) {
        ++tests;
        return std::memcmp(row + 3 * x, from.data(), 3) == 0;
    };
    const views::FillSet set = [&to, &filled](std::uint8_t* row, int x) {
        std::memcpy(row + 3 * x, to.data(), 3);
        ++filled;
    };
    double best = 1e30;
    long long area = 0;
    for (int run = 0; run < options.runs; ++run) {
        filled = 0;
        gdi::Rect changed;
        const auto start = Clock::now();
        views::FloodFill(image, nullptr, {0, 0}, test, set, changed, nullptr);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        area = filled;
        std::swap(from, to);
    }
    const double ours = static_cast<double>(area) / best / 1e6;
    std::printf("union bitmap FloodFill: %.3f s, %lld px, %.1f Mpx/s\n", best, area, ours);
    std::printf("  test calls per filled pixel: %.2f\n",
                static_cast<double>(tests) / options.runs / static_cast<double>(area));

    PeerResult peer;
    if (!RunPeer(raw, options, peer)) {
        std::printf("OpenCV floodFill: not run (install python3-opencv: scripts/bench-setup)\n");
    } else {
        const double theirs = static_cast<double>(peer.area) / peer.seconds / 1e6;
        std::printf("OpenCV floodFill:       %.3f s, %lld px, %.1f Mpx/s\n", peer.seconds,
                    peer.area, theirs);
        if (peer.area != area) {
            std::printf("AREAS DIFFER: %lld against %lld\n", area, peer.area);
        }
        std::printf("ratio: %.2f x OpenCV's speed (goal >= 0.5)\n", ours / theirs);
    }
    std::filesystem::remove(raw);
    return 0;
}
