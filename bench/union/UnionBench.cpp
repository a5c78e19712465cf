// The union bitmap on a picture larger than its memory budget, beside peers run in the same run.
//
//   union_bench [--dir D] [--size N] [--budget B] [--width W] [--runs R] [--baseline Q]
//               [--thumbnails-only] [--keep]
//
// 1. Writes an N x N 24-bit picture (default 20000: 1.2 GB) row by row through PutLineSpan with
//    QUORDA_MEMORY_BUDGET=B (default 256M): time, peak RSS and swap bytes written, beside `dd`
//    writing the same number of bytes to a file in D.
// 2. Stores the same pixels as BMP and as uncompressed TIFF in D and runs `quorda thumbnail
//    --width W` (default 1000) on each under the same budget: time and peak RSS, beside
//    `vipsthumbnail` of the TIFF; and the thumbnail's PSNR against an exact area average.
//    The three programs run R times (default 3) in turn, so that a busy machine weighs on all
//    alike; the median and the range are printed. --baseline Q runs another build of the quorda
//    tool in the same turns (a build of the previous commit, say), for before and after figures.
// 3. Overview repaint of the loaded picture: every tile, then after one tile changed.
// Every measured part runs in a child process of its own, so that each peak RSS is its own.
// --thumbnails-only skips parts 1 and 3. The files in D are removed at the end unless --keep
// is given.

#include "bench/pictures/WavePicture.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/gdi/Draw.h"

#include <QImage>

#include <algorithm>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The quorda tool built with this benchmark (its path comes from the build).
constexpr const char* kQuordaTool = QUORDA_TOOL;

struct Options {
    std::string dir = "/tmp/union-bench";
    int size = 20000;
    std::string budget = "256M";
    int width = 1000;
    int runs = 3;
    std::string baseline;
    bool thumbnailsOnly = false;
    bool keep = false;
};

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Measure {
    double seconds = 0;
    double peakMegabytes = 0;
    int status = 0;
    // User and system time: less swayed than the elapsed time when other work shares the CPU.
    double cpuSeconds = 0;
};

// Runs body in a child process; its exit code is the status.
Measure InChild(const std::function<int()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::_Exit(body());
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return {Seconds(start), usage.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : 99,
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

Measure Command(const std::vector<std::string>& arguments, const std::string& budget) {
    return InChild([&] {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (!budget.empty()) {
            ::setenv("QUORDA_MEMORY_BUDGET", budget.c_str(), 1);
        }
        ::execvp(argv[0], argv.data());
        return 127;
    });
}

// PSNR of a thumbnail against the exact area average of the picture.
double Psnr(const std::string& png, const bench::WavePicture& picture) {
    const int side = picture.Side();
    const QImage thumb = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    if (thumb.isNull()) {
        return 0;
    }
    const int w = thumb.width();
    const int h = thumb.height();
    std::vector<double> sums(static_cast<std::size_t>(w) * h * 3, 0);
    std::vector<double> counts(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(side) * 3);
    for (int y = 0; y < side; ++y) {
        picture.Row(y, row);
        const double ty0 = static_cast<double>(y) * h / side;
        const double ty1 = static_cast<double>(y + 1) * h / side;
        for (int x = 0; x < side; ++x) {
            const double tx0 = static_cast<double>(x) * w / side;
            const double tx1 = static_cast<double>(x + 1) * w / side;
            // Each source pixel is shared among the thumbnail pixels it overlaps.
            for (int ty = static_cast<int>(ty0); ty < h && ty < ty1; ++ty) {
                const double fy = std::min<double>(ty + 1, ty1) - std::max<double>(ty, ty0);
                for (int tx = static_cast<int>(tx0); tx < w && tx < tx1; ++tx) {
                    const double f =
                        fy * (std::min<double>(tx + 1, tx1) - std::max<double>(tx, tx0));
                    const std::size_t i = static_cast<std::size_t>(ty) * w + tx;
                    counts[i] += f;
                    for (int c = 0; c < 3; ++c) {
                        sums[i * 3 + c] += f * row[3 * static_cast<std::size_t>(x) + c];
                    }
                }
            }
        }
    }
    double squared = 0;
    for (int ty = 0; ty < h; ++ty) {
        for (int tx = 0; tx < w; ++tx) {
            const std::size_t i = static_cast<std::size_t>(ty) * w + tx;
            const QRgb p = thumb.pixel(tx, ty);
            const double got[3] = {static_cast<double>(qBlue(p)), static_cast<double>(qGreen(p)),
                                   static_cast<double>(qRed(p))};
            for (int c = 0; c < 3; ++c) {
                const double d = got[c] - sums[i * 3 + c] / counts[i];
                squared += d * d;
            }
        }
    }
    const double mse = squared / (static_cast<double>(w) * h * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void Report(const char* name, const Measure& m) {
    std::printf("  %-34s %8.2f s  peak RSS %7.1f MB%s\n", name, m.seconds, m.peakMegabytes,
                m.status == 0 ? "" : "  (FAILED)");
}

// Runs of one program: the median time, the range and the largest peak RSS.
struct Runs {
    std::vector<Measure> all;

    bool Ok() const {
        return std::all_of(all.begin(), all.end(), [](const Measure& m) { return m.status == 0; });
    }
    double Median(double Measure::*field = &Measure::seconds) const {
        std::vector<double> times;
        for (const Measure& m : all) {
            times.push_back(m.*field);
        }
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n == 0 ? 0 : n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }
    void Report(const char* name) const {
        double low = all.empty() ? 0 : all.front().seconds;
        double high = low;
        double peak = 0;
        for (const Measure& m : all) {
            low = std::min(low, m.seconds);
            high = std::max(high, m.seconds);
            peak = std::max(peak, m.peakMegabytes);
        }
        std::printf("  %-34s %8.2f s  (%.2f .. %.2f over %zu)  CPU %6.2f s  peak RSS %7.1f MB%s\n",
                    name, Median(), low, high, all.size(), Median(&Measure::cpuSeconds), peak,
                    Ok() ? "" : "  (FAILED)");
    }
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (arg == "--size" && i + 1 < argc) {
            options.size = std::atoi(argv[++i]);
        } else if (arg == "--budget" && i + 1 < argc) {
            options.budget = argv[++i];
        } else if (arg == "--width" && i + 1 < argc) {
            options.width = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--baseline" && i + 1 < argc) {
            options.baseline = argv[++i];
        } else if (arg == "--thumbnails-only") {
            options.thumbnailsOnly = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else {
            std::fprintf(
                stderr,
                "usage: union_bench [--dir D] [--size N] [--budget B] [--width W] [--runs R]\n"
                "                   [--baseline QUORDA] [--thumbnails-only] [--keep]\n");
            return 2;
        }
    }
    std::filesystem::create_directories(options.dir);
    ::setenv("QUORDA_SWAP_DIR", options.dir.c_str(), 1); // the swap file goes there too
    const int side = options.size;
    const bench::WavePicture waves(side);
    const double megabytes = 3.0 * side * side / (1 << 20);
    std::printf("union bitmap, %d x %d x 24 bits (%.0f MB), QUORDA_MEMORY_BUDGET=%s\n", side, side,
                megabytes, options.budget.c_str());

    // 1. Row by row through PutLineSpan.
    const std::string swapReport = options.dir + "/swap-bytes";
    Measure write;
    if (!options.thumbnailsOnly) {
        write = InChild([&] {
            ::setenv("QUORDA_MEMORY_BUDGET", options.budget.c_str(), 1);
            TUnionBitmap picture;
            if (!picture.Create(side, side, 24, {}) || !picture.BeginLineAccess()) {
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            // Every pixel of a row is written, so the row is not read first: the pixels go
            // straight into the line buffer.
            std::uint8_t* line = picture.LineBuffer.data();
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    waves.Pixel(x, y, line + 3 * static_cast<std::size_t>(x));
                }
                picture.PutLineSpan(y, 0, side);
            }
            picture.EndLineAccess();
            picture.SwapOutAll();
            std::ofstream(swapReport) << picture.SwapBytesWritten << " " << Seconds(start);
            return 0;
        });
        std::int64_t swapBytes = 0;
        double loop = 0;
        std::ifstream(swapReport) >> swapBytes >> loop;
        const std::string ddFile = options.dir + "/dd.bin";
        const std::string count =
            std::to_string((static_cast<std::int64_t>(side) * side * 3 + (1 << 20) - 1) >> 20);
        ::sync();
        const Measure dd = Command(
            {"dd", "if=/dev/zero", "of=" + ddFile, "bs=1M", "count=" + count, "status=none"}, "");
        // The row loop computes every pixel: that share is timed alone to be fair to dd.
        const Measure compute = InChild([&] {
            std::vector<std::uint8_t> row(static_cast<std::size_t>(side) * 3);
            for (int y = 0; y < side; ++y) {
                waves.Row(y, row);
            }
            return row[0] == 1 ? 0 : 0;
        });
        std::printf("1. writing every row with PutLineSpan (and SwapOutAll)\n");
        Report("child process (create to free)", write);
        std::printf("  %-34s %8.2f s\n", "rows and SwapOutAll", loop);
        Report("  of which computing the pixels", compute);
        Report("dd of the same bytes", dd);
        const double storage = loop - compute.seconds;
        std::printf(
            "  swap bytes written %.0f MB; storage time (rows without the pixel computation) "
            "%.2f s = %.2f x dd; goal <= 2 x, peak RSS <= 400 MB\n",
            swapBytes / 1048576.0, storage, storage / dd.seconds);
        std::filesystem::remove(ddFile);
    }

    // 2. Thumbnails.
    const std::string bmp = options.dir + "/picture.bmp";
    const std::string tiff = options.dir + "/picture.tif";
    bench::WriteBmp(bmp, waves);
    bench::WriteTiff(tiff, waves);
    // The pictures just written go to disk first, so that their writeback does not run
    // during the timed programs.
    ::sync();
    const std::string width = std::to_string(options.width);
    const std::string fromBmp = options.dir + "/thumb-bmp.png";
    const std::string fromTiff = options.dir + "/thumb-tif.png";
    const std::string fromVips = options.dir + "/thumb-vips.png";
    Runs quordaBmp;
    Runs quordaTiff;
    Runs vips;
    Runs baselineBmp;
    Runs baselineTiff;
    for (int run = 0; run < options.runs; ++run) {
        quordaBmp.all.push_back(
            Command({kQuordaTool, "thumbnail", bmp, fromBmp, "--width", width}, options.budget));
        quordaTiff.all.push_back(
            Command({kQuordaTool, "thumbnail", tiff, fromTiff, "--width", width}, options.budget));
        vips.all.push_back(Command({"vipsthumbnail", tiff, "--size", width, "-o", fromVips}, ""));
        if (!options.baseline.empty()) {
            const std::string thumb = options.dir + "/thumb-baseline.png";
            baselineBmp.all.push_back(Command(
                {options.baseline, "thumbnail", bmp, thumb, "--width", width}, options.budget));
            baselineTiff.all.push_back(Command(
                {options.baseline, "thumbnail", tiff, thumb, "--width", width}, options.budget));
            std::filesystem::remove(thumb);
        }
    }
    std::printf("2. thumbnail %s pixels wide, median of %d runs taken in turn\n", width.c_str(),
                options.runs);
    quordaBmp.Report("quorda thumbnail (BMP)");
    quordaTiff.Report("quorda thumbnail (TIFF)");
    vips.Report("vipsthumbnail (TIFF)");
    if (!options.baseline.empty()) {
        baselineBmp.Report("baseline quorda thumbnail (BMP)");
        baselineTiff.Report("baseline quorda thumbnail (TIFF)");
        std::printf("  baseline time ratio BMP %.2f x, TIFF %.2f x vipsthumbnail\n",
                    baselineBmp.Median() / vips.Median(), baselineTiff.Median() / vips.Median());
    }
    std::printf("  time ratio BMP %.2f x, TIFF %.2f x vipsthumbnail (goal <= 1); CPU time ratio "
                "BMP %.2f x, TIFF %.2f x\n",
                quordaBmp.Median() / vips.Median(), quordaTiff.Median() / vips.Median(),
                quordaBmp.Median(&Measure::cpuSeconds) / vips.Median(&Measure::cpuSeconds),
                quordaTiff.Median(&Measure::cpuSeconds) / vips.Median(&Measure::cpuSeconds));
    std::printf("  PSNR against the area average: BMP %.1f dB, TIFF %.1f dB, vipsthumbnail %.1f dB "
                "(goal >= 35)\n",
                Psnr(fromBmp, waves), Psnr(fromTiff, waves), Psnr(fromVips, waves));
    if (options.thumbnailsOnly) {
        if (!options.keep) {
            for (const std::string& file : {bmp, tiff, fromBmp, fromTiff, fromVips}) {
                std::filesystem::remove(file);
            }
        }
        return quordaBmp.Ok() && quordaTiff.Ok() ? 0 : 1;
    }

    // 3. Overview repaint: every tile, then only the one tile changed.
    const std::string repaintReport = options.dir + "/repaint";
    const Measure repaint = InChild([&] {
        ::setenv("QUORDA_MEMORY_BUDGET", options.budget.c_str(), 1);
        TUnionBitmap picture;
        if (!picture.LoadFromFile(bmp)) {
            return 1;
        }
        const int height = options.width * picture.Height / picture.Width;
        gdi::Bitmap overview(options.width, height, 24);
        gdi::DeviceContext dc(overview);
        auto start = std::chrono::steady_clock::now();
        picture.PaintOverview(dc, options.width, &picture, true, height);
        const double all = Seconds(start);
        picture.ClearOverviewChanges(0, 0, picture.Height, picture.Width);
        picture.FillRect(gdi::RGB(255, 0, 0), side / 4, side / 4, side / 4 + 100, side / 4 + 100);
        start = std::chrono::steady_clock::now();
        const int drawn = picture.PaintOverview(dc, options.width, &picture, false, height);
        const double one = Seconds(start);
        std::ofstream(repaintReport) << all << " " << one << " " << drawn;
        return 0;
    });
    double all = 0;
    double one = 0;
    int drawn = 0;
    std::ifstream(repaintReport) >> all >> one >> drawn;
    const int tiles = ((side + 479) / 480) * ((side + 479) / 480);
    std::printf("3. overview repaint (%d tiles)\n", tiles);
    std::printf("  every tile                          %8.4f s\n", all);
    std::printf("  one tile changed                    %8.4f s  (%.0f x faster; drawn %d)\n", one,
                one > 0 ? all / one : 0.0, drawn);
    Report("(load and both repaints)", repaint);

    if (!options.keep) {
        for (const std::string& file :
             {bmp, tiff, fromBmp, fromTiff, fromVips, swapReport, repaintReport}) {
            std::filesystem::remove(file);
        }
    }
    return write.status == 0 && quordaBmp.Ok() && quordaTiff.Ok() && repaint.status == 0 ? 0 : 1;
}
