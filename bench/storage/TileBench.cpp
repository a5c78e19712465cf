// Tile loads from a huge uncompressed BMP beside `vips crop` of the same rectangles.
//
//   storage_tile_bench [--dir D] [--size N] [--tiles K]
//
// Writes an N x N 24-bit BMP (default 20000: 1.2 GB) into D once (kept for later runs), then
// loads K random 480 x 480 rectangles with TQuordaBitmap::LoadTileFromFile and prints the
// time and the bytes read per tile, and the time of `vips crop` for the same rectangles.
// vips reads BMP only through ImageMagick, whose default limits refuse such a file; vips is
// then given the same pixels as a binary PPM, a format it reads itself.

#include "imaging/storage/TQuordaBitmap.h"

#include "platform/imagelib/Kernel.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// One tile holds 480 * 480 * 3 = 691,200 pixel bytes.
constexpr int kTile = 480;

// Channel values come from the coordinates alone, so any loaded pixel can be checked without
// keeping the picture in memory.
std::uint8_t Blue(int x, int y) {
    return static_cast<std::uint8_t>(x ^ (y >> 3));
}
std::uint8_t Green(int x, int y) {
    return static_cast<std::uint8_t>(y + (x >> 5));
}
std::uint8_t Red(int x, int y) {
    return static_cast<std::uint8_t>((x >> 8) + (y >> 8) * 7);
}

// Appends the low size bytes of value in little-endian order: Put(bytes, 54, 4) appends 54, 0, 0,
// 0.
void Put(std::vector<char>& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// Writes the picture bottom-up as BMP, or top-down as PPM.
bool WritePicture(const std::string& path, int side, bool ppm) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // BMP rows are padded to a multiple of 4 bytes: side 481 gives 1443 bytes, rounded to 1444.
    // Side 20000 gives 60000, unchanged.
    const std::int64_t stride = (std::int64_t{side} * 3 + 3) / 4 * 4;
    std::vector<char> header;
    if (ppm) {
        const std::string text =
            "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
        header.assign(text.begin(), text.end());
    } else {
        // A 14-byte file header plus a 40-byte info header puts the pixels at offset 54. The
        // fields are size, reserved, offset, header size, width, a positive height (rows
        // bottom-up), 1 plane, 24 bits, no compression, image size, resolution, and two zero
        // colour counts.
        header = {'B', 'M'};
        Put(header, static_cast<std::uint32_t>(54 + stride * side), 4);
        Put(header, 0, 4);
        Put(header, 54, 4);
        Put(header, 40, 4);
        Put(header, static_cast<std::uint32_t>(side), 4);
        Put(header, static_cast<std::uint32_t>(side), 4);
        Put(header, 1, 2);
        Put(header, 24, 2);
        Put(header, 0, 4);
        Put(header, static_cast<std::uint32_t>(stride * side), 4);
        Put(header, 2835, 4);
        Put(header, 2835, 4);
        Put(header, 0, 4);
        Put(header, 0, 4);
    }
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Only the first 3 * side bytes are rewritten per row, so the BMP padding bytes stay zero.
    std::vector<char> row(static_cast<std::size_t>(ppm ? side * 3 : stride), 0);
    for (int i = 0; i < side; ++i) {
        // The BMP stores the bottom row first with bytes in blue, green, red order. The PPM stores
        // the top row first in red, green, blue.
        const int y = ppm ? i : side - 1 - i;
        for (int x = 0; x < side; ++x) {
            char* pixel = row.data() + 3 * x;
            pixel[0] = static_cast<char>(ppm ? Red(x, y) : Blue(x, y));
            pixel[1] = static_cast<char>(Green(x, y));
            pixel[2] = static_cast<char>(ppm ? Blue(x, y) : Red(x, y));
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(out);
}

// Bytes this process has read through read calls so far.
std::int64_t BytesRead() {
    // rchar in /proc/self/io counts bytes returned by read calls, page-cache hits included. It
    // measures what a load asks for, not disk traffic. The function returns -1 if the key is
    // absent.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// For an even count this takes the upper middle value: {1, 2, 3, 4} gives 3. An empty list gives
// 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Area {
    int left;
    int top;
};

// The time includes starting the vips process. It waits at most 600,000 ms. On a timeout or a
// nonzero exit it returns -1 and puts the first 200 bytes of stderr in error.
double VipsCrop(const std::string& input, const std::string& output, const Area& area,
                std::string& error) {
    QProcess vips;
    QElapsedTimer timer;
    timer.start();
    vips.start("vips", {"crop", QString::fromStdString(input), QString::fromStdString(output),
                        QString::number(area.left), QString::number(area.top),
                        QString::number(kTile), QString::number(kTile)});
    const bool finished = vips.waitForFinished(600000);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!finished || vips.exitCode() != 0) {
        error = vips.readAllStandardError().left(200).toStdString();
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = std::filesystem::temp_directory_path().string();
    int side = 20000;
    int tiles = 12;
    // Arguments are read in pairs, and an unknown option is skipped with its value. Size is held
    // at kTile or more so that side - kTile + 1 below is at least 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dir") {
            dir = argv[i + 1];
        } else if (option == "--size") {
            side = std::max(kTile, std::atoi(argv[i + 1]));
        } else if (option == "--tiles") {
            tiles = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const std::string bmp = dir + "/quorda-tiles-" + std::to_string(side) + ".bmp";
    // At the default side: 54 + 60000 * 20000 = 1,200,000,054 bytes.
    const std::int64_t bmpSize = 54 + (std::int64_t{side} * 3 + 3) / 4 * 4 * side;
    // An existing file is reused when its size matches exactly. Its contents are not checked.
    if (!std::filesystem::exists(bmp) ||
        static_cast<std::int64_t>(std::filesystem::file_size(bmp)) != bmpSize) {
        std::printf("writing %s (%.2f GB) ...\n", bmp.c_str(), static_cast<double>(bmpSize) / 1e9);
        if (!WritePicture(bmp, side, false)) {
            std::printf("cannot write %s\n", bmp.c_str());
            return 1;
        }
    }
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(bmp, info) != imagelib::kSuccess ||
        info.format != imagelib::kFormatBmp) {
        std::printf("%s is not an uncompressed BMP\n", bmp.c_str());
        return 1;
    }

    // The fixed seed gives the same rectangles on every run. Offsets range from 0 to side - 480,
    // so every tile lies inside the picture.
    std::mt19937 random(20000);
    std::vector<Area> areas;
    for (int i = 0; i < tiles; ++i) {
        areas.push_back({static_cast<int>(random() % static_cast<unsigned>(side - kTile + 1)),
                         static_cast<int>(random() % static_cast<unsigned>(side - kTile + 1))});
    }

    std::vector<double> ours;
    std::int64_t bytes = 0;
    int wrong = 0;
    for (const Area& area : areas) {
        TQuordaBitmap tile;
        const std::int64_t before = BytesRead();
        QElapsedTimer timer;
        timer.start();
        const bool ok = tile.LoadTileFromFile(bmp, area.left, area.top, kTile, kTile, info);
        ours.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        bytes += BytesRead() - before;
        if (!ok) {
            std::printf("tile at %d,%d failed\n", area.left, area.top);
            return 1;
        }
        // Checks three diagonal points of each tile: the top-left corner, one inner point and the
        // bottom-right corner. Tile row at is compared with picture row area.top + at in the BMP's
        // blue, green, red order, and each mismatch adds 1 to wrong.
        for (const int at : {0, 17, kTile - 1}) {
            const std::uint8_t* pixel = tile.Handle.pixels.Row(at) + 3 * at;
            const int x = area.left + at;
            const int y = area.top + at;
            wrong += pixel[0] != Blue(x, y) || pixel[1] != Green(x, y) || pixel[2] != Red(x, y);
        }
    }
    // Comparing bytes read per tile with this figure shows how much more than the tile's own
    // pixels a load reads.
    const double tileBytes = double(kTile) * kTile * 3;
    std::printf("picture %d x %d, 24-bit BMP, %.2f GB; %d tiles of %d x %d (%s pixel checks)\n",
                side, side, static_cast<double>(bmpSize) / 1e9, tiles, kTile, kTile,
                wrong == 0 ? "all" : "FAILED");
    std::printf("LoadTileFromFile: median %.3f ms per tile, %.0f bytes read per tile "
                "(tile pixels %.0f bytes, file %.0f bytes)\n",
                Median(ours), static_cast<double>(bytes) / tiles, tileBytes,
                static_cast<double>(bmpSize));

    const std::string out = dir + "/quorda-tiles-crop.v";
    std::string error;
    // vips crops at most the first three rectangles.
    const int vipsRuns = std::min(tiles, 3);
    std::vector<double> vips;
    std::string vipsInput = bmp;
    // A probe on the first rectangle. Its time is discarded, and the loop below crops that
    // rectangle again.
    if (VipsCrop(bmp, out, areas[0], error) < 0) {
        std::printf("vips crop on the BMP failed (%s); using the same pixels as PPM\n",
                    error.c_str());
        vipsInput = dir + "/quorda-tiles-" + std::to_string(side) + ".ppm";
        // PPM rows have no padding. At side 20000 the 19-byte header plus 1,200,000,000 pixel
        // bytes gives 1,200,000,019.
        const std::int64_t ppmSize = static_cast<std::int64_t>(
            ("P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n").size() +
            std::int64_t{side} * side * 3);
        if (!std::filesystem::exists(vipsInput) ||
            static_cast<std::int64_t>(std::filesystem::file_size(vipsInput)) != ppmSize) {
            WritePicture(vipsInput, side, true);
        }
    }
    for (int i = 0; i < vipsRuns; ++i) {
        const double ms = VipsCrop(vipsInput, out, areas[static_cast<std::size_t>(i)], error);
        if (ms < 0) {
            std::printf("vips crop failed: %s\n", error.c_str());
            break;
        }
        vips.push_back(ms);
    }
    std::filesystem::remove(out);
    if (!vips.empty()) {
        std::printf("vips crop (%s): median %.3f ms per tile\n",
                    std::filesystem::path(vipsInput).extension().c_str(), Median(vips));
        // A ratio above 1 means vips took longer per tile. The two medians come from different
        // numbers of tiles.
        std::printf("ratio vips / LoadTileFromFile: %.1f\n", Median(vips) / Median(ours));
    }
    // Only pixel mismatches set the exit code. vips failures are just printed.
    return wrong == 0 ? 0 : 1;
}
