// Golden pictures of the layered view: a small three-layer picture made in code, painted into
// a control of fixed size at several zooms with the grid, the mask overlay, the sub image and
// hidden layers, compared pixel for pixel with the PNG files in tests/imaging/views/golden.
// With PLIX_UPDATE_GOLDEN set the files are written instead, to be checked by eye.

#include "imaging/views/QVLayerImage.h"

#include "tests/TestSupport.h"
#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/views/LayerViewSupport.h"

#include "platform/gdi/QtImage.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace views_test;

// The picture is slightly smaller than the 64 x 56 control, so at 1:1 a margin of the control's
// colour shows right and below.
constexpr int kWidth = 60;
constexpr int kHeight = 50;

// Stored value of a pattern pixel: packed RGB for 24 bits, a palette index for 8 bits.
using Pattern = std::function<std::uint32_t(int x, int y)>;

// Rows are kWidth * depth / 8 bytes: 180 at 24 bits and 60 at 8 bits. In 8-bit mode only the
// pattern's low byte is stored.
Rows PatternRows(int depth, const Pattern& pattern) {
    Rows rows(kHeight);
    for (int y = 0; y < kHeight; ++y) {
        auto& row = rows[static_cast<std::size_t>(y)];
        row.assign(static_cast<std::size_t>(kWidth * depth / 8), 0);
        for (int x = 0; x < kWidth; ++x) {
            if (depth == 8) {
                gdi::WritePixel<8>(row.data(), x, pattern(x, y) & 0xFF);
            } else {
                gdi::WritePixel<24>(row.data(), x, pattern(x, y));
            }
        }
    }
    return rows;
}

// Packs red into bits 16 to 23. Masking each part to 8 bits keeps a too-large value from spilling
// into the next channel.
std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>((r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF));
}

// Bottom: a colour ramp. Middle (current): a checkerboard through a disc. Top: stripes
// through a diagonal band.
void BuildPicture(QVLayerImage& view, int depth) {
    // The background argument is a palette index (3) for 8 bits and a packed colour for 24.
    ASSERT_TRUE(view.Create(kWidth, kHeight, depth, depth == 8 ? 3 : 0x336699, DistinctPalette()));
    for (int k = 1; k < 3; ++k) {
        ASSERT_TRUE(view.AddLayer("layer " + std::to_string(k), kWidth, kHeight, depth, 5,
                                  DistinctPalette()));
    }
    const bool indexed = depth == 8;
    const Pattern patterns[] = {
        [indexed](int x, int y) {
            // In 8-bit mode the ramp index x + 2y is at most 59 + 98 = 157, so it fits in a byte.
            return indexed ? static_cast<std::uint32_t>(x + y * 2) : Rgb(x * 4, y * 5, 128);
        },
        [indexed](int x, int y) {
            // Squares of 5 x 5 pixels that alternate dark and light.
            const bool dark = (x / 5 + y / 5) % 2 == 0;
            return indexed ? (dark ? 200u : 220u) : (dark ? Rgb(30, 30, 90) : Rgb(240, 220, 60));
        },
        [indexed](int x, int y) {
            const bool stripe = (x + 2 * y) % 6 < 2;
            return indexed ? (stripe ? 150u : 160u)
                           : (stripe ? Rgb(200, 40, 40) : Rgb(250, 250, 250));
        }};
    // One coverage test per layer: a disc of radius 15 around 30, 25 for the middle layer and the
    // band 55 <= x + y < 75 for the top. The bottom entry is used only if that layer has a mask.
    const std::function<bool(int, int)> covers[] = {
        [](int, int) { return true; },
        [](int x, int y) { return (x - 30) * (x - 30) + (y - 25) * (y - 25) < 15 * 15; },
        [](int x, int y) { return x + y >= 55 && x + y < 75; }};
    for (int k = 0; k < 3; ++k) {
        TUnionBitmap* mask = nullptr;
        // mask is left null for a layer without a mask, and then its coverage is not written.
        TUnionBitmap* image = view.GetLayerBitmap(k, &mask);
        union_test::WriteRows(*image, PatternRows(depth, patterns[k]));
        if (mask != nullptr) {
            // One flag per pixel, row by row; MaskRows packs them to the mask's own depth.
            std::vector<std::uint8_t> flags(static_cast<std::size_t>(kWidth) * kHeight);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    flags[static_cast<std::size_t>(y) * kWidth + x] = covers[k](x, y) ? 1 : 0;
                }
            }
            union_test::WriteRows(*mask, MaskRows(flags, kWidth, kHeight, mask->BitsPerPixel));
        }
    }
}

// Sets the visibility of all three layers, then makes layer 1 current, then ends the change for
// that layer alone.
void Show(QVLayerImage& view, const std::array<bool, 3>& visible) {
    for (int k = 0; k < 3; ++k) {
        view.StartLayerVisibleChange(k, visible[static_cast<std::size_t>(k)]);
    }
    view.SetIndex(1);
    view.EndOfLayerVisibleChange(1, visible[1]);
}

// Grid colours are fixed so the saved pictures stay the same from run to run.
void SetGrid(QVLayerImage& view, double gap, int mark) {
    view.Grid = true;
    view.GridGapX = gap;
    view.GridGapY = gap;
    view.GridMark = mark;
    view.GridColor = gdi::RGB(0, 0, 0);
    view.GridMarkColor = gdi::RGB(0, 160, 255);
}

// A 12 x 10 sub image: a blue-green ramp through an ellipse-shaped mask.
void MakeSub(QVLayerImage& view) {
    view.SetSubEnabled(true);
    ASSERT_TRUE(view.SubBitmap->Create(12, 10, 24, {}));
    ASSERT_TRUE(view.SubMask->Create(12, 10, 24, {}));
    // The sub mask is white everywhere and black inside an ellipse centred on 5.5, 4.5 with
    // half-axes 6 and 5 (36 and 25 are their squares).
    view.SubMask->FillRect(gdi::RGB(255, 255, 255), 0, 0, 12, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            // Green rises 20 per column to 220, and blue falls 20 per row to 75.
            view.SubBitmap->FillRect(gdi::RGB(0, 20 * x, 255 - 20 * y), x, y, x + 1, y + 1);
            if ((x - 5.5) * (x - 5.5) / 36 + (y - 4.5) * (y - 4.5) / 25 < 1) {
                view.SubMask->FillRect(gdi::RGB(0, 0, 0), x, y, x + 1, y + 1);
            }
        }
    }
    view.SubLeft = 20;
    view.SubTop = 15;
    view.SetSubVisible(true);
}

// The image-sized sub bitmaps of the clipped variant: a grey ramp shown in 15..45 x 10..40.
void MakeClippedSub(QVLayerImage& view) {
    view.SetSubEnabled(true);
    ASSERT_TRUE(view.SubBitmap->Create(kWidth, kHeight, 24, {}));
    ASSERT_TRUE(view.SubMask->Create(kWidth, kHeight, 24, {}));
    // The mask is black over the whole image. SubClip with the bounds below limits what shows to
    // 15 to 45 across and 10 to 40 down.
    view.SubMask->FillRect(gdi::RGB(0, 0, 0), 0, 0, kWidth, kHeight);
    for (int x = 0; x < kWidth; ++x) {
        // Grey rises 4 per column, reaching 236 at column 59.
        view.SubBitmap->FillRect(gdi::RGB(x * 4, x * 4, x * 4), x, 0, x + 1, kHeight);
    }
    view.SubClip = true;
    view.SubLeft = 15;
    view.SubTop = 10;
    view.SubRight = 45;
    view.SubBottom = 40;
    view.SetSubVisible(true);
}

struct Case {
    const char* name;
    int depth;
    int zoomIn;
    int zoomOut;
    int x;
    int y;
    std::array<bool, 3> visible;
    std::function<void(QVLayerImage&)> setup;
};

TEST(LayerGolden, PaintTopPictures) {
    const auto none = [](QVLayerImage&) {};
    const Case cases[] = {
        {"layers-1to1-grid",
         24,
         1,
         1,
         0,
         0,
         {true, true, true},
         [](QVLayerImage& v) { SetGrid(v, 5, 2); }},
        {"layers-4to1-grid",
         24,
         4,
         1,
         10,
         8,
         {true, true, true},
         [](QVLayerImage& v) { SetGrid(v, 2, 4); }},
        {"layers-1to3-grid",
         24,
         1,
         3,
         0,
         0,
         {true, true, true},
         [](QVLayerImage& v) { SetGrid(v, 15, 2); }},
        {"layers-8bit-2to1-grid",
         8,
         2,
         1,
         20,
         10,
         {true, true, true},
         [](QVLayerImage& v) { SetGrid(v, 3, 5); }},
        {"top-hidden", 24, 1, 1, 0, 0, {true, true, false}, none},
        {"current-hidden", 24, 1, 1, 0, 0, {true, false, true}, none},
        {"mask-overlay",
         24,
         1,
         1,
         0,
         0,
         {true, true, true},
         [](QVLayerImage& v) {
             auto mask = std::make_unique<TUnionBitmap>();
             ASSERT_TRUE(mask->Create(kWidth, kHeight, 24, {}));
             mask->FillRect(gdi::RGB(0, 0, 0), 0, 0, kWidth, kHeight);
             // White only in 10 to 40 across and 10 to 30 down, on black elsewhere.
             mask->FillRect(gdi::RGB(255, 255, 255), 10, 10, 40, 30);
             v.SetMask(std::move(mask));
             v.SetMaskEnabled(true);
         }},
        {"sub-plain-2to1", 24, 2, 1, 10, 5, {true, true, true}, MakeSub},
        {"sub-stretched",
         24,
         1,
         1,
         0,
         0,
         {true, true, true},
         [](QVLayerImage& v) {
             MakeSub(v);
             v.setSubPaintType(1);
             v.setSubPaintRatio(2, 2);
         }},
        {"sub-clipped", 24, 1, 1, 0, 0, {true, true, true}, MakeClippedSub},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerImage view;
        view.resize(64, 56);
        view.SetColor(gdi::RGB(128, 128, 128));
        BuildPicture(view, c.depth);
        Show(view, c.visible);
        view.ZoomIn = c.zoomIn;
        view.ZoomOut = c.zoomOut;
        view.PositionX = c.x;
        view.PositionY = c.y;
        // setup runs after zoom and position are set, so a case's setup can change them again.
        c.setup(view);
        PaintNow(view);
        const auto path =
            plix::test::SourceDir() / "tests/imaging/views/golden" / (std::string(c.name) + ".png");
        // Both pictures are converted to RGB32, so the comparison does not depend on the surface's
        // or the file's pixel format.
        const QImage actual = gdi::ToQImage(view.Surface()).convertToFormat(QImage::Format_RGB32);
        // In update mode the file is written and the comparison is skipped for that case.
        if (std::getenv("PLIX_UPDATE_GOLDEN")) {
            ASSERT_TRUE(actual.save(QString::fromStdString(path.string())));
            continue;
        }
        const QImage expected =
            QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
        // A missing golden file fails the test rather than counting as a match.
        ASSERT_FALSE(expected.isNull()) << "missing golden picture " << path;
        ASSERT_EQ(expected.size(), actual.size());
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                // An assertion inside these loops ends the whole test, so cases after the first
                // differing pixel are not checked in that run.
                ASSERT_EQ(expected.pixel(x, y), actual.pixel(x, y))
                    << "differs at " << x << "," << y;
            }
        }
    }
}

} // namespace
