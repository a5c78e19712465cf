/*
 * Exercises the CMY picker control, which shows three bars for cyan, magenta and yellow amounts
 * between 0 and 255. Each test builds a Picker fixture that sizes and fills the control before
 * attaching event recorders. The tests then check the bar geometry, how amounts follow colours,
 * painted pixels against fixed points and golden PNGs, mouse dragging and hovering, keyboard
 * stepping, the accessible text, scaled rendering and the label font.
 */
#include "PickerTestUtil.h"

#include "imaging/colour/QVCMY.h"
#include "platform/gdi/Convert.h"

#include <QAccessible>
#include <QFontInfo>
#include <QTest>
#include <gtest/gtest.h>

using picker_test::EventLog;
using picker_test::Move;
using picker_test::Press;
using picker_test::Release;

namespace {

// ColorRef keeps red in the low byte, so cyan is full blue plus full green.
constexpr gdi::ColorRef kCyan = 0xFFFF00;
constexpr gdi::ColorRef kMagenta = 0xFF00FF;
constexpr gdi::ColorRef kYellow = 0x00FFFF;
constexpr gdi::ColorRef kWhite = 0xFFFFFF;
constexpr gdi::ColorRef kBlack = 0;

struct Picker {
    QVCMY control;
    EventLog log;
    // The recorders are attached only after the setters and the Repaint, so setting up leaves the
    // log empty and each test sees only its own events.
    Picker(TKindCMY kind, int width, int height, int cyan = 0, int magenta = 0, int yellow = 0) {
        control.SetCMYKind(kind);
        control.resize(width, height);
        control.SetCyan(cyan);
        control.SetMagenta(magenta);
        control.SetYellow(yellow);
        // Surface is read by Pixel, so the picture must be painted before any check.
        control.Repaint();
        control.OnCyanChange = log.Recorder("Cyan");
        control.OnMagentaChange = log.Recorder("Magenta");
        control.OnYellowChange = log.Recorder("Yellow");
        control.OnColorChange = log.Recorder("Color");
    }
    // Reads the painted bitmap, not the screen.
    gdi::ColorRef Pixel(int x, int y) { return gdi::PixelColor(control.Surface(), x, y); }
};

// In the rows, u is the short side divided by 8 and rounded down (150 / 8 = 18, 41 / 8 = 5), and L
// is the long side less 10. Bar i spans 3u·i to 3u·i + 2u across and 5 to 5 + L along.
TEST(QVCMY, BarGeometry) {
    struct Case {
        const char* name;
        TKindCMY kind;
        int width, height;
        int u, L;
        std::array<gdi::Rect, 3> bars;
    } const cases[] = {
        {"horizontal 300x150",
         TKindCMY::Horizontal,
         300,
         150,
         18,
         290,
         {gdi::Rect{5, 0, 295, 36}, gdi::Rect{5, 54, 295, 90}, gdi::Rect{5, 108, 295, 144}}},
        {"vertical 150x300",
         TKindCMY::Vertical,
         150,
         300,
         18,
         290,
         {gdi::Rect{0, 5, 36, 295}, gdi::Rect{54, 5, 90, 295}, gdi::Rect{108, 5, 144, 295}}},
        {"horizontal 100x41",
         TKindCMY::Horizontal,
         100,
         41,
         5,
         90,
         {gdi::Rect{5, 0, 95, 10}, gdi::Rect{5, 15, 95, 25}, gdi::Rect{5, 30, 95, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picker picker(c.kind, c.width, c.height);
        const CMYLayout& layout = picker.control.Layout();
        EXPECT_EQ(layout.u, c.u);
        EXPECT_EQ(layout.L, c.L);
        EXPECT_EQ(layout.bars, c.bars);
    }
    // Percentages are cut toward zero: 128 · 100 / 255 = 50.2 → 50, and 1 gives 0.
    EXPECT_EQ(QVCMY::GetPercentage(255), 100);
    EXPECT_EQ(QVCMY::GetPercentage(128), 50);
    EXPECT_EQ(QVCMY::GetPercentage(1), 0);
}

TEST(QVCMY, SetColorAndAmounts) {
    Picker picker(TKindCMY::Horizontal, 300, 150);
    // Each amount is 255 minus its RGB channel, so black sets all three to 255. The events fire
    // with Color first.
    picker.control.SetColor(gdi::RGB(0, 0, 0));
    EXPECT_EQ(picker.control.Cyan(), 255);
    EXPECT_EQ(picker.control.Magenta(), 255);
    EXPECT_EQ(picker.control.Yellow(), 255);
    EXPECT_EQ(picker.control.CyanLabel(), "100%");
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Cyan", "Magenta", "Yellow"}));
    picker.control.SetColor(gdi::RGB(0, 0, 0));
    EXPECT_TRUE(picker.log.Take().empty()) << "an unchanged colour fires nothing";
    picker.control.SetColor(gdi::RGB(255, 255, 255));
    EXPECT_EQ(picker.control.Yellow(), 0);
    EXPECT_EQ(picker.control.YellowLabel(), "0%");
    // For 127, 200, 10 the amounts are 128, 55 and 245.
    picker.control.SetColor(gdi::RGB(127, 200, 10));
    EXPECT_EQ(picker.control.Cyan(), 128);
    EXPECT_EQ(picker.control.CyanLabel(), "50%");
    EXPECT_EQ(picker.control.Magenta(), 55);
    EXPECT_EQ(picker.control.Yellow(), 245);
    picker.log.Take();

    // Amounts outside 0..255 are ignored and the old value stays.
    for (const int outside : {300, -1, 256}) {
        picker.control.SetCyan(outside);
        EXPECT_EQ(picker.control.Cyan(), 128);
    }
    picker.control.SetCyan(128);
    EXPECT_TRUE(picker.log.Take().empty());
    // Magenta 0 brings green to 255 while red and blue keep their values.
    picker.control.SetMagenta(0);
    EXPECT_EQ(picker.control.Color(), gdi::RGB(127, 255, 10));
    EXPECT_EQ(picker.control.MagentaLabel(), "0%");
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Magenta"}));
}

TEST(QVCMY, BarPixels) {
    Picker picker(TKindCMY::Horizontal, 300, 150, 128, 0, 255);
    // Cyan 128 fills up to x = 128 * 290 / 255 + 5 = 150; the parts share the outline at 149.
    EXPECT_EQ(picker.Pixel(20, 5), kCyan);
    EXPECT_EQ(picker.Pixel(148, 5), kCyan);
    // The point 148 is still fill, 149 is the shared outline and 150 is the white remainder.
    EXPECT_EQ(picker.Pixel(149, 5), kBlack);
    EXPECT_EQ(picker.Pixel(150, 5), kWhite);
    EXPECT_EQ(picker.Pixel(5, 5), kBlack);
    EXPECT_EQ(picker.Pixel(294, 5), kBlack);
    EXPECT_EQ(picker.Pixel(100, 0), kBlack);
    EXPECT_EQ(picker.Pixel(100, 35), kBlack);
    // Light grey (192) shows outside the bars, both left of x = 5 and in the gap between bar 0
    // (0-36) and bar 1 (54-90).
    EXPECT_EQ(picker.Pixel(4, 5), gdi::RGB(192, 192, 192));
    EXPECT_EQ(picker.Pixel(100, 45), gdi::RGB(192, 192, 192));
    // Magenta 0 is all white, yellow 255 all yellow.
    EXPECT_EQ(picker.Pixel(6, 60), kWhite);
    EXPECT_EQ(picker.Pixel(290, 115), kYellow);
    EXPECT_EQ(picker.Pixel(293, 115), kYellow);
    // The label marks the bar only where its text is: around it the fill stays.
    int text = 0;
    int other = 0;
    // Scans the inside of the yellow bar, which spans 108-144 and 5-295, leaving out its outline.
    for (int y = 109; y < 143; ++y) {
        for (int x = 6; x < 293; ++x) {
            const gdi::ColorRef pixel = picker.Pixel(x, y);
            text += pixel == kBlack ? 1 : 0;
            other += pixel != kYellow && pixel != kBlack ? 1 : 0;
        }
    }
    EXPECT_GT(text, 20);
    EXPECT_EQ(other, 0) << "the text is black and the white around it leaves the fill";

    Picker vertical(TKindCMY::Vertical, 150, 300, 0, 255, 128);
    // Yellow 128 fills from y = 300 - 150 - 1 down; cyan 0 is white down to its bottom.
    EXPECT_EQ(vertical.Pixel(120, 160), kYellow);
    EXPECT_EQ(vertical.Pixel(120, 149), kBlack);
    EXPECT_EQ(vertical.Pixel(120, 148), kWhite);
    // The cyan bar spans x 0-36, and its bottom outline is at y 294.
    EXPECT_EQ(vertical.Pixel(20, 280), kWhite);
    EXPECT_EQ(vertical.Pixel(20, 294), kBlack);
    // Just below the top outline, a full magenta bar is already filled.
    EXPECT_EQ(vertical.Pixel(60, 6), kMagenta);
}

TEST(QVCMY, GoldenPictures) {
    Picker horizontal(TKindCMY::Horizontal, 300, 150, 0, 128, 255);
    picker_test::ExpectGolden(horizontal.control.Surface(), "cmy-horizontal-300x150");
    Picker vertical(TKindCMY::Vertical, 150, 300, 64, 200, 3);
    picker_test::ExpectGolden(vertical.control.Surface(), "cmy-vertical-150x300");
}

// Horizontal bars map x as (x - 5) · 255 / 290, clamped to 0..255, so 150 gives 145 · 255 / 290 =
// 127.5 → 127. Vertical bars run the other way, with the top at 255. Cyan starts at 77 so that
// every row changes it and fires events.
TEST(QVCMY, DragMappings) {
    struct Case {
        const char* name;
        TKindCMY kind;
        int pressX, pressY, x, y;
        int cyan;
    } const cases[] = {
        {"left end", TKindCMY::Horizontal, 100, 10, 5, 10, 0},
        {"right end", TKindCMY::Horizontal, 100, 10, 295, 10, 255},
        {"beyond the left end", TKindCMY::Horizontal, 100, 10, -40, 10, 0},
        {"beyond the right end", TKindCMY::Horizontal, 100, 10, 400, 10, 255},
        {"middle", TKindCMY::Horizontal, 100, 10, 150, 10, 127},
        {"top of a vertical bar", TKindCMY::Vertical, 10, 100, 10, 5, 255},
        {"above it", TKindCMY::Vertical, 10, 100, 10, -30, 255},
        {"bottom of a vertical bar", TKindCMY::Vertical, 10, 100, 10, 295, 0},
        {"edge of the rectangle counts", TKindCMY::Vertical, 36, 100, 36, 150, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool horizontal = c.kind == TKindCMY::Horizontal;
        Picker picker(c.kind, horizontal ? 300 : 150, horizontal ? 150 : 300, 77);
        Press(picker.control, c.pressX, c.pressY);
        Move(picker.control, c.x, c.y);
        EXPECT_EQ(picker.control.Cyan(), c.cyan);
        EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Cyan"}));
        // With magenta and yellow at 0, only red drops, to 255 minus cyan.
        EXPECT_EQ(picker.control.Color(), gdi::RGB(255 - c.cyan, 255, 255));
        EXPECT_EQ(picker.control.CyanLabel(), std::to_string(c.cyan * 100 / 255) + "%");
    }
}

TEST(QVCMY, MovesWithoutADragFireButDoNotChange) {
    Picker picker(TKindCMY::Horizontal, 300, 150, 10, 20, 30);
    // A hover at y = 60 lies in the magenta bar. It fires Magenta but leaves the amount alone.
    Move(picker.control, 100, 60, Qt::NoButton);
    EXPECT_EQ(picker.control.Magenta(), 20);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Magenta"}));
    // A drag started in cyan does not move magenta when it passes over it.
    Press(picker.control, 100, 10);
    Move(picker.control, 200, 60);
    EXPECT_EQ(picker.control.Magenta(), 20);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Magenta"}));
    // x = 200 maps to 195 · 255 / 290 = 171.4 → 171.
    Move(picker.control, 200, 10);
    EXPECT_EQ(picker.control.Cyan(), 171);
    picker.log.Take();
    // Releasing the button ends the drag; so does leaving the control.
    Release(picker.control, 200, 10);
    Move(picker.control, 100, 10, Qt::NoButton);
    EXPECT_EQ(picker.control.Cyan(), 171);
    Press(picker.control, 100, 10);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&picker.control, &leave);
    Move(picker.control, 50, 10);
    EXPECT_EQ(picker.control.Cyan(), 171);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Cyan", "Cyan"}));
    // A press between the bars keeps the drag of none; moves between bars fire nothing.
    Press(picker.control, 100, 45);
    Move(picker.control, 100, 45);
    EXPECT_TRUE(picker.log.Take().empty());
}

TEST(QVCMY, TinyControlsDoNotFail) {
    // At these sizes u is 0 or 1. The rows only check that pressing, moving and rendering run
    // through.
    for (const int size : {0, 4, 8, 10, 11}) {
        SCOPED_TRACE(size);
        for (const TKindCMY kind : {TKindCMY::Horizontal, TKindCMY::Vertical}) {
            Picker picker(kind, size, size, 100, 100, 100);
            Press(picker.control, 0, 0);
            Move(picker.control, 1, 1);
            Move(picker.control, size, size);
            picker.control.RenderPicture(2);
        }
    }
}

TEST(QVCMY, KeyboardAndTab) {
    Picker picker(TKindCMY::Horizontal, 300, 150, 10, 20, 30);
    // Keys start on the cyan bar. Arrows step by 1, Page keys by 10, and Tab and Backtab pick the
    // next or previous bar.
    QTest::keyClick(&picker.control, Qt::Key_Right);
    EXPECT_EQ(picker.control.Cyan(), 11);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Cyan"}));
    QTest::keyClick(&picker.control, Qt::Key_Tab);
    QTest::keyClick(&picker.control, Qt::Key_PageUp);
    EXPECT_EQ(picker.control.Magenta(), 30);
    QTest::keyClick(&picker.control, Qt::Key_Tab);
    // Yellow goes 30 → 20 → 10 → 0, and the Down at 0 changes nothing.
    QTest::keyClick(&picker.control, Qt::Key_PageDown);
    QTest::keyClick(&picker.control, Qt::Key_PageDown);
    QTest::keyClick(&picker.control, Qt::Key_PageDown);
    QTest::keyClick(&picker.control, Qt::Key_Down);
    EXPECT_EQ(picker.control.Yellow(), 0);
    EXPECT_EQ(picker.log.Take(), (std::vector<std::string>{"Color", "Magenta", "Color", "Yellow",
                                                           "Color", "Yellow", "Color", "Yellow"}))
        << "nothing fires at the limit";
    QTest::keyClick(&picker.control, Qt::Key_Backtab);
    QTest::keyClick(&picker.control, Qt::Key_Left);
    EXPECT_EQ(picker.control.Magenta(), 29);
    // A click picks the bar the keys change.
    Press(picker.control, 100, 10);
    Release(picker.control, 100, 10);
    QTest::keyClick(&picker.control, Qt::Key_Up);
    EXPECT_EQ(picker.control.Cyan(), 12);
    // After the keyboard changes, the picture matches one painted straight from the final amounts.
    Picker fresh(TKindCMY::Horizontal, 300, 150, 12, 29, 0);
    EXPECT_TRUE(picker_test::SamePixels(picker.control.Surface(), fresh.control.Surface()));
}

TEST(QVCMY, AccessibleValueAndSharpPicture) {
    Picker picker(TKindCMY::Horizontal, 300, 150, 128, 0, 255);
    // The value text gives the truncated percentages for 128, 0 and 255.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&picker.control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
              "Cyan 50 %, Magenta 0 %, Yellow 100 %");
    EXPECT_EQ(accessible->role(), QAccessible::Slider);

    // Scale 1 reproduces Surface exactly.
    EXPECT_TRUE(picker_test::SamePixels(picker.control.RenderPicture(1), picker.control.Surface()));
    const gdi::Bitmap sharp = picker.control.RenderPicture(2);
    ASSERT_EQ(sharp.Width(), 600);
    ASSERT_EQ(sharp.Height(), 300);
    EXPECT_EQ(gdi::PixelColor(sharp, 40, 10), kCyan);
    // At scale 2 the outline at 2 · 5 = 10 is still one pixel, and fill starts at 11.
    EXPECT_EQ(gdi::PixelColor(sharp, 10, 10), kBlack) << "outlines stay one pixel wide";
    EXPECT_EQ(gdi::PixelColor(sharp, 11, 10), kCyan);
    // The fill edge at 150 moves to 300 at scale 2, so 297 is fill and 301 is white.
    EXPECT_EQ(gdi::PixelColor(sharp, 2 * 150 - 3, 10), kCyan);
    EXPECT_EQ(gdi::PixelColor(sharp, 2 * 150 + 1, 10), kWhite);
}

// A form sets the labels' font through QWidget's font property; a parent's font does not.
TEST(QVCMY, FontSetOnTheControlBecomesTheLabelFont) {
    QWidget parent;
    QVCMY control(&parent);
    // Changing the parent's font afterwards leaves this value unchanged.
    const gdi::Font initial = control.Font();
    QFont parentFont(QStringLiteral("DejaVu Serif"));
    parentFont.setPixelSize(30);
    parent.setFont(parentFont);
    EXPECT_EQ(control.Font(), initial);

    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(21);
    font.setBold(true);
    control.setFont(font);
    EXPECT_EQ(control.Font().family, "DejaVu Sans Mono");
    EXPECT_EQ(control.Font().pixelHeight, 21);
    EXPECT_TRUE(control.Font().bold);
    EXPECT_FALSE(control.Font().italic);

    // A font given in points comes back with the pixel size that QFontInfo reports.
    QFont points(QStringLiteral("DejaVu Sans"), 12);
    control.setFont(points);
    EXPECT_EQ(control.Font().pixelHeight, QFontInfo(points).pixelSize())
        << "points convert to pixels";
}

} // namespace
