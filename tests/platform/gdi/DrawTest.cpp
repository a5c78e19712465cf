/*
 * Checks line, shape and raster-operation drawing two ways: against a golden picture and against
 * exact pixel rules. A 64x48 scene of rectangles, ellipses, patterned pens and lines in each
 * octant is compared with a stored PNG. XOR and NOT drawing must cancel out when repeated. Small
 * bitmaps pin rectangle and frame edges, the dot pattern, ellipse symmetry, and shapes whose
 * coordinates reach near the int limits.
 */
#include "GdiTestUtil.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/QtImage.h"
#include "platform/gdi/Raster.h"
#include "tests/TestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace gdi;

namespace {

// Compares a bitmap with a golden PNG in tests/platform/gdi/golden. With PLIX_UPDATE_GOLDEN set
// the PNG is (re)written instead, for review by eye.
void ExpectGolden(const Bitmap& bitmap, const std::string& name) {
    const auto path = plix::test::SourceDir() / "tests/platform/gdi/golden" / (name + ".png");
    const QImage actual = ToQImage(bitmap);
    // When the variable is set, the PNG is written and the test passes without comparing, so such
    // a run says nothing about the pixels.
    if (std::getenv("PLIX_UPDATE_GOLDEN")) {
        ASSERT_TRUE(actual.save(QString::fromStdString(path.string())));
        return;
    }
    const QImage expected =
        QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << "missing golden picture " << path;
    ASSERT_EQ(expected.size(), actual.size());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            ASSERT_EQ(expected.pixel(x, y), actual.pixel(x, y))
                << name << " differs at " << x << "," << y;
        }
    }
}

int CountColour(const Bitmap& bitmap, ColorRef colour) {
    int count = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            count += PixelColor(bitmap, x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(Draw, ShapesAndPensMatchTheirGoldenPicture) {
    Bitmap bitmap(64, 48, 24);
    DeviceContext dc(bitmap);
    FillRect(dc, {0, 0, 64, 48}, Brush::Solid(clWhite));
    // Rectangle with a one-pixel pen and a solid brush; a wide pen; an InsideFrame pen.
    dc.SelectBrush(Brush::Solid(RGB(255, 255, 0)));
    Rectangle(dc, 2, 2, 12, 10);
    dc.SelectPen({PenStyle::Solid, 3, RGB(0, 0, 255)});
    dc.SelectBrush(Brush::Clear());
    Rectangle(dc, 16, 3, 28, 12);
    dc.SelectPen({PenStyle::InsideFrame, 2, RGB(0, 128, 0)});
    Rectangle(dc, 32, 2, 40, 10);
    // Ellipses: a circle, a wide flat one, and a tiny one.
    dc.SelectPen({PenStyle::Solid, 1, RGB(255, 0, 0)});
    dc.SelectBrush(Brush::Solid(RGB(0, 200, 200)));
    Ellipse(dc, 2, 14, 17, 29);
    Ellipse(dc, 20, 16, 44, 24);
    Ellipse(dc, 48, 16, 51, 19);
    // Dotted pens: opaque gaps in the background colour, and transparent gaps.
    dc.SelectPen({PenStyle::Dot, 1, RGB(0, 0, 0)});
    dc.SetBkColor(RGB(255, 128, 0));
    MoveToEx(dc, 2, 34);
    LineTo(dc, 40, 34);
    dc.SetBkMode(BackgroundMode::Transparent);
    MoveToEx(dc, 2, 36);
    LineTo(dc, 40, 46);
    dc.SelectPen({PenStyle::Dash, 1, RGB(128, 0, 128)});
    MoveToEx(dc, 44, 30);
    LineTo(dc, 62, 46);
    // Lines in every octant from one centre, end points excluded.
    dc.SelectPen({PenStyle::Solid, 1, RGB(0, 0, 0)});
    // The eight end points surround the centre (54,6), one per octant, so each octant's stepping
    // draws at least one line.
    for (const auto& [x, y] :
         {std::pair{62, 2}, {62, 8}, {56, 12}, {50, 12}, {46, 8}, {46, 2}, {50, 0}, {56, 0}}) {
        MoveToEx(dc, 54, 6);
        LineTo(dc, x, y);
    }
    ExpectGolden(bitmap, "shapes");
}

TEST(Draw, XorPenDrawnTwiceRestoresThePixels) {
    for (const int depth : {1, 4, 8, 24}) {
        SCOPED_TRACE(depth);
        // Random contents make the XOR result depend on every bit of each pixel, and the fixed
        // seed keeps any failure repeatable.
        Bitmap bitmap = test::RandomBitmap(40, 30, depth, 21);
        const Bitmap before = bitmap;
        DeviceContext dc(bitmap);
        dc.SetROP2(R2_XORPEN);
        dc.SelectBrush(Brush::Clear());
        for (const int width : {1, 3}) {
            dc.SelectPen({PenStyle::Solid, width, RGB(200, 100, 50)});
            for (int pass = 0; pass < 2; ++pass) {
                // The path starts at x = -5, so the twice-drawn figure also covers clipping at the
                // left edge.
                MoveToEx(dc, -5, 3);
                LineTo(dc, 45, 27);
                LineTo(dc, 20, 1);
                Rectangle(dc, 3, 3, 30, 25);
                Ellipse(dc, 5, 5, 35, 28);
            }
            // Both passes touch the same pixels with the same colour, so the second cancels the
            // first. This must hold for each width before the next width starts.
            ASSERT_TRUE(
                std::equal(bitmap.Bits().begin(), bitmap.Bits().end(), before.Bits().begin()));
        }
        // R2_NOT twice too, and once it changes every pixel of the line.
        dc.SetROP2(R2_NOT);
        dc.SelectPen({PenStyle::Solid, 1, RGB(0, 0, 0)});
        MoveToEx(dc, 0, 0);
        LineTo(dc, 10, 0);
        // NOT flips every bit of the stored value within the depth; at depth 8, for example, 0x3C
        // becomes 0xC3.
        EXPECT_EQ(PixelValue(bitmap, 4, 0), ~PixelValue(before, 4, 0) & test::ValueMask(depth));
        EXPECT_EQ(PixelValue(bitmap, 10, 0), PixelValue(before, 10, 0)); // end point excluded
        MoveToEx(dc, 0, 0);
        LineTo(dc, 10, 0);
        EXPECT_TRUE(std::equal(bitmap.Bits().begin(), bitmap.Bits().end(), before.Bits().begin()));
    }
}

TEST(Draw, DottedPenAlternatesThreeOnThreeOff) {
    Bitmap bitmap(20, 1, 24);
    DeviceContext dc(bitmap);
    dc.SelectPen({PenStyle::Dot, 1, RGB(255, 0, 0)});
    dc.SetBkColor(RGB(0, 0, 255));
    MoveToEx(dc, 0, 0);
    LineTo(dc, 20, 0);
    for (int x = 0; x < 20; ++x) {
        // The pattern runs three pixels on and three off from the line start. Columns 0..2 are
        // red, 3..5 show the opaque blue background, and 6..8 are red again.
        EXPECT_EQ(PixelColor(bitmap, x, 0), (x / 3) % 2 == 0 ? RGB(255, 0, 0) : RGB(0, 0, 255))
            << x;
    }
}

TEST(Draw, RectangleEdgesAndPixels) {
    Bitmap bitmap(10, 10, 8);
    DeviceContext dc(bitmap);
    dc.SelectPen({PenStyle::Solid, 1, PaletteIndex(200)});
    dc.SelectBrush(Brush::Solid(PaletteIndex(100)));
    Rectangle(dc, 1, 1, 5, 4); // outline covers columns 1..4 and rows 1..3
    EXPECT_EQ(PixelValue(bitmap, 1, 1), 200u);
    EXPECT_EQ(PixelValue(bitmap, 4, 3), 200u);
    EXPECT_EQ(PixelValue(bitmap, 5, 3), 0u);
    EXPECT_EQ(PixelValue(bitmap, 2, 2), 100u);
    EXPECT_EQ(PixelValue(bitmap, 3, 2), 100u);
    // SetPixel gives back the colour actually set; outside and clipped pixels give clNone.
    EXPECT_EQ(SetPixel(dc, 9, 9, RGB(51, 50, 49)), RGB(50, 50, 50));
    EXPECT_EQ(GetPixel(dc, 9, 9), RGB(50, 50, 50));
    EXPECT_EQ(SetPixel(dc, 10, 0, clWhite), clNone);
    EXPECT_EQ(GetPixel(dc, -1, 0), clNone);
    // The frame is one pixel wide: columns 6..8 and rows 0..2 form its border, and the inner pixel
    // 7,1 stays 0.
    FrameRect(dc, {6, 0, 9, 3}, Brush::Solid(PaletteIndex(7)));
    EXPECT_EQ(PixelValue(bitmap, 6, 0), 7u);
    EXPECT_EQ(PixelValue(bitmap, 7, 1), 0u);
    EXPECT_EQ(PixelValue(bitmap, 8, 2), 7u);
    InvertRect(dc, {0, 9, 2, 10});
    EXPECT_EQ(PixelValue(bitmap, 0, 9), 255u);
    // Degenerate and reversed rectangles do not crash.
    Rectangle(dc, 5, 5, 5, 5);
    Rectangle(dc, 8, 8, 2, 2);
    Ellipse(dc, 3, 3, 3, 9);
    // Huge shapes and lines only cost what lands on the bitmap.
    Ellipse(dc, -1000000000, -1000000000, 1000000000, 1000000000);
    // The whole bitmap lies deep inside the huge ellipse, so pixel 5,5 is brush fill, index 100.
    EXPECT_EQ(PixelValue(bitmap, 5, 5), 100u);
    MoveToEx(dc, -2000000000, 6);
    LineTo(dc, 2000000000, 6);
    EXPECT_EQ(PixelValue(bitmap, 5, 6), 200u);
    dc.SelectPen({PenStyle::Dot, 1, PaletteIndex(201)});
    dc.SetBkMode(BackgroundMode::Transparent);
    MoveToEx(dc, 3, -2000000000);
    LineTo(dc, 3, 2000000000);
    // 2000000000 mod 6 is 2, so row 2 falls at step 4 of the six-step pattern, which is a gap. The
    // transparent gap keeps the earlier fill of 100.
    const int dot = (2000000000 + 2) % 6 < 3 ? 201 : 100; // dash phase of row 2 at step 2e9 + 2
    EXPECT_EQ(PixelValue(bitmap, 3, 2), static_cast<std::uint32_t>(dot));
    dc.SelectPen({PenStyle::Solid, 5, PaletteIndex(202)});
    MoveToEx(dc, -2000000000, -2000000000);
    LineTo(dc, 2000000000, 2000000000);
    // The five-pixel-wide diagonal from corner to corner passes through pixel 7,7.
    EXPECT_EQ(PixelValue(bitmap, 7, 7), 202u);
}

TEST(Draw, EllipseIsSymmetricAndFilledInside) {
    Bitmap bitmap(21, 15, 24);
    DeviceContext dc(bitmap);
    dc.SelectPen({PenStyle::Solid, 1, RGB(255, 0, 0)});
    dc.SelectBrush(Brush::Solid(RGB(0, 255, 0)));
    Ellipse(dc, 0, 0, 21, 15);
    for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 21; ++x) {
            // The box is 21x15, so mapping x to 20 - x or y to 14 - y must give the same colour at
            // every pixel.
            EXPECT_EQ(PixelColor(bitmap, x, y), PixelColor(bitmap, 20 - x, y));
            EXPECT_EQ(PixelColor(bitmap, x, y), PixelColor(bitmap, x, 14 - y));
        }
    }
    EXPECT_EQ(PixelColor(bitmap, 10, 7), RGB(0, 255, 0));
    EXPECT_EQ(PixelColor(bitmap, 10, 0), RGB(255, 0, 0));
    EXPECT_EQ(PixelColor(bitmap, 0, 7), RGB(255, 0, 0));
    // The corner lies outside the ellipse and nothing filled it, so it is expected to stay black.
    EXPECT_EQ(PixelColor(bitmap, 0, 0), RGB(0, 0, 0));
    // Requiring more than 150 green pixels rules out an outline with little or no fill.
    EXPECT_GT(CountColour(bitmap, RGB(0, 255, 0)), 150);
}
