/*
 * Tests the two-dimensional ruler control. Each check builds the control at a given unit, zoom,
 * coordinate system and size, repaints it, and then inspects three things: its computed scale, its
 * list of tick marks and the pixels of its drawn surface. The Ruler helper bundles that set-up so
 * most tests read marks and pixels from a freshly repainted surface. Each mark carries a position,
 * a graduation index and a level that sets the tick length; labelled marks also carry a text and a
 * place to draw it. Further tests cover the XOR position bar, the label font and whole-picture
 * comparisons against stored PNG files.
 */
#include "imaging/ruler/QVRuler2D.h"
#include "platform/gdi/Convert.h"
#include "platform/gdi/QtImage.h"
#include "tests/TestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr gdi::ColorRef kBlack = 0;
constexpr gdi::ColorRef kWhite = 0xFFFFFF;
// kFace is the colour the control leaves in its corner square and in the area outside the two
// strips.
constexpr gdi::ColorRef kFace = 0xC0C0C0;

// Wraps a control whose properties are set, and whose surface is repainted, before any test reads
// from it.
struct Ruler {
    QVRuler2D control;
    Ruler(TUnit unit, double zoom, TCoordinateSystem system = TCoordinateSystem::csTopLeft,
          int width = 400, int height = 400) {
        control.resize(width, height);
        control.SetUnit(unit);
        control.SetZoom(zoom);
        control.SetCoordinateSystem(system);
        // Repaint is needed so that Pixel sees a surface drawn with the settings just made.
        control.Repaint();
    }
    gdi::ColorRef Pixel(int x, int y) { return gdi::PixelColor(control.Surface(), x, y); }
    // Keeps only the marks that carry a label, in the order Marks returns them.
    std::vector<RulerMark> Labelled(bool xRuler) {
        std::vector<RulerMark> labelled;
        for (auto& mark : control.Marks(xRuler)) {
            if (mark.labelled) {
                labelled.push_back(mark);
            }
        }
        return labelled;
    }
};

TEST(QVRuler2D, DefaultsAndScales) {
    QVRuler2D ruler;
    EXPECT_EQ(ruler.width(), 200);
    EXPECT_EQ(ruler.height(), 200);
    EXPECT_EQ(ruler.DPI(), 160);
    EXPECT_EQ(ruler.Thick(), 24);
    EXPECT_EQ(ruler.AUnit(), TUnit::uDot);
    EXPECT_EQ(ruler.CoordinateSystem(), TCoordinateSystem::csTopLeft);
    EXPECT_TRUE(ruler.Degree());
    EXPECT_EQ(ruler.Zoom(), 1.0);

    // pixels is the on-screen length of one graduation step, and step is that graduation in the
    // chosen unit. At 160 DPI, a millimetre is 160 / 25.4 ≈ 6.299 pixels. An inch at zoom 8 shows
    // a sixty-fourth: 160 × 8 / 64 = 20. In dots, 0.1 at zoom 1 spans 10 pixels, so a whole unit
    // spans 100.
    struct Case {
        const char* name;
        TUnit unit;
        double zoom;
        double pixels, step;
    } const cases[] = {
        {"cm at 1: a millimetre", TUnit::uCm, 1, 6.2992125984251, 0.1},
        {"cm at 8: a tenth of a millimetre", TUnit::uCm, 8, 5.0393700787401, 0.01},
        {"cm at 0.5: a centimetre", TUnit::uCm, 0.5, 31.496062992126, 1},
        {"inch at 1: an eighth", TUnit::uInch, 1, 20, 0.125},
        {"inch at 8: a sixty-fourth", TUnit::uInch, 8, 20, 0.015625},
        {"inch at 0.5", TUnit::uInch, 0.5, 10, 0.125},
        {"dots at 1", TUnit::uDot, 1, 10, 0.1},
        {"dots at 8", TUnit::uDot, 8, 8, 0.01},
        {"dots at 0.5", TUnit::uDot, 0.5, 50, 1},
        {"zoom 0 has no scale", TUnit::uDot, 0, 0, 0},
        {"negative zoom has no scale", TUnit::uCm, -2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ruler.SetUnit(c.unit);
        ruler.SetZoom(c.zoom);
        const auto scale = ruler.CurrentScale();
        // The pixel values are not exact decimals, so they are compared within a tolerance.
        EXPECT_NEAR(scale.pixels, c.pixels, 1e-9);
        EXPECT_DOUBLE_EQ(scale.step, c.step);
    }
    ruler.SetUnit(TUnit::uInch);
    ruler.SetZoom(1);
    // A resolution of 0 gives no scale even at a valid unit and zoom, so no marks are produced.
    ruler.SetDPI(0);
    EXPECT_EQ(ruler.CurrentScale().pixels, 0) << "no resolution, no scale";
    EXPECT_TRUE(ruler.Marks(true).empty());
    // Painting with no scale must still succeed and draw only the strips.
    ruler.Repaint(); // strips only
}

TEST(QVRuler2D, LabelsForEachUnitAndZoom) {
    struct Case {
        const char* name;
        TUnit unit;
        double zoom;
        std::vector<std::pair<int, std::string>> labels; // the first ones: position and text
    } const cases[] = {
        {"cm at 1",
         TUnit::uCm,
         1,
         {{24, "0.00"}, {86, "1.00"}, {149, "2.00"}, {212, "3.00"}, {275, "4.00"}, {338, "5.00"}}},
        {"cm at 8", TUnit::uCm, 8, {{24, "0.00"}, {74, "0.10"}, {124, "0.20"}, {175, "0.30"}}},
        {"cm at 0.5", TUnit::uCm, 0.5, {{24, "0.00"}, {338, "10.00"}}},
        {"inch at 1", TUnit::uInch, 1, {{24, "0"}, {184, "1"}, {344, "2"}}},
        {"inch at 8", TUnit::uInch, 8, {{24, "0"}, {184, "1/8"}, {344, "1/4"}}},
        {"inch at 0.5",
         TUnit::uInch,
         0.5,
         {{24, "0"}, {104, "1"}, {184, "2"}, {264, "3"}, {344, "4"}}},
        {"dots at 1", TUnit::uDot, 1, {{24, "0.00"}, {124, "1.00"}, {224, "2.00"}, {324, "3.00"}}},
        {"dots at 8",
         TUnit::uDot,
         8,
         {{24, "0.00"}, {104, "0.10"}, {184, "0.20"}, {264, "0.30"}, {344, "0.40"}}},
        {"dots at 0.5", TUnit::uDot, 0.5, {{24, "0.00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Label positions are the strip thickness 24 plus a truncated distance. For cm at 1,
        // labels fall 62.99 pixels apart, so 24 + 62.99 = 86.99 becomes 86 and 24 + 125.98 becomes
        // 149.
        Ruler ruler(c.unit, c.zoom);
        const auto labelled = ruler.Labelled(true);
        ASSERT_GE(labelled.size(), c.labels.size());
        // The last label still lies inside the 400-pixel width.
        EXPECT_LE(labelled.back().position, 399);
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(labelled[i].position, c.labels[i].first);
            EXPECT_EQ(labelled[i].label, c.labels[i].second);
            // An x-strip label is drawn 3 pixels right of its tick and 1 pixel below the top edge.
            EXPECT_EQ(labelled[i].labelAt, (gdi::Point{c.labels[i].first + 3, 1}));
        }
        // The y ruler of the top-left system runs the same way down from the corner.
        const auto down = ruler.Labelled(false);
        ASSERT_EQ(down.size(), labelled.size());
        // A y-strip label is drawn at x = 1, 2 pixels below its tick.
        EXPECT_EQ(down[c.labels.size() - 1].labelAt, (gdi::Point{1, c.labels.back().first + 2}));
    }
}

TEST(QVRuler2D, TickLevelsAndLengths) {
    Ruler ruler(TUnit::uDot, 1);
    const auto marks = ruler.control.Marks(true);
    // The next tick would fall at 404, past the last column 399.
    ASSERT_EQ(marks.size(), 38u); // 24, 34, … 394
    EXPECT_EQ(marks.back().position, 394);
    // Level 0 marks whole units (every tenth mark), level 2 marks the half unit, and level 3 marks
    // the other tenths.
    const int levels[] = {0, 3, 3, 3, 3, 2, 3, 3, 3, 3, 0};
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(marks[static_cast<std::size_t>(i)].level, levels[i]);
        EXPECT_EQ(marks[static_cast<std::size_t>(i)].position, 24 + 10 * i);
    }
    // Lengths 24, 12 and 6 from the strip's inner edge (y = 23) up.
    EXPECT_EQ(ruler.Pixel(124, 0), kBlack);
    // The level 2 tick at 74 covers rows 12 to 23, which is 12 pixels.
    EXPECT_EQ(ruler.Pixel(74, 12), kBlack);
    EXPECT_EQ(ruler.Pixel(74, 11), kWhite);
    // The level 3 tick at 84 covers rows 18 to 23, which is 6 pixels.
    EXPECT_EQ(ruler.Pixel(84, 18), kBlack);
    EXPECT_EQ(ruler.Pixel(84, 17), kWhite);
    EXPECT_EQ(ruler.Pixel(84, 23), kBlack);
    // The y ruler's ticks run from x = 23 toward the left edge.
    EXPECT_EQ(ruler.Pixel(18, 84), kBlack);
    EXPECT_EQ(ruler.Pixel(17, 84), kWhite);
    EXPECT_EQ(ruler.Pixel(12, 74), kBlack);
    EXPECT_EQ(ruler.Pixel(11, 74), kWhite);
    // The corner square stays button face; the strips are outlined.
    EXPECT_EQ(ruler.Pixel(5, 5), kFace);
    // Column 399 and row 399 are the strips' outer outline, not ticks.
    EXPECT_EQ(ruler.Pixel(399, 10), kBlack);
    EXPECT_EQ(ruler.Pixel(10, 399), kBlack);
    EXPECT_EQ(ruler.Pixel(200, 200), kFace);

    // Inch ticks: 16 pixels at whole inches, 8 between.
    Ruler inch(TUnit::uInch, 1);
    // The whole-inch tick at 184 covers rows 8 to 23. The eighth-inch tick at 204 covers rows 16
    // to 23.
    EXPECT_EQ(inch.Pixel(184, 8), kBlack);
    EXPECT_EQ(inch.Pixel(184, 7), kWhite);
    EXPECT_EQ(inch.Pixel(204, 16), kBlack);
    EXPECT_EQ(inch.Pixel(204, 15), kWhite);

    // Without Degree only the strips and labels are drawn.
    ruler.control.SetDegree(false);
    ruler.control.Repaint();
    EXPECT_EQ(ruler.Pixel(74, 20), kWhite);
    EXPECT_EQ(ruler.Pixel(84, 22), kWhite);
    EXPECT_EQ(ruler.Pixel(18, 84), kWhite);
    // Counts black pixels in the box to the right of x = 124, where the label 1.00 starts at (127,
    // 1).
    int text = 0;
    for (int x = 127; x < 160; ++x) {
        for (int y = 1; y < 16; ++y) {
            text += ruler.Pixel(x, y) == kBlack ? 1 : 0;
        }
    }
    EXPECT_GT(text, 10) << "the label 1.00 is still there";
}

TEST(QVRuler2D, StartAndNegativeCoordinates) {
    Ruler ruler(TUnit::uDot, 1);
    ruler.control.SetStartX(15); // 1.5 graduations: the first tick half a step in
    auto marks = ruler.control.Marks(true);
    // With 10 pixels per graduation, a start of 15 puts graduation 2 at 24 + (20 − 15) = 29.
    EXPECT_EQ(marks.front().position, 29);
    EXPECT_EQ(marks.front().index, 2);
    // Index −7 lies at −70, which is 5 pixels past a start of −75, so it also falls at 29. Index 0
    // falls at 24 + 75 = 99.
    ruler.control.SetStartX(-75);
    marks = ruler.control.Marks(true);
    EXPECT_EQ(marks.front().index, -7);
    EXPECT_EQ(marks[2].index, -5);
    EXPECT_EQ(marks[2].level, 2) << "the half-way tick is the same left of the origin";
    EXPECT_EQ(marks[7].index, 0);
    EXPECT_EQ(marks[7].position, 99);
    EXPECT_EQ(marks[7].label, "0.00");
    // −100 pixels is −1.00 in dot units at zoom 1, so the first y label reads −1.00 right at the
    // strip's start.
    ruler.control.SetStartY(-100);
    const auto labelled = ruler.Labelled(false);
    EXPECT_EQ(labelled.front().label, "-1.00");
    EXPECT_EQ(labelled.front().position, 24);
}

TEST(QVRuler2D, CoordinateSystems) {
    // Strips are given as left, top, right, bottom. In a 150-high control, a bottom strip takes
    // rows 126 to 149. Ticks count away from the origin corner: the bottom-left y ruler starts at
    // 125 and steps down by 10, and the bottom-right x ruler starts at 176 and steps left.
    struct Case {
        const char* name;
        TCoordinateSystem system;
        gdi::Rect xStrip, yStrip;
        int firstX, secondX, firstY, secondY;
    } const cases[] = {
        {"top left",
         TCoordinateSystem::csTopLeft,
         {24, 0, 200, 24},
         {0, 24, 24, 150},
         24,
         34,
         24,
         34},
        {"bottom left",
         TCoordinateSystem::csBottomLeft,
         {24, 126, 200, 150},
         {0, 0, 24, 126},
         24,
         34,
         125,
         115},
        {"bottom right",
         TCoordinateSystem::csBottomRight,
         {0, 126, 176, 150},
         {176, 0, 200, 126},
         176,
         166,
         125,
         115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ruler ruler(TUnit::uDot, 1, c.system, 200, 150);
        EXPECT_EQ(ruler.control.XStrip(), c.xStrip);
        EXPECT_EQ(ruler.control.YStrip(), c.yStrip);
        const auto x = ruler.control.Marks(true);
        const auto y = ruler.control.Marks(false);
        EXPECT_EQ(x[0].position, c.firstX);
        EXPECT_EQ(x[1].position, c.secondX);
        EXPECT_EQ(y[0].position, c.firstY);
        EXPECT_EQ(y[1].position, c.secondY);
        // The last mark of each ruler stays within the control's width or height.
        EXPECT_GE(x.back().position, 0);
        EXPECT_LE(x.back().position, 199);
        EXPECT_GE(y.back().position, 0);
        EXPECT_LE(y.back().position, 149);
    }
    // Label places: bottom strips keep their labels 1 pixel above the outer edge.
    Ruler bottomLeft(TUnit::uDot, 1, TCoordinateSystem::csBottomLeft, 200, 150);
    // Text sizes are taken from the control's canvas, so the expected places do not depend on the
    // font in use.
    const int textHeight = bottomLeft.control.Canvas().TextHeight("1.00");
    auto label = bottomLeft.Labelled(true)[1];
    // In the bottom-left system, label 1 is drawn at tick 124 plus 3, with its bottom 1 pixel
    // above the control's lower edge.
    EXPECT_EQ(label.labelAt, (gdi::Point{127, 150 - 1 - textHeight}));
    label = bottomLeft.Labelled(false)[1];
    EXPECT_EQ(label.position, 25);
    // The upward-counting y labels sit above their tick: 25 − 2 − textHeight.
    EXPECT_EQ(label.labelAt, (gdi::Point{1, 25 - 2 - textHeight}));
    Ruler bottomRight(TUnit::uDot, 1, TCoordinateSystem::csBottomRight, 200, 150);
    label = bottomRight.Labelled(true)[1];
    const int textWidth = bottomRight.control.Canvas().TextWidth("1.00");
    EXPECT_EQ(label.position, 76);
    // In the bottom-right system, the x label is centred on its tick at 76.
    EXPECT_EQ(label.labelAt, (gdi::Point{76 - textWidth / 2, 150 - 1 - textHeight}));
    label = bottomRight.Labelled(false)[1];
    // The right-hand y strip starts at 176. Its label is drawn at x = 177 and centred vertically
    // on the tick at 25.
    EXPECT_EQ(label.labelAt, (gdi::Point{177, 25 - textHeight / 2}));
    // Ticks of the bottom strip start at its inner edge and run down.
    EXPECT_EQ(bottomRight.Pixel(166, 126), kBlack);
    EXPECT_EQ(bottomRight.Pixel(166, 131), kBlack);
    EXPECT_EQ(bottomRight.Pixel(166, 132), kWhite);
    // The right strip's tick at row 115 covers columns 176 to 181.
    EXPECT_EQ(bottomRight.Pixel(176 + 5, 115), kBlack);
    EXPECT_EQ(bottomRight.Pixel(176 + 6, 115), kWhite);
}

TEST(QVRuler2D, PositionBarLeavesOneSetOfLines) {
    for (const auto system : {TCoordinateSystem::csTopLeft, TCoordinateSystem::csBottomLeft,
                              TCoordinateSystem::csBottomRight}) {
        SCOPED_TRACE(static_cast<int>(system));
        // All three controls should end with the bar at (40, 30): once drawn once, twice drawn
        // twice, and moved drawn elsewhere first.
        Ruler once(TUnit::uCm, 1, system, 200, 150);
        Ruler twice(TUnit::uCm, 1, system, 200, 150);
        Ruler moved(TUnit::uCm, 1, system, 200, 150);
        // plain holds the surface as it was before any bar was drawn.
        const gdi::Bitmap plain = once.control.Surface();
        once.control.PositionBar({40, 30});
        twice.control.PositionBar({40, 30});
        twice.control.PositionBar({40, 30});
        moved.control.PositionBar({90, 70});
        moved.control.PositionBar({40, 30});
        // a refers to once's live surface, so the later comparisons see every repaint.
        const auto& a = once.control.Surface();
        EXPECT_TRUE(
            std::equal(a.Bits().begin(), a.Bits().end(), twice.control.Surface().Bits().begin()));
        EXPECT_TRUE(
            std::equal(a.Bits().begin(), a.Bits().end(), moved.control.Surface().Bits().begin()));
        EXPECT_FALSE(std::equal(a.Bits().begin(), a.Bits().end(), plain.Bits().begin()));

        // Where the lines start: the inverted pixels of a dotted pen.
        const int dx = 40;
        const int dy = 30;
        // Rows are picked by the system's integer value. Each row holds the start of the line on
        // the x strip and of the line on the y strip. For the bottom systems, the y offset is
        // counted up from row 125: 150 − 24 − 30 − 1 = 95.
        const gdi::Point starts[3][2] = {{{24 + dx, 0}, {0, 24 + dy}},
                                         {{24 + dx, 150 - 24}, {0, 150 - 24 - dy - 1}},
                                         {{dx, 150 - 24}, {200 - 24, 150 - 24 - dy - 1}}};
        for (const auto& start : starts[static_cast<int>(system)]) {
            // XOR with 0xFFFFFF is the inverted colour that the dotted pen leaves.
            EXPECT_EQ(once.Pixel(start.x, start.y),
                      gdi::PixelColor(plain, start.x, start.y) ^ 0xFFFFFFu);
        }

        // A repaint keeps the mark; a changed property forgets it.
        once.control.Repaint();
        EXPECT_TRUE(
            std::equal(a.Bits().begin(), a.Bits().end(), twice.control.Surface().Bits().begin()));
        // Changing Thick drops the shown bar. After Thick is set back and the control repainted,
        // the surface matches plain.
        once.control.SetThick(25);
        EXPECT_FALSE(once.control.PositionShown());
        once.control.SetThick(24);
        once.control.Repaint();
        EXPECT_TRUE(std::equal(a.Bits().begin(), a.Bits().end(), plain.Bits().begin()));
    }
    // The zoom and start shift the lines: floor((x - StartX) * Zoom).
    Ruler zoomed(TUnit::uDot, 2, TCoordinateSystem::csTopLeft, 200, 150);
    zoomed.control.SetStartX(10);
    const gdi::Bitmap plain = zoomed.control.Surface();
    zoomed.control.PositionBar({31, 0});
    EXPECT_EQ(zoomed.Pixel(24 + 42, 0), gdi::PixelColor(plain, 66, 0) ^ 0xFFFFFFu);
}

// A form sets the labels' font through QWidget's font property; a parent's font does not,
// and a property change repaints with the new font.
TEST(QVRuler2D, FontSetOnTheControlBecomesTheLabelFont) {
    QWidget parent;
    QVRuler2D ruler(&parent);
    const gdi::Font initial = ruler.Font();
    QFont parentFont(QStringLiteral("DejaVu Serif"));
    parentFont.setPixelSize(30);
    parent.setFont(parentFont);
    // Changing the parent's font leaves the label font as it was.
    EXPECT_EQ(ruler.Font(), initial);

    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(9);
    font.setItalic(true);
    ruler.setFont(font);
    // Family, pixel size and italic come from the QFont; bold stays off because the QFont did not
    // set it.
    EXPECT_EQ(ruler.Font().family, "DejaVu Sans Mono");
    EXPECT_EQ(ruler.Font().pixelHeight, 9);
    EXPECT_TRUE(ruler.Font().italic);
    EXPECT_FALSE(ruler.Font().bold);
}

TEST(QVRuler2D, GoldenPictures) {
    struct Case {
        const char* name;
        TUnit unit;
        double zoom;
        TCoordinateSystem system;
    } const cases[] = {
        {"ruler-cm-topleft", TUnit::uCm, 1, TCoordinateSystem::csTopLeft},
        {"ruler-inch-bottomleft", TUnit::uInch, 8, TCoordinateSystem::csBottomLeft},
        {"ruler-dot-bottomright", TUnit::uDot, 0.5, TCoordinateSystem::csBottomRight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ruler ruler(c.unit, c.zoom, c.system, 300, 200);
        const auto path =
            plix::test::SourceDir() / "tests/imaging/ruler/golden" / (std::string(c.name) + ".png");
        const QImage actual = gdi::ToQImage(ruler.control.Surface());
        // When PLIX_UPDATE_GOLDEN is set, the current picture is saved as the new reference and
        // the comparison is skipped.
        if (std::getenv("PLIX_UPDATE_GOLDEN")) {
            ASSERT_TRUE(actual.save(QString::fromStdString(path.string())));
            continue;
        }
        // Both images are converted to RGB32 so that the stored PNG's pixel format does not affect
        // the comparison.
        const QImage expected =
            QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(expected.isNull()) << "missing golden picture " << path;
        EXPECT_TRUE(expected == actual.convertToFormat(QImage::Format_RGB32));
    }
}

} // namespace
