// Opening a large picture in the Quorda Viewer, beside vipsthumbnail of the same file.
//
//   viewer_open_bench [--dir D] [--size N] [--keep]
//
// Writes an N x N 24-bit uncompressed TIFF (default 20000: 1.2 GB) in D (default
// /tmp/viewer-open-bench) and then, in this order:
// 1. vipsthumbnail makes a picture of the window's view size from it: the time.
// 2. The viewer's window (1600 x 1000, offscreen) opens it with its progress dialog, fits it to
//    the view and paints: the time until the whole picture is on screen, and until the first
//    part of it shows (the window shows a picture as its rows load). While the file loads a
//    10 ms timer runs; the longest stretch between its ticks is how long the window did not
//    answer (and when that stretch ended).
// 3. Repaints of the opened picture: fitted, at 1:1 in the middle, scrolled by 100 pixels, and
//    unchanged; the longest.
// Goals: the picture on screen no later than vipsthumbnail's, its first part within 0.5 s; the
// window never unanswered over 100 ms; no repaint over 50 ms.

#include "bench/pictures/WavePicture.h"
#include "viewer/ViewerWindow.h"

#include "imaging/ruler/QVRuler2D.h"
#include "imaging/views/QVLayerImage.h"

#include <QApplication>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    std::string dir = "/tmp/viewer-open-bench";
    int size = 20000;
    bool keep = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--keep") {
            options.keep = true;
        } else if (name == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (name == "--size" && i + 1 < argc) {
            options.size = std::stoi(argv[++i]);
        } else {
            return false;
        }
    }
    return options.size >= 16;
}

// Runs a program and waits for it: its time, or a negative time when it failed.
double Run(const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double TimedRepaint(QWidget& view) {
    const auto start = Clock::now();
    view.repaint();
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: viewer_open_bench [--dir D] [--size N] [--keep]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int side = options.size;
    std::filesystem::create_directories(options.dir);
    const std::string tiff = options.dir + "/picture.tif";
    bench::WriteTiff(tiff, bench::WavePicture(side));
    // The file goes to disk first, so that its writeback does not run during the timed parts.
    ::sync();
    std::printf("opening a %d x %d 24-bit TIFF (%.0f MB)\n", side, side,
                3.0 * side * side / (1 << 20));

    viewer::ViewerWindow window;
    window.resize(1600, 1000);
    window.show();
    QApplication::processEvents();
    const QWidget* area = window.ruler();
    const std::string size = std::to_string(area->width()) + "x" + std::to_string(area->height());
    const double vips =
        Run({"vipsthumbnail", tiff, "--size", size, "-o", options.dir + "/thumb.png"});

    Clock::time_point lastTick = Clock::now();
    auto start = Clock::now();
    double longestSilence = 0;
    double silenceEnded = 0; // when the longest stretch ended, from the start
    // The first picture of the file the window shows: the view that takes the document's
    // place while the file loads, seen by the timer.
    const QVLayerImage* const before = window.view();
    double firstPicture = -1;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (Seconds(lastTick) > longestSilence) {
            longestSilence = Seconds(lastTick);
            silenceEnded = Seconds(start);
        }
        lastTick = Clock::now();
        if (firstPicture < 0) {
            for (const QVLayerImage* shown : area->findChildren<QVLayerImage*>()) {
                if (shown != before && !shown->isHidden()) {
                    firstPicture = Seconds(start);
                }
            }
        }
    });
    start = Clock::now();
    lastTick = start;
    ticker.start();
    if (!window.openFile(QString::fromStdString(tiff))) {
        std::fprintf(stderr, "the viewer could not open %s\n", tiff.c_str());
        return 1;
    }
    window.zoomToFit();
    QWidget& view = *window.view();
    view.repaint();
    const double onScreen = Seconds(start);
    if (firstPicture < 0) {
        firstPicture = onScreen;
    }
    QApplication::processEvents();
    ticker.stop();
    if (Seconds(lastTick) - 0.010 > longestSilence) {
        longestSilence = Seconds(lastTick) - 0.010;
        silenceEnded = Seconds(start);
    }

    const auto zoom = window.zoom();
    std::vector<double> repaints;
    repaints.push_back(TimedRepaint(view));
    window.setZoom({1, 1});
    window.scrollTo({side / 2, side / 2});
    repaints.push_back(TimedRepaint(view));
    window.scrollTo({side / 2 + 100, side / 2 + 100});
    repaints.push_back(TimedRepaint(view));
    repaints.push_back(TimedRepaint(view));

    if (vips < 0) {
        std::printf("vipsthumbnail to %s:     failed (is libvips-tools installed?)\n",
                    size.c_str());
    } else {
        std::printf("vipsthumbnail to %s:     %7.2f s\n", size.c_str(), vips);
    }
    std::printf("viewer: picture on screen at %d:%d %7.2f s", zoom.in, zoom.out, onScreen);
    if (vips > 0) {
        std::printf(" (%.2f x vipsthumbnail; goal <= 1)", onScreen / vips);
    }
    std::printf("\n  first picture of the file shown: %.2f s (goal <= 0.5 s)\n", firstPicture);
    std::printf("  longest stretch without answering while loading: %.0f ms, ended at %.2f s "
                "(goal <= 100 ms)\n",
                longestSilence * 1e3, silenceEnded);
    std::printf("  repaints fitted / 1:1 / scrolled / unchanged: %.1f / %.1f / %.1f / %.1f ms "
                "(goal: each <= 50 ms)\n",
                repaints[0] * 1e3, repaints[1] * 1e3, repaints[2] * 1e3, repaints[3] * 1e3);
    if (!options.keep) {
        std::filesystem::remove_all(options.dir);
    }
    return 0;
}
