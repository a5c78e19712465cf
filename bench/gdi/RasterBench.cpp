// Throughput of the raster layer's block transfers against memcpy of the same bytes, and of
// Halftone shrinking against Qt's smooth scaling of the same picture, measured in one run.
// Usage: gdi_bench [repetitions]   (default 5; the best time of the repetitions counts)

#include "platform/gdi/QtImage.h"
#include "platform/gdi/Raster.h"

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

// Measures wall time on the steady clock, which never jumps back, so the result is not disturbed
// by changes to the system clock while a run is going.
double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// Processor time of the whole process (all threads), for runs on a busy machine.
double ProcessorSeconds(const std::function<void()>& run) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    run();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    // The nanosecond difference may be negative when the second count has advanced; adding it to
    // the second difference still gives the right total, e.g. 2.9 s to 3.1 s gives 1 + (-0.8) =
    // 0.2 s.
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

// Best times of two contenders, run alternately so that both meet the same machine load.
std::pair<double, double> BestOfPair(int repetitions, const std::function<void()>& first,
                                     const std::function<void()>& second) {
    // Starting at 1e30 makes the first run's time the first minimum; with zero repetitions both
    // values would stay 1e30, and main never passes fewer than one.
    double a = 1e30;
    double b = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        a = std::min(a, Seconds(first));
        b = std::min(b, Seconds(second));
    }
    return {a, b};
}

// A fixed seed gives the same bytes on every run; filling goes four bytes at a time, so up to
// three bytes at the end stay as they were when the size is not a multiple of four.
void Fill(gdi::Bitmap& bitmap, std::uint32_t seed) {
    std::mt19937 random(seed);
    auto bits = bitmap.Bits();
    for (std::size_t i = 0; i + 4 <= bits.size(); i += 4) {
        const std::uint32_t value = random();
        std::memcpy(bits.data() + i, &value, 4);
    }
}

void BlitRow(int depth, int repetitions) {
    constexpr int kSize = 4096;
    gdi::Bitmap source(kSize, kSize, depth);
    gdi::Bitmap target(kSize, kSize, depth);
    Fill(source, 1);
    Fill(target, 2);
    // memcpy works on a plain copy of the source bits, so it moves exactly as many bytes as one
    // full-size BitBlt does.
    std::vector<std::uint8_t> from(source.Bits().begin(), source.Bits().end());
    std::vector<std::uint8_t> to(from.size());
    const double bytes = static_cast<double>(from.size());
    const auto copy = [&] { std::memcpy(to.data(), from.data(), from.size()); };
    std::printf("%d-bit %dx%d (%.0f MB per transfer)\n", depth, kSize, kSize, bytes / 1e6);
    const gdi::DeviceContext src = gdi::DeviceContext::ForReading(source);
    gdi::DeviceContext dst(target);
    // goal is the least memcpy-to-BitBlt time ratio counted as met, e.g. 0.5 lets BitBlt take up
    // to twice memcpy's time.
    struct Op {
        const char* name;
        gdi::RasterOp rop;
        double goal;
    } const ops[] = {{"SRCCOPY", gdi::SRCCOPY, 0.8},
                     {"SRCAND", gdi::SRCAND, 0.5},
                     {"SRCPAINT", gdi::SRCPAINT, 0.5}};
    for (const Op& op : ops) {
        const auto [seconds, memcpySeconds] = BestOfPair(
            repetitions, [&] { gdi::BitBlt(dst, 0, 0, kSize, kSize, &src, 0, 0, op.rop); }, copy);
        // Above 1 means BitBlt beat memcpy; the printed GB/s are bytes divided by each best time.
        const double ratio = memcpySeconds / seconds;
        std::printf("  BitBlt %-8s %6.2f GB/s, memcpy %6.2f GB/s: ratio %.2f  (goal >= %.1f: %s)\n",
                    op.name, bytes / seconds / 1e9, bytes / memcpySeconds / 1e9, ratio, op.goal,
                    ratio >= op.goal ? "met" : "MISSED");
    }
}

// Shrinks 8192 x 8192 to 1024 x 1024, eight to one in each direction.
void HalftoneRow(int repetitions) {
    constexpr int kSource = 8192;
    constexpr int kTarget = 1024;
    gdi::Bitmap source(kSource, kSource, 24);
    // A smooth picture with detail, the same for both contenders.
    for (int y = 0; y < kSource; ++y) {
        std::uint8_t* row = source.Row(y);
        for (int x = 0; x < kSource; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x ^ y);
            row[3 * x + 1] = static_cast<std::uint8_t>(x >> 5);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) >> 4);
        }
    }
    gdi::Bitmap target(kTarget, kTarget, 24);
    const gdi::DeviceContext src = gdi::DeviceContext::ForReading(source);
    gdi::DeviceContext dst(target);
    dst.SetStretchBltMode(gdi::HALFTONE);
    // The conversion happens once, outside the timed work, so Qt's time covers only the scaling.
    const QImage picture = gdi::ToQImage(source);
    QImage scaled;
    const auto [ours, qt] = BestOfPair(
        repetitions,
        [&] {
            gdi::StretchBlt(dst, 0, 0, kTarget, kTarget, &src, 0, 0, kSource, kSource,
                            gdi::SRCCOPY);
        },
        [&] {
            scaled =
                picture.scaled(kTarget, kTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        });
    std::printf("StretchBlt HALFTONE %d^2 -> %d^2 (24-bit): %.3f s; QImage::scaled smooth "
                "(RGB32): %.3f s; Qt time / ours %.2f  (goal > 1: %s)\n",
                kSource, kTarget, ours, qt, qt / ours, qt > ours ? "met" : "MISSED");
    // A second pass in processor time shows whether a wall-time lead comes from spreading the work
    // over more threads.
    double oursProcessor = 1e30;
    double qtProcessor = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        oursProcessor = std::min(oursProcessor, ProcessorSeconds([&] {
                                     gdi::StretchBlt(dst, 0, 0, kTarget, kTarget, &src, 0, 0,
                                                     kSource, kSource, gdi::SRCCOPY);
                                 }));
        qtProcessor = std::min(qtProcessor, ProcessorSeconds([&] {
                                   scaled = picture.scaled(kTarget, kTarget, Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation);
                               }));
    }
    std::printf("  processor time, all threads: ours %.3f s, Qt %.3f s; Qt / ours %.2f\n",
                oursProcessor, qtProcessor, qtProcessor / oursProcessor);
}

} // namespace

int main(int argc, char** argv) {
    // With no platform chosen the offscreen one is used, so the run needs no display; a value
    // already set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    // A count below 1, or text atoi reads as 0, becomes 1.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    BlitRow(24, repetitions);
    BlitRow(8, repetitions);
    HalftoneRow(repetitions);
    return 0;
}
