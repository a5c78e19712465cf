// quorda render shows what the layered view control shows: the same layer file in a view of
// the same size, zoom, position and grid paints the same pixels (bad arguments:
// BadArgumentsTest.cpp).

#include "tools/quorda/Commands.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"

#include "core/FileStream.h"
#include "tests/TestSupport.h"
#include "tests/tools/quorda/RunQuorda.h"

#include <QImage>

#include "platform/gdi/Draw.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using quorda_test::Quorda;
using quorda_test::Result;

// Blocks of random colours; with alpha, a pattern of covering and clear runs.
QImage Picture(int width, int height, unsigned seed, bool alpha) {
    // Each 4 x 4 block gets one random colour with the top byte forced to 0xFF. With alpha, a
    // block is clear where (x/12 + y/8) % 3 is 0. For example, x = 0 and x = 4 in the first rows
    // are clear while x = 12 is opaque, so the clear and covering runs are three blocks wide and
    // shift every 8 rows.
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4) {
            const QRgb colour = random() | 0xFF000000u;
            const int a = alpha && ((x / 12 + y / 8) % 3 == 0) ? 0 : 255;
            // The bounds checks cut the last blocks short, since 493 and 487 are not multiples of
            // 4.
            for (int dy = 0; dy < 4 && y + dy < height; ++dy) {
                for (int dx = 0; dx < 4 && x + dx < width; ++dx) {
                    image.setPixel(x + dx, y + dy,
                                   qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
                }
            }
        }
    }
    return image;
}

// The zoom is zoomIn:zoomOut, and x and y are the view position passed as --position.
struct RenderCase {
    const char* name;
    int width;
    int height;
    int zoomIn;
    int zoomOut;
    int x;
    int y;
    int gap;  // 0: no grid
    int mark; // 0: none
};

// The 1:1 case spans 430..550 by 440..530, running past the 493 x 487 picture. The last case puts
// the position far outside it.
const RenderCase kCases[] = {
    {"1:1 across tile edges", 120, 90, 1, 1, 430, 440, 0, 0},
    {"4:1 with grid and marks", 100, 80, 4, 1, 470, 475, 2, 3},
    {"1:3 with grid", 150, 120, 1, 3, 30, 60, 15, 2},
    {"larger than the picture", 600, 560, 1, 1, 0, 0, 10, 5},
    {"position beyond the picture", 80, 60, 2, 1, 9999, 9999, 5, 0},
};

TEST(QuordaRender, ShowsWhatTheViewShows) {
    plix::test::TempDir folder;
    const int w = 493;
    const int h = 487;
    const std::string bottom = (folder / "bottom.png").string();
    const std::string top = (folder / "top.png").string();
    ASSERT_TRUE(Picture(w, h, 1, false).save(QString::fromStdString(bottom)));
    ASSERT_TRUE(Picture(w, h, 2, true).save(QString::fromStdString(top)));
    for (const int depth : {24, 8}) {
        const std::string qvl = (folder / "layers.qvl").string();
        // The bottom picture is named first, then the top one, packed at the depth under test.
        ASSERT_EQ(Quorda({"pack", qvl, "--depth", std::to_string(depth), bottom, top}).code, 0);
        // The view is read once per depth and reused. Each case sets its size, zoom, position,
        // grid, gaps, mark and mark colour, so no case depends on an earlier one.
        QVLayerImage view;
        {
            core::FileStream file(qvl, core::FileMode::OpenRead);
            qvl::Header header;
            std::string reason;
            ASSERT_TRUE(qvl::Read(file, view, header, reason)) << reason;
        }
        for (const RenderCase& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(depth) + " bits");
            const std::string png = (folder / "render.png").string();
            std::vector<std::string> arguments = {
                "render",
                qvl,
                png,
                "--size",
                std::to_string(c.width) + "x" + std::to_string(c.height),
                "--zoom",
                std::to_string(c.zoomIn) + ":" + std::to_string(c.zoomOut),
                "--position",
                std::to_string(c.x) + "," + std::to_string(c.y)};
            if (c.gap > 0) {
                arguments.push_back("--grid");
                arguments.push_back(std::to_string(c.gap) +
                                    (c.mark > 0 ? "," + std::to_string(c.mark) : ""));
            }
            const Result result = Quorda(arguments);
            ASSERT_EQ(result.code, 0) << result.err;
            const QImage rendered =
                QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(rendered.width(), c.width);
            ASSERT_EQ(rendered.height(), c.height);

            view.resize(c.width, c.height);
            view.SetZoom(c.zoomIn, c.zoomOut, nullptr);
            view.SetPosition(c.x, c.y);
            view.SetGrid(c.gap > 0);
            // With the grid off, the view still gets a gap of 1 rather than 0.
            view.SetGridGapX(c.gap > 0 ? c.gap : 1);
            view.SetGridGapY(c.gap > 0 ? c.gap : 1);
            view.SetGridMark(c.mark);
            // Pixels only match if the command draws grid marks in this same red.
            view.SetGridMarkColor(gdi::RGB(255, 0, 0));
            static_cast<widgets::GraphicControl&>(view).Repaint();
            int mismatches = 0;
            std::string first;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    // The rendered PNG pixel is turned into a ColorRef, so both sides are compared
                    // in the view's colour form.
                    const gdi::ColorRef shown = view.Canvas().Pixel(x, y);
                    const QRgb pixel = rendered.pixel(x, y);
                    if (shown != gdi::RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)) &&
                        mismatches++ == 0) {
                        first = std::to_string(x) + "," + std::to_string(y);
                    }
                }
            }
            EXPECT_EQ(mismatches, 0) << "first at " << first;
        }
    }
}

// Channels of 0, 132 and 255 pass unchanged through the repeat view's 16-bit pixels.
QImage SixteenBitSafe(int width, int height) {
    // Levels cycle every 3 columns for red and every 2 rows for green. Blue follows (7x + 5y) % 3.
    const int levels[] = {0, 132, 255};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(
                x, y, qRgb(levels[(x / 3) % 3], levels[(y / 2) % 3], levels[(x * 7 + y * 5) % 3]));
        }
    }
    return image;
}

TEST(QuordaRender, RepeatShowsWhatThePatternRepeatViewShows) {
    plix::test::TempDir folder;
    struct Case {
        const char* name;
        int pictureWidth;
        int pictureHeight;
        int width;
        int height;
        int zoomIn;
        int zoomOut;
        int x;
        int y;
        int gap;
        int mark;
    };
    // The pictures are smaller than the control in at least one direction, so the repeat fills the
    // view with copies. The last case is taller than the control and scrolled by 20, 60.
    const Case cases[] = {
        {"lower than the control", 64, 50, 230, 170, 1, 1, 0, 0, 0, 0},
        {"3:1 with grid and marks", 40, 30, 200, 181, 3, 1, 5, 0, 2, 3},
        {"1:2", 64, 50, 150, 120, 1, 2, 0, 0, 10, 0},
        {"taller than the control, scrolled", 70, 300, 150, 100, 1, 1, 20, 60, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage source = SixteenBitSafe(c.pictureWidth, c.pictureHeight);
        const std::string picture = (folder / "pattern.png").string();
        const std::string qvl = (folder / "pattern.qvl").string();
        const std::string png = (folder / "repeat.png").string();
        ASSERT_TRUE(source.save(QString::fromStdString(picture)));
        // No --depth is given here, so the command's default depth is used.
        ASSERT_EQ(Quorda({"pack", qvl, picture}).code, 0);
        std::vector<std::string> arguments = {
            "render",     qvl,
            png,          "--repeat",
            "--size",     std::to_string(c.width) + "x" + std::to_string(c.height),
            "--zoom",     std::to_string(c.zoomIn) + ":" + std::to_string(c.zoomOut),
            "--position", std::to_string(c.x) + "," + std::to_string(c.y)};
        if (c.gap > 0) {
            arguments.push_back("--grid");
            arguments.push_back(std::to_string(c.gap) +
                                (c.mark > 0 ? "," + std::to_string(c.mark) : ""));
        }
        const Result result = Quorda(arguments);
        ASSERT_EQ(result.code, 0) << result.err;
        const QImage rendered =
            QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);

        QVWeaveImage view;
        view.resize(c.width, c.height);
        // The reference view is filled straight from the source pixels rather than from the file,
        // so the check covers packing and rendering together.
        ASSERT_TRUE(view.Create(c.pictureWidth, c.pictureHeight));
        gdi::DeviceContext* dc = view.Picture().GetDC();
        ASSERT_NE(dc, nullptr);
        for (int y = 0; y < c.pictureHeight; ++y) {
            for (int x = 0; x < c.pictureWidth; ++x) {
                const QRgb pixel = source.pixel(x, y);
                gdi::SetPixel(*dc, x, y, gdi::RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)));
            }
        }
        // The device context is released before zoom, position and repaint are applied to the
        // view.
        view.Picture().ReleaseDC(dc);
        view.SetZoom(c.zoomIn, c.zoomOut, nullptr);
        view.SetPosition(c.x, c.y);
        // Matches the --repeat argument passed to the command.
        view.SetRepeat(true);
        view.SetGrid(c.gap > 0);
        view.SetGridGapX(c.gap > 0 ? c.gap : 1);
        view.SetGridGapY(c.gap > 0 ? c.gap : 1);
        view.SetGridMark(c.mark);
        view.SetGridMarkColor(gdi::RGB(255, 0, 0));
        static_cast<widgets::GraphicControl&>(view).Repaint();
        int mismatches = 0;
        std::string first;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const QRgb pixel = rendered.pixel(x, y);
                if (view.Canvas().Pixel(x, y) !=
                        gdi::RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)) &&
                    mismatches++ == 0) {
                    first = std::to_string(x) + "," + std::to_string(y);
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "first at " << first;
    }
}

} // namespace
