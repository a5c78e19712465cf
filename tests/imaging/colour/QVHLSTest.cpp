/*
 * Tests the QVHLS hue-lightness-saturation picker by painting real controls and checking their
 * pixels, stored values and fired events. The Picker fixture sets the layout, size and values,
 * repaints, and only then attaches the event recorders, so each test's log starts empty.
 * HLSGeometry::Calculate is checked on its own, and the tests then compare the painted pixels
 * against that geometry: disk or ring for hue and saturation, triangle for lightness. Mouse,
 * keyboard, setter and SetColor paths are each traced to the values they store and the order in
 * which OnHueChange, OnLigChange, OnSatChange and OnColorChange fire.
 */
#include "PickerTestUtil.h"

#include "imaging/colour/QVHLS.h"
#include "platform/gdi/Convert.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using picker_test::EventLog;
using picker_test::Move;
using picker_test::Press;

namespace {

// The grey the tests expect wherever the control shows its background instead of a picture; the
// ring marker's inside is later compared XOR-ed with this same value.
constexpr gdi::ColorRef kFace = gdi::RGB(192, 192, 192);

// Reads from the control's painted surface, so a test sees the picture only after a repaint has
// happened.
gdi::ColorRef PixelAt(QVHLS& picker, int x, int y) {
    return gdi::PixelColor(picker.Surface(), x, y);
}

// A painted picker of the given layout and size with the given values.
struct Picker {
    QVHLS control;
    EventLog log;
    // The values are set and painted before the recorders are attached, so the events fired during
    // construction are never logged.
    Picker(TKindHLS kind, int width, int height, int hue = 0, int lig = 0, int sat = 0) {
        control.SetHLSKind(kind);
        control.resize(width, height);
        control.SetHue(hue);
        control.SetLig(lig);
        control.SetSat(sat);
        control.Repaint();
        control.OnHueChange = log.Recorder("Hue");
        control.OnLigChange = log.Recorder("Lig");
        control.OnSatChange = log.Recorder("Sat");
        control.OnColorChange = log.Recorder("Color");
    }
};

// Each case gives the expected rectangles, the square area size and R; in the horizontal 300x200
// case the lightness rectangle starts at x = 168, which is 42 pixels right of the 126-pixel disk
// area.
TEST(QVHLS, GeometryOfEachLayoutAtSeveralSizes) {
    struct Case {
        const char* name;
        TKindHLS kind;
        int width, height;
        gdi::Rect hs, l;
        int area, R;
    } const cases[] = {
        {"horizontal 300x200",
         TKindHLS::HSeparation,
         300,
         200,
         {0, 0, 126, 126},
         {168, 0, 294, 126},
         126,
         62},
        {"horizontal odd area",
         TKindHLS::HSeparation,
         301,
         100,
         {0, 0, 129, 129},
         {172, 0, 301, 129},
         129,
         64},
        {"vertical 200x300",
         TKindHLS::VSeparation,
         200,
         300,
         {0, 0, 126, 126},
         {0, 168, 126, 294},
         126,
         62},
        {"vertical small", TKindHLS::VSeparation, 50, 20, {0, 0, 6, 6}, {0, 8, 6, 14}, 6, 2},
        {"too small for anything", TKindHLS::HSeparation, 6, 6, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calculate needs only the kind and the size, so the layout can be checked without
        // painting a control.
        const HLSGeometry g = HLSGeometry::Calculate(c.kind, c.width, c.height);
        EXPECT_EQ(g.hsRect, c.hs);
        EXPECT_EQ(g.lRect, c.l);
        EXPECT_EQ(g.areaWidth, c.area);
        // The picture areas are square, so one expected value covers both width and height.
        EXPECT_EQ(g.areaHeight, c.area);
        EXPECT_EQ(g.R, c.R);
    }

    // The union layout draws one ring around a triangle, and its expected values come from the
    // smaller side: 200, 201 and 300x200 all give s = 196 and R = 98, and 100x100 gives s = 96 and
    // R = 48.
    struct UnionCase {
        const char* name;
        int width, height;
        int s, R, r, P, M, T, X0;
    } const unions[] = {
        {"200x200", 200, 200, 196, 98, 78, 10, 88, 67, 59},
        {"odd and wide", 301, 201, 196, 98, 78, 10, 88, 67, 59},
        {"300x200 uses the height", 300, 200, 196, 98, 78, 10, 88, 67, 59},
        {"100x100", 100, 100, 96, 48, 38, 5, 43, 32, 29},
    };
    for (const auto& c : unions) {
        SCOPED_TRACE(c.name);
        const HLSGeometry g = HLSGeometry::Calculate(TKindHLS::Union, c.width, c.height);
        EXPECT_EQ(g.areaWidth, c.s);
        // The hue/saturation picture is offset by 2 pixels from the control's corner, so its right
        // and bottom edges are at s + 2.
        EXPECT_EQ(g.hsRect, (gdi::Rect{2, 2, c.s + 2, c.s + 2}));
        EXPECT_EQ(g.R, c.R);
        EXPECT_EQ(g.r, c.r);
        EXPECT_EQ(g.P, c.P);
        EXPECT_EQ(g.M, c.M);
        EXPECT_EQ(g.T, c.T);
        EXPECT_EQ(g.X0, c.X0);
        // The slanted sides meet near the ring's inside at (R + r, R) and close at q = T.
        EXPECT_NEAR(g.X0 + g.TriangleWidth(0), c.R + c.r, 2.0);
        EXPECT_NEAR(g.TriangleWidth(g.T), 0.0, 2.0);
    }
}

// Sizes from 0 to 12 run painting, hit-testing and dragging through degenerate geometry, including
// the all-zero rectangles of the "too small" case; the test passes if nothing fails.
TEST(QVHLS, TinyControlsPaintWithoutFailing) {
    for (const TKindHLS kind : {TKindHLS::HSeparation, TKindHLS::VSeparation, TKindHLS::Union}) {
        for (const int size : {0, 1, 3, 4, 5, 7, 8, 12}) {
            SCOPED_TRACE(size);
            Picker picker(kind, size, size, 100, 50, 50);
            Move(picker.control, size / 2, size / 2);
            Press(picker.control, size / 2, size / 2);
            Move(picker.control, size / 2 + 1, size / 2);
        }
    }
}

// Hue and saturation of the disk's pixels follow the point's angle and distance.
TEST(QVHLS, SeparationDiskAndTrianglePixels) {
    // Hue 90, lightness 50 and saturation 100; R = 62 matches the horizontal 300x200 geometry, so
    // the disk's centre is at (62, 62).
    Picker picker(TKindHLS::HSeparation, 300, 200, 90, 50, 100);
    const int R = 62;
    for (const double degrees : {10.0, 45.0, 135.0, 200.0, 250.0, 330.0}) {
        for (const double radius : {20.0, 45.0}) {
            SCOPED_TRACE(degrees);
            const double t = degrees * std::numbers::pi / 180;
            const int x = R + static_cast<int>(std::lround(radius * std::cos(t)));
            // Screen y grows downward, so the sine is subtracted to put positive angles above the
            // centre.
            const int y = R - static_cast<int>(std::lround(radius * std::sin(t)));
            const gdi::ColorRef pixel = PixelAt(picker.control, x, y);
            double h, l, s;
            TColor2HLS(pixel, h, l, s);
            const double angle = std::atan2(R - y, x - R) * 180 / std::numbers::pi;
            // std::remainder folds the difference into the range -180 to 180, so a hue of 359 and
            // an angle of -1 count as equal.
            EXPECT_NEAR(std::remainder(h - angle, 360.0), 0.0, 2.0);
            EXPECT_NEAR(l, 0.5, 0.01);
            // Saturation grows linearly from 0 at the centre to 1 at radius R; for example radius
            // 45 should read about 45 / 62 = 0.73.
            EXPECT_NEAR(s, std::hypot(x - R, y - R) / R, 0.03);
        }
    }
    // The lightness triangle: white apex on top, black below, grey on its vertical side and
    // the hue at full saturation at its tip.
    const int left = 168;
    // x = 168 is the left edge of the lightness triangle from the geometry test.
    EXPECT_EQ(PixelAt(picker.control, left, 0), gdi::RGB(255, 255, 255));
    EXPECT_EQ(PixelAt(picker.control, left, 2 * R), gdi::RGB(0, 0, 0));
    EXPECT_EQ(PixelAt(picker.control, left, R + 1), gdi::RGB(125, 125, 125));
    // Two pixels short of the tip on row R + 1 the triangle shows the current hue at full
    // saturation, just below half lightness.
    EXPECT_EQ(PixelAt(picker.control, left + 2 * R - 2, R + 1), HLS2TColor(90, 0.5 - 1.0 / 124, 1));
    // At left + 2R, the tip itself, the picture has ended and the face shows.
    EXPECT_EQ(PixelAt(picker.control, left + 2 * R, R + 1), kFace);
    // Outside both pictures the control shows the button face.
    EXPECT_EQ(PixelAt(picker.control, 140, 10), kFace);
    EXPECT_EQ(PixelAt(picker.control, 10, 150), kFace);
    EXPECT_EQ(PixelAt(picker.control, 299, 199), kFace);
}

// The markers invert what lies beneath: the lightness bar is the inverse of the row it covers.
TEST(QVHLS, MarkersInvertThePicture) {
    // Same picture except for the lightness value, which moves the lightness bar; at 50 the bar
    // lies on row 62, so that row is compared with a control whose bar is elsewhere.
    Picker at50(TKindHLS::HSeparation, 300, 200, 90, 50, 100);
    Picker at0(TKindHLS::HSeparation, 300, 200, 90, 0, 100);
    for (const int x : {168, 180, 200, 220}) {
        EXPECT_EQ(PixelAt(at50.control, x, 62), PixelAt(at0.control, x, 62) ^ 0xFFFFFFu);
    }
    // The hue/saturation line runs from the centre toward the hue (90: straight up).
    Picker hue0(TKindHLS::HSeparation, 300, 200, 0, 50, 100);
    // With hue 90 the hue/saturation line passes (62, 30) above the centre; with hue 0 it does
    // not, so that pixel must be exactly inverted in one and plain in the other.
    EXPECT_EQ(PixelAt(at50.control, 62, 30), PixelAt(hue0.control, 62, 30) ^ 0xFFFFFFu);

    // Drawing a marker twice restores the picture.
    gdi::Bitmap bitmap = at0.control.Picture().HSBitmap();
    // A copy of the bitmap before the marker is drawn, used to check that the second draw undoes
    // the first.
    const gdi::Bitmap before = bitmap;
    const HLSGeometry& g = at0.control.Geometry();
    // CDrawHSBar draws into a bitmap using the geometry; the test requires it to be its own
    // inverse, so a marker can be removed by drawing it again.
    HLSPicture::CDrawHSBar(bitmap, g, 123, 77);
    EXPECT_FALSE(picker_test::SamePixels(bitmap, before));
    HLSPicture::CDrawHSBar(bitmap, g, 123, 77);
    EXPECT_TRUE(picker_test::SamePixels(bitmap, before));
}

TEST(QVHLS, UnionRingAndTrianglePixels) {
    // Hue 180 with lightness and saturation 0; the ring shows every hue regardless, so its pixels
    // can be checked at fixed angles.
    Picker picker(TKindHLS::Union, 200, 200, 180, 0, 0);
    // In the 200x200 union geometry the ring's centre is the 2-pixel offset plus R = 98.
    const int c = 2 + 98; // centre in control coordinates
    // Radius 88 is the geometry's M; due east on the ring is hue 0, pure red.
    EXPECT_EQ(PixelAt(picker.control, c + 88, c), gdi::RGB(255, 0, 0));
    // Straight up is a quarter turn from east, so the ring there shows the colour of hue 90.
    EXPECT_EQ(PixelAt(picker.control, c, c - 88), gdi::RGB(127, 255, 0));
    // One pixel below the east point, the hue comes from HueAngle of the offset from the centre
    // instead of being exactly 0.
    EXPECT_EQ(PixelAt(picker.control, c + 88, c + 1), HLS2TColor(HueAngle(88, 1), 0.5, 1));
    // x = 30 lies inside the ring's inner radius 78 but left of the triangle's vertical side at
    // 61, so it is background.
    EXPECT_EQ(PixelAt(picker.control, c - 70, c), kFace) << "inside the ring, left of the triangle";
    EXPECT_EQ(PixelAt(picker.control, 0, 0), kFace);
    EXPECT_EQ(PixelAt(picker.control, 1, 100), kFace);
    // The triangle: grey on its vertical side, white toward the top vertex, the hue at the tip.
    const int x0 = 2 + 59;
    // The triangle's vertical side is at the offset plus X0 = 59; on the centre row it is mid
    // grey.
    EXPECT_EQ(PixelAt(picker.control, x0, c), gdi::RGB(127, 127, 127));
    EXPECT_EQ(PixelAt(picker.control, x0, c - 66), gdi::RGB(253, 253, 253));
    EXPECT_EQ(PixelAt(picker.control, x0, c + 60), gdi::RGB(13, 13, 13));
    // At the tip the saturation is the distance from the vertical side divided by the triangle's
    // half-width at that row.
    EXPECT_EQ(PixelAt(picker.control, x0 + 115, c),
              HLS2TColor(180, 0.5, 115 / (100 / (67.0 / 117) - 59)));
    // The ring marker sits on the ring at the hue (180: west), its inside XOR-ed with the face.
    const gdi::ColorRef west = HLS2TColor(HueAngle(-88, 0), 0.5, 1);
    // Hue 180 puts the marker at the ring's west point, and its inside is the ring colour XOR-ed
    // with 0xC0C0C0, the face value.
    EXPECT_EQ(PixelAt(picker.control, c - 88, c), west ^ 0xC0C0C0u);
    // Six pixels above the west point the marker's outline inverts the ring's colour completely.
    EXPECT_EQ(PixelAt(picker.control, c - 88, c - 6),
              HLS2TColor(HueAngle(-88, -6), 0.5, 1) ^ 0xFFFFFFu)
        << "the marker's outline";
}

// The four layouts are painted with the same values and compared with stored reference pictures
// named after each case.
TEST(QVHLS, GoldenPictures) {
    struct Case {
        const char* name;
        TKindHLS kind;
        int width, height;
    } const cases[] = {
        {"hls-hseparation-300x200", TKindHLS::HSeparation, 300, 200},
        {"hls-vseparation-160x300", TKindHLS::VSeparation, 160, 300},
        {"hls-union-200x200", TKindHLS::Union, 200, 200},
        {"hls-union-301x150", TKindHLS::Union, 301, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hue 200, lightness 40 and saturation 70 place the markers away from the picture edges.
        Picker picker(c.kind, c.width, c.height, 200, 40, 70);
        picker_test::ExpectGolden(picker.control.Surface(), c.name);
    }
}

TEST(QVHLS, ValueSettersLimitAndFireInOrder) {
    Picker picker(TKindHLS::HSeparation, 300, 200, 10, 10, 10);
    struct Case {
        const char* name;
        // Member pointers let one loop test each setter with its matching getter.
        void (QVHLS::*setter)(int);
        int (QVHLS::*getter)() const;
        int value, stored;
        const char* event;
    } const cases[] = {
        {"hue above 360", &QVHLS::SetHue, &QVHLS::Hue, 361, 359, "Hue"},
        {"hue 360 stays", &QVHLS::SetHue, &QVHLS::Hue, 360, 360, "Hue"},
        {"negative hue", &QVHLS::SetHue, &QVHLS::Hue, -5, 0, "Hue"},
        {"lightness above 100", &QVHLS::SetLig, &QVHLS::Lig, 150, 100, "Lig"},
        {"negative saturation", &QVHLS::SetSat, &QVHLS::Sat, -3, 0, "Sat"},
        {"plain saturation", &QVHLS::SetSat, &QVHLS::Sat, 55, 55, "Sat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (picker.control.*c.setter)(c.value);
        // The stored value shows whether the input was limited.
        EXPECT_EQ((picker.control.*c.getter)(), c.stored);
        // Each setter fires its own event first and OnColorChange after it.
        EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{c.event, "Color"}));
        (picker.control.*c.setter)(c.stored);
        EXPECT_TRUE(picker.log.Take().empty()) << "an unchanged value fires nothing";
    }
    picker.control.SetHue(120);
    picker.control.SetLig(50);
    picker.control.SetSat(100);
    // Hue 120 at half lightness and full saturation is pure green.
    EXPECT_EQ(picker.control.Color(), gdi::RGB(0, 255, 0));
    // RGBQUAD stores blue, green, red and a reserved byte, so green sits in the second field in
    // either order.
    EXPECT_EQ(picker.control.ColorQuad(), (RGBQUAD{0, 255, 0, 0}));
}

// SetColor converts an RGB value into hue, lightness and saturation in whole units.
TEST(QVHLS, SetColor) {
    Picker picker(TKindHLS::Union, 200, 200, 77, 30, 30);
    picker.control.SetColor(gdi::RGB(0, 0, 255));
    EXPECT_EQ(picker.control.Hue(), 240);
    EXPECT_EQ(picker.control.Lig(), 50);
    EXPECT_EQ(picker.control.Sat(), 100);
    // Unlike the single setters, SetColor fires OnColorChange first and then all three value
    // events.
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Hue", "Lig", "Sat"}));

    picker.control.SetColor(gdi::RGB(0, 0, 255));
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Hue", "Lig", "Sat"}))
        << "the events fire also when the colour is unchanged";

    picker.control.SetColor(gdi::RGB(128, 128, 128));
    // A grey has no hue of its own, so the hue from the previous colour, 240, is kept.
    EXPECT_EQ(picker.control.Hue(), 240) << "a grey keeps the hue";
    EXPECT_EQ(picker.control.Sat(), 0);
    EXPECT_EQ(picker.control.Lig(), 50);
    picker.control.SetColor(gdi::RGB(0, 0, 0));
    EXPECT_EQ(picker.control.Hue(), 240);
    EXPECT_EQ(picker.control.Lig(), 0);
    EXPECT_EQ(picker.control.Sat(), 0);
    picker.control.SetColor(gdi::RGB(255, 128, 0));
    EXPECT_EQ(picker.control.Hue(), 30);
    EXPECT_EQ(picker.control.Lig(), 50);
    EXPECT_EQ(picker.control.Sat(), 100);
    // Orange converts to 30, 50 and 100, and the colour read back equals the colour that was set.
    EXPECT_EQ(picker.control.Color(), gdi::RGB(255, 128, 0));
}

// Each case starts from 10, 40 and 20, presses and then moves on the same point, and expects
// values plus the events that fired.
TEST(QVHLS, SeparationMouseMappings) {
    struct Case {
        const char* name;
        int x, y;
        int hue, lig, sat;
        std::vector<std::string> events;
    } const cases[] = {
        {"through the centre", 62, 62, 180, 40, 0, {"Hue", "Sat", "Color"}},
        {"east edge", 124, 62, 360, 40, 100, {"Hue", "Sat", "Color"}},
        {"straight up", 62, 0, 90, 40, 100, {"Hue", "Sat", "Color"}},
        {"half way west", 31, 62, 180, 40, 50, {"Hue", "Sat", "Color"}},
        {"corner outside the disk", 125, 125, 315, 40, 100, {"Hue", "Sat", "Color"}},
        {"top of the lightness triangle", 200, 0, 10, 100, 20, {"Lig", "Color"}},
        {"middle of the triangle", 250, 62, 10, 50, 20, {"Lig", "Color"}},
        {"below the triangle", 170, 125, 10, 0, 20, {"Lig", "Color"}},
        {"outside both", 140, 10, 10, 40, 20, {"Color"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picker picker(TKindHLS::HSeparation, 300, 200, 10, 40, 20);
        Press(picker.control, c.x, c.y);
        Move(picker.control, c.x, c.y);
        EXPECT_EQ(picker.control.Hue(), c.hue);
        EXPECT_EQ(picker.control.Lig(), c.lig);
        EXPECT_EQ(picker.control.Sat(), c.sat);
        EXPECT_EQ(picker.log.Take(), c.events);
        // Color is always derived from the stored whole-number values, scaled by 0.01 into the 0
        // to 1 range.
        EXPECT_EQ(picker.control.Color(), HLS2TColor(c.hue, c.lig * 0.01, c.sat * 0.01));
    }
}

// Only a plain left-button drag changes values; other buttons or Shift or Control leave values and
// events alone.
TEST(QVHLS, OtherButtonsAndShiftChangeNothingButRepaint) {
    struct Case {
        const char* name;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
    } const cases[] = {
        {"right button", Qt::RightButton, Qt::NoModifier},
        {"left and right", Qt::LeftButton | Qt::RightButton, Qt::NoModifier},
        {"left with shift", Qt::LeftButton, Qt::ShiftModifier},
        {"left with control", Qt::LeftButton, Qt::ControlModifier},
        {"no button", Qt::NoButton, Qt::NoModifier},
    };
    for (const TKindHLS kind : {TKindHLS::HSeparation, TKindHLS::Union}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Picker picker(kind, 200, 200, 10, 40, 20);
            Press(picker.control, 100, 100);
            // A stray pixel painted straight into the canvas; it only disappears if the move
            // triggers a full repaint.
            picker.control.Canvas().SetPixel(0, 199, gdi::RGB(1, 2, 3));
            Move(picker.control, 60, 60, c.buttons, c.modifiers);
            EXPECT_EQ(picker.control.Hue(), 10);
            EXPECT_EQ(picker.control.Lig(), 40);
            EXPECT_EQ(picker.control.Sat(), 20);
            // There is no Take between press and move, so neither of them may have logged an
            // event.
            EXPECT_TRUE(picker.log.Take().empty());
            EXPECT_EQ(PixelAt(picker.control, 0, 199), kFace) << "the control was repainted";
        }
    }
}

// The union layout remembers whether a drag started on the ring or in the triangle and sends later
// moves only to that part.
TEST(QVHLS, UnionDragsStayInThePartTheyStartedIn) {
    Picker picker(TKindHLS::Union, 200, 200, 10, 40, 20);
    const int c = 2 + 98;
    // A drag started on the ring turns the hue ...
    Press(picker.control, c + 88, c);
    // Dragging from east to north turns the hue from 10 to 90.
    Move(picker.control, c, c - 88);
    EXPECT_EQ(picker.control.Hue(), 90);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Hue", "Color"}));
    // ... and does not move the triangle's values when it crosses into the triangle.
    Move(picker.control, 2 + 59, c);
    EXPECT_EQ(picker.control.Lig(), 40);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Lig", "Sat", "Color"}));

    // A drag started in the triangle sets lightness and saturation.
    Press(picker.control, c, c);
    const int y = c - 10;
    // 33 pixels right of the vertical side and 10 above the centre gives saturation 33 and
    // lightness 57.
    Move(picker.control, 2 + 59 + 33, y);
    EXPECT_EQ(picker.control.Lig(), 57);
    EXPECT_EQ(picker.control.Sat(), 33);
    // Far right of the triangle, saturation is limited to 100.
    Move(picker.control, 2 + 59 + 99, y);
    EXPECT_EQ(picker.control.Sat(), 100);
    // Left of the vertical side, saturation is limited to 0; the centre row gives lightness 50.
    Move(picker.control, 2 + 59 - 5, c);
    EXPECT_EQ(picker.control.Sat(), 0);
    EXPECT_EQ(picker.control.Lig(), 50);
    picker.log.Take();
    // Now the ring does not turn the hue, but the event still fires.
    Move(picker.control, c - 88, c);
    EXPECT_EQ(picker.control.Hue(), 90);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Hue", "Color"}));

    // A press outside the ring keeps the flags; outside the control nothing moves.
    Press(picker.control, 1, 1);
    Move(picker.control, 2 + 59 + 33, y);
    EXPECT_EQ(picker.control.Sat(), 33);
    // Beyond the control's 200-pixel width, only OnColorChange fires; the expected log ends with
    // that lone Color after the triangle move's events.
    Move(picker.control, 250, 10);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Lig", "Sat", "Color", "Color"}));
}

// Repaints during a drag compute only what changed, with the pixels of a full computation.
TEST(QVHLS, PartialRepaintsMatchFullOnes) {
    for (const TKindHLS kind : {TKindHLS::HSeparation, TKindHLS::VSeparation, TKindHLS::Union}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Picker picker(kind, 260, 240, 30, 40, 50);
        const int rings = picker.control.Picture().RingRenders();
        const int triangles = picker.control.Picture().TriangleRenders();
        // Lightness and saturation only move markers, so neither count may grow.
        picker.control.SetLig(70);
        picker.control.SetSat(20);
        EXPECT_EQ(picker.control.Picture().RingRenders(), rings);
        EXPECT_EQ(picker.control.Picture().TriangleRenders(), triangles)
            << "lightness and saturation leave the triangle alone";
        // A hue change recomputes the triangle once, since it shows that hue, but never the ring.
        picker.control.SetHue(250);
        EXPECT_EQ(picker.control.Picture().RingRenders(), rings) << "the hue leaves the ring";
        EXPECT_EQ(picker.control.Picture().TriangleRenders(), triangles + 1);

        // The press point differs by layout so the drag starts inside the hue picture.
        const int c = kind == TKindHLS::Union ? 2 + 116 : 55;
        Press(picker.control, c + 5, c + 5);
        for (int step = 0; step < 6; ++step) {
            Move(picker.control, c + 7 * step - 20, c - 3 * step);
            // A picker built from scratch with the dragged values is the reference; ASSERT stops
            // at the first step that differs.
            Picker fresh(kind, 260, 240, picker.control.Hue(), picker.control.Lig(),
                         picker.control.Sat());
            ASSERT_TRUE(picker_test::SamePixels(picker.control.Surface(), fresh.control.Surface()))
                << "step " << step;
        }
    }
}

TEST(QVHLS, HighResolutionPictureIsComputedAtTwiceThePixels) {
    Picker picker(TKindHLS::HSeparation, 300, 200, 0, 100, 0);
    // Scale 1 must reproduce the on-screen surface exactly.
    EXPECT_TRUE(picker_test::SamePixels(picker.control.RenderPicture(1), picker.control.Surface()));
    const gdi::Bitmap sharp = picker.control.RenderPicture(2);
    ASSERT_EQ(sharp.Width(), 600);
    ASSERT_EQ(sharp.Height(), 400);
    // The same as a control with twice the cells, apart from the markers (wider pens), and
    // not a doubled copy of the small picture.
    Picker big(TKindHLS::HSeparation, 588, 400, 0, 100, 0);
    int compared = 0;
    int doubled = 0;
    for (int y = 0; y < 252; ++y) {
        for (int x = 0; x < 588; ++x) {
            // Rows near y = 124 and the top three rows are skipped as marker rows, because the
            // markers use wider pens at scale 2.
            const bool nearMarker = std::abs(y - 124) < 6 || y < 3;
            if (!nearMarker) {
                ++compared;
                ASSERT_EQ(gdi::PixelColor(sharp, x, y), PixelAt(big.control, x, y))
                    << x << "," << y;
            }
            // Counts pixels equal to a nearest-neighbour enlargement of the small picture.
            doubled += gdi::PixelColor(sharp, x, y) == PixelAt(picker.control, x / 2, y / 2);
        }
    }
    // Makes sure the excluded rows did not leave too few pixels compared.
    EXPECT_GT(compared, 100000);
    // Fewer than three quarters of the pixels may match the enlargement, so the sharp picture must
    // really be recomputed.
    EXPECT_LT(doubled, 588 * 252 * 3 / 4);
}

TEST(QVHLS, KeyboardChangesTheLastUsedPart) {
    Picker picker(TKindHLS::HSeparation, 300, 200, 10, 40, 20);
    EXPECT_EQ(picker.control.focusPolicy(), Qt::StrongFocus);
    // With no click yet, the arrow keys act on the hue/saturation part; Right raises the hue by 1
    // and fires the same events as a disk drag.
    QTest::keyClick(&picker.control, Qt::Key_Right);
    EXPECT_EQ(picker.control.Hue(), 11);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Hue", "Sat", "Color"}));
    QTest::keyClick(&picker.control, Qt::Key_Up);
    EXPECT_EQ(picker.control.Sat(), 21);
    // PageDown moves the hue by 10, so 11 becomes 1.
    QTest::keyClick(&picker.control, Qt::Key_PageDown);
    EXPECT_EQ(picker.control.Hue(), 1);
    QTest::keyClick(&picker.control, Qt::Key_Left);
    // Two steps down from 1 pass 0 and wrap to 359 instead of stopping.
    QTest::keyClick(&picker.control, Qt::Key_Left);
    EXPECT_EQ(picker.control.Hue(), 359) << "the hue wraps around";
    picker.log.Take();

    // A click in the lightness triangle makes it the part the keys change.
    Press(picker.control, 250, 62);
    QTest::keyClick(&picker.control, Qt::Key_PageUp);
    EXPECT_EQ(picker.control.Lig(), 50);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Lig", "Color"}));
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(&picker.control, Qt::Key_PageUp);
    }
    // Eight more steps would pass 100; lightness stops at 100 and the colour becomes white.
    EXPECT_EQ(picker.control.Lig(), 100);
    EXPECT_EQ(picker.control.Color(), gdi::RGB(255, 255, 255));
    Picker fresh(TKindHLS::HSeparation, 300, 200, 359, 100, 21);
    // Keyboard changes must leave the same picture as painting those values from scratch.
    EXPECT_TRUE(picker_test::SamePixels(picker.control.Surface(), fresh.control.Surface()));

    // In the union layout Tab moves from the ring to the triangle.
    Picker ring(TKindHLS::Union, 200, 200, 10, 40, 20);
    // In the union layout the ring is the starting part, and Down lowers the hue by 1.
    QTest::keyClick(&ring.control, Qt::Key_Down);
    EXPECT_EQ(ring.control.Hue(), 9);
    QTest::keyClick(&ring.control, Qt::Key_Tab);
    QTest::keyClick(&ring.control, Qt::Key_Down);
    QTest::keyClick(&ring.control, Qt::Key_Right);
    // After Tab, Down lowers lightness by 1 and Right raises saturation by 1, each firing Lig, Sat
    // and Color.
    EXPECT_EQ(ring.control.Lig(), 39);
    EXPECT_EQ(ring.control.Sat(), 21);
    EXPECT_EQ(ring.log.Take(), (std::vector<std::string>{"Hue", "Color", "Lig", "Sat", "Color",
                                                         "Lig", "Sat", "Color"}));
}

TEST(QVHLS, AccessibleNameAndValue) {
    Picker picker(TKindHLS::Union, 200, 200, 120, 50, 100);
    // The control must have an accessibility interface whose value text lists the three values in
    // whole units.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&picker.control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
              "Hue 120, Lightness 50 %, Saturation 100 %");
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
    // Changing the colour must update the value text, which reads the stored values again.
    picker.control.SetColor(gdi::RGB(0, 0, 255));
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
              "Hue 240, Lightness 50 %, Saturation 100 %");
}

} // namespace
