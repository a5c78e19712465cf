// Repaint times of the colour pickers: each layout at 300 × 200 and at twice that size for a
// device pixel ratio of 2, a full repaint (nothing computed before) beside a repaint during a
// drag (one mouse move that changes a value). The goal is every drag repaint under 4 ms, so
// that a 240 Hz pointer never waits.
// Usage: colour_bench [moves]   (default 200 mouse moves per drag measurement)

#include "imaging/colour/QVCMY.h"
#include "imaging/colour/QVHLS.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kGoalMilliseconds = 4.0;
constexpr int kWidth = 300;
constexpr int kHeight = 200;
// A size whose layouts share nothing with 300 × 200 in any picker layout.
constexpr int kOtherWidth = 314;
constexpr int kOtherHeight = 214;

// Processor time of this thread: the machine is shared, and a repaint that was preempted
// did not cost more work.
double Milliseconds(const std::function<void()>& run) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
           static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-6;
}

void SendMove(QWidget& widget, int x, int y) {
    QMouseEvent event(QEvent::MouseMove, QPointF(x, y), widget.mapToGlobal(QPointF(x, y)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void SendPress(QWidget& widget, int x, int y) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), widget.mapToGlobal(QPointF(x, y)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

struct Result {
    std::string name;
    double full = 0;
    double dragMedian = 0;
    double drag95 = 0;
    double dragWorst = 0;
};

// What one repaint costs on a screen of the given scale: the control's own picture, and at a
// scale above 1 the picture computed at the screen's resolution as its paint event does.
template <typename Picker> void ShowOnScreen(Picker& picker, int scale) {
    picker.Repaint();
    if (scale > 1) {
        picker.RenderPicture(scale);
    }
}

template <typename Picker>
Result Measure(const std::string& name, int scale, int moves,
               const std::function<void(Picker&)>& setUp,
               const std::function<std::pair<int, int>(int)>& path) {
    Result result{name};
    // Full: the first repaint at a new size, where nothing computed before can be reused.
    result.full = 1e30;
    for (int i = 0; i < 5; ++i) {
        auto picker = std::make_unique<Picker>();
        setUp(*picker);
        picker->resize(kOtherWidth, kOtherHeight);
        ShowOnScreen(*picker, scale);
        picker->resize(kWidth, kHeight);
        result.full = std::min(result.full, Milliseconds([&] { ShowOnScreen(*picker, scale); }));
    }
    Picker picker;
    setUp(picker);
    ShowOnScreen(picker, scale);
    const auto [pressX, pressY] = path(0);
    SendPress(picker, pressX, pressY);
    std::vector<double> times;
    for (int i = 1; i <= moves; ++i) {
        const auto [x, y] = path(i);
        times.push_back(Milliseconds([&, x = x, y = y] {
            SendMove(picker, x, y);
            if (scale > 1) {
                picker.RenderPicture(scale);
            }
        }));
    }
    std::sort(times.begin(), times.end());
    result.dragMedian = times[times.size() / 2];
    result.drag95 = times[times.size() * 95 / 100];
    result.dragWorst = times.back();
    return result;
}

// A circle around (cx, cy): every move changes the hue (and so the triangle beside it).
std::function<std::pair<int, int>(int)> Circle(int cx, int cy, int radius) {
    return [=](int i) {
        const double t = i * 0.05;
        return std::pair<int, int>{cx + static_cast<int>(radius * std::cos(t)),
                                   cy - static_cast<int>(radius * std::sin(t))};
    };
}

// Up and down a vertical line: every move changes one value.
std::function<std::pair<int, int>(int)> Line(int x, int top, int bottom) {
    return [=](int i) {
        const int span = bottom - top;
        const int k = i % (2 * span);
        return std::pair<int, int>{x, top + (k < span ? k : 2 * span - k)};
    };
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    const int moves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::vector<Result> results;
    for (const int scale : {1, 2}) {
        const std::string size = scale == 1 ? "300x200" : "600x400 (ratio 2)";
        const auto hls = [&](TKindHLS kind, const char* name) {
            const auto setUp = [kind](QVHLS& picker) {
                picker.SetHLSKind(kind);
                picker.resize(kWidth, kHeight);
                picker.SetHue(30);
                picker.SetLig(50);
                picker.SetSat(60);
            };
            const HLSGeometry g = HLSGeometry::Calculate(kind, 300, 200);
            const int c = g.hsRect.left + g.R;
            // Separation: around the disk; union: around the ring (both turn the hue).
            const int radius = kind == TKindHLS::Union ? (g.r + g.R) / 2 : g.R / 2;
            results.push_back(Measure<QVHLS>(std::string("HLS ") + name + " hue drag " + size,
                                             scale, moves, setUp, Circle(c, c, radius)));
            // Lightness only: the triangle of a separation layout, the union triangle.
            const int lx = kind == TKindHLS::Union ? g.hsRect.left + g.X0 + 5 : g.lRect.left + 2;
            const int top = kind == TKindHLS::Union ? g.hsRect.top + g.R - g.T / 2 : g.lRect.top;
            const int bottom =
                kind == TKindHLS::Union ? g.hsRect.top + g.R + g.T / 2 : g.lRect.bottom - 1;
            results.push_back(Measure<QVHLS>(std::string("HLS ") + name + " lightness drag " + size,
                                             scale, moves, setUp, Line(lx, top, bottom)));
        };
        hls(TKindHLS::HSeparation, "horizontal");
        hls(TKindHLS::VSeparation, "vertical");
        hls(TKindHLS::Union, "union");
        for (const TKindCMY kind : {TKindCMY::Horizontal, TKindCMY::Vertical}) {
            const bool horizontal = kind == TKindCMY::Horizontal;
            const auto setUp = [kind](QVCMY& picker) {
                picker.SetCMYKind(kind);
                picker.resize(kWidth, kHeight);
                picker.SetColor(0x336699);
            };
            const auto path = horizontal ? std::function<std::pair<int, int>(int)>([](int i) {
                return std::pair<int, int>{5 + (i * 7) % 290, 20};
            })
                                         : Line(60, 5, 195);
            results.push_back(Measure<QVCMY>(
                std::string("CMY ") + (horizontal ? "horizontal" : "vertical") + " drag " + size,
                scale, moves, setUp, path));
        }
    }

    std::printf("processor milliseconds per repaint (%d moves per drag)\n", moves);
    std::printf("%-50s %8s %8s %8s %8s  %s\n", "picker, layout, drag", "full", "median", "95 %",
                "worst", "goal: every drag < 4 ms");
    bool met = true;
    for (const Result& r : results) {
        const bool ok = r.dragWorst < kGoalMilliseconds;
        met = met && ok;
        std::printf("%-50s %8.3f %8.3f %8.3f %8.3f  %s\n", r.name.c_str(), r.full, r.dragMedian,
                    r.drag95, r.dragWorst, ok ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
