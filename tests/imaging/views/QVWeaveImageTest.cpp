// The pattern repeat view: the picture anchored at the bottom, the repeat phase, the grid
// counted from the bottom, the mask overlay, and canvas-to-bitmap conversions that name the
// pixel actually drawn there. Every bitmap pixel carries its own row and column in its colour.

#include "imaging/views/QVWeaveImage.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// Magenta is set as the control colour, so any canvas pixel equal to it shows no picture; the
// tests use that to tell the picture's area from the empty strip and the columns beyond it.
constexpr gdi::ColorRef kBackground = gdi::RGB(255, 0, 255);

// Row y and column x in five-bit steps that survive 16 bits per pixel: red and blue hold the
// row (0 .. 1023), green the column modulo 32.
gdi::ColorRef Code(int x, int y) {
    // Each channel is a multiple of 8 below 256, so it keeps its value in a 5-bit channel. Blue
    // holds y / 32, which limits rows to 0 .. 1023. Worked example: Code(7, 250) gives red 26 * 8
    // = 208, green 56 and blue 7 * 8 = 56.
    return gdi::RGB((y % 32) * 8, (x % 32) * 8, (y / 32) * 8);
}
int RowOf(gdi::ColorRef colour) {
    // This inverts Code for the row. For the example colour, 208 / 8 + 32 * (56 / 8) = 26 + 224 =
    // 250.
    return gdi::GetRValue(colour) / 8 + 32 * (gdi::GetBValue(colour) / 8);
}
int ColumnOf(gdi::ColorRef colour) {
    // Only the column modulo 32 comes back, so callers compare x % 32 or fold their expected
    // column the same way.
    return gdi::GetGValue(colour) / 8;
}

// The fixture gives the control a size and the background colour, creates a picture of the given
// size, and writes Code(x, y) into every pixel through the picture's device context. The context
// is released once the writes are done.
struct WeaveView {
    QVWeaveImage view;
    WeaveView(int controlWidth, int controlHeight, int width, int height) {
        view.resize(controlWidth, controlHeight);
        view.SetColor(kBackground);
        EXPECT_TRUE(view.Create(width, height));
        gdi::DeviceContext* dc = view.Picture().GetDC();
        EXPECT_NE(dc, nullptr);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                gdi::SetPixel(*dc, x, y, Code(x, y));
            }
        }
        view.Picture().ReleaseDC(dc);
    }
    gdi::ColorRef At(int x, int y) { return view.Canvas().Pixel(x, y); }
    // PositionChange runs before the repaint, as a position setter would. CanvasOffsetY, TopRow
    // and RepeatPhase are read only after this pair. The cast makes the call use GraphicControl's
    // Repaint.
    void Paint() {
        view.PositionChange();
        static_cast<widgets::GraphicControl&>(view).Repaint();
    }
};

// The picture is 100 rows in a control 300 rows high, so it starts at 300 - 100 = 200. The rows
// above it, and columns 50 and beyond, keep the control colour.
TEST(QVWeaveImage, PlainPictureSitsAtTheBottom) {
    WeaveView fixture(80, 300, 50, 100);
    fixture.Paint();
    EXPECT_EQ(fixture.view.CanvasOffsetY, 200);
    EXPECT_EQ(fixture.view.TopRow, 0);
    EXPECT_EQ(fixture.At(10, 199), kBackground);
    EXPECT_EQ(fixture.At(60, 250), kBackground);
    for (const int row : {200, 201, 250, 299}) {
        EXPECT_EQ(RowOf(fixture.At(7, row)), row - 200);
        EXPECT_EQ(ColumnOf(fixture.At(7, row)), 7);
    }
}

// A bitmap taller than the control: PositionY counts from the bottom row.
TEST(QVWeaveImage, PositionYCountsFromTheBottom) {
    // The 100-row control over a 500-row picture shows rows 400 .. 499 at PositionY 0. PositionY
    // 100 moves the view up to row 300, and 9999 is clamped to row 0. At 1:2 the control covers
    // 200 picture rows, so the top row is 500 - 200 = 300.
    WeaveView fixture(40, 100, 40, 500);
    struct Case {
        int positionY;
        int zoomOut;
        int topRow;
    };
    for (const Case c :
         {Case{0, 1, 400}, Case{100, 1, 300}, Case{400, 1, 0}, Case{9999, 1, 0}, Case{0, 2, 300}}) {
        SCOPED_TRACE("position " + std::to_string(c.positionY) +
                     " at 1:" + std::to_string(c.zoomOut));
        fixture.view.SetZoom(1, c.zoomOut, nullptr);
        fixture.view.SetPositionY(c.positionY);
        fixture.Paint();
        EXPECT_EQ(fixture.view.TopRow, c.topRow);
        EXPECT_EQ(fixture.view.CanvasOffsetY, 0);
        EXPECT_EQ(RowOf(fixture.At(0, 0)), c.topRow);
        // Each canvas row steps zoomOut picture rows down from TopRow.
        EXPECT_EQ(RowOf(fixture.At(0, 99)), c.topRow + 99 * c.zoomOut);
        // This puts the view back at the bottom before the next case changes the zoom.
        fixture.view.SetPositionY(0);
    }
}

// 64 x 64 in 200 x 200 at 1:1: the tiling starts at pattern row 56 so that row 63 lands on the
// bottom row; every canvas pixel shows the pattern pixel the wrap says.
TEST(QVWeaveImage, RepeatIsAnchoredAtTheBottom) {
    struct Case {
        const char* name;
        int controlHeight;
        int zoomIn;
        int offset;
        int phase;
    };
    // For 200 rows, 200 mod 64 = 8, so the tiling starts at 64 - 8 = 56. Row 192 is a whole number
    // of repeats, giving phase 0. At 2:1 an odd 201 rows leaves one unused row on top (offset 1);
    // the other 200 rows show 100 pattern rows, and 100 mod 64 = 36 gives phase 64 - 36 = 28.
    const Case cases[] = {{"200 rows at 1:1", 200, 1, 0, 56},
                          {"a multiple of 64 rows", 192, 1, 0, 0},
                          {"odd height at 2:1", 201, 2, 1, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeaveView fixture(200, c.controlHeight, 64, 64);
        fixture.view.SetZoom(c.zoomIn, 1, nullptr);
        fixture.view.SetRepeat(true);
        fixture.Paint();
        QVWeaveImage& view = fixture.view;
        EXPECT_EQ(view.CanvasOffsetY, c.offset);
        EXPECT_EQ(view.RepeatPhase, c.phase);
        EXPECT_EQ(view.TopRow, 0);
        for (int y = c.offset; y < c.controlHeight; y += 7) {
            for (int x = 0; x < 200; x += 13) {
                // Worked example for the 2:1 case at canvas row 200: (28 + 199 / 2) % 64 = 127 %
                // 64 = 63.
                const int row = (c.phase + (y - c.offset) / c.zoomIn) % 64;
                const gdi::ColorRef shown = fixture.At(x, y);
                ASSERT_EQ(RowOf(shown), row) << x << "," << y;
                // The pattern column wraps at 64 and is then folded to 32, because ColumnOf
                // returns only the column modulo 32.
                ASSERT_EQ(ColumnOf(shown), (x / c.zoomIn) % 64 % 32) << x << "," << y;
            }
        }
        EXPECT_EQ(RowOf(fixture.At(0, c.controlHeight - 1)), 63);
        if (c.offset > 0) {
            EXPECT_EQ(fixture.At(5, 0), kBackground);
        }
    }
}

TEST(QVWeaveImage, CanvasToBitmapWrapsInRepeatMode) {
    WeaveView fixture(200, 200, 64, 64);
    QVWeaveImage& view = fixture.view;
    view.SetRepeat(true);
    fixture.Paint();
    // 130 = 2 * 64 + 2. Canvas column -1 wraps back to the last pattern column.
    EXPECT_EQ(view.CanvasToBitmapX(130), 2);
    EXPECT_EQ(view.CanvasToBitmapX(-1), 63);
    // (cp - offset - phase) + top row, wrapped: never outside the bitmap.
    EXPECT_EQ(view.CanvasToBitmapY(0), 8);
    // The phase is 56, so canvas row 56 is where pattern row 0 starts. Pattern row 63 maps to the
    // bottom canvas row 199.
    EXPECT_EQ(view.CanvasToBitmapY(56), 0);
    EXPECT_EQ(view.BitmapToCanvasY(63), 199);
    EXPECT_EQ(view.BitmapToCanvasX(5), 5);
    view.SetCrossPos({3, 63});
    // The cross is set in bitmap coordinates and read back in canvas coordinates.
    EXPECT_EQ(view.GetCrossPos(), (gdi::Point{3, 199}));
}

// With CoordinationTransfer the mouse events report the bitmap pixel drawn under the mouse.
TEST(QVWeaveImage, MouseReportsThePixelUnderIt) {
    struct Case {
        const char* name;
        bool repeat;
        int zoomIn;
        int zoomOut;
    };
    for (const Case c : {Case{"plain 1:1", false, 1, 1}, Case{"plain 4:1", false, 4, 1},
                         Case{"plain 1:2", false, 1, 2}, Case{"repeat 1:1", true, 1, 1},
                         Case{"repeat 3:1", true, 3, 1}}) {
        SCOPED_TRACE(c.name);
        WeaveView fixture(150, 130, 40, 50);
        QVWeaveImage& view = fixture.view;
        // This makes OnMouseDown receive bitmap coordinates, which the handler below records.
        view.CoordinationTransfer = true;
        view.SetZoom(c.zoomIn, c.zoomOut, nullptr);
        view.SetRepeat(c.repeat);
        fixture.Paint();
        gdi::Point reported{-1, -1};
        view.OnMouseDown = [&](widgets::GraphicControl&, widgets::MouseButton, widgets::ShiftState,
                               int x, int y) {
            reported = {x, y};
        };
        int compared = 0;
        // Sampling starts at the offset strip's end. Pixels in the control colour are skipped,
        // since no bitmap pixel is drawn there.
        for (int y = view.CanvasOffsetY; y < 130; y += 4) {
            for (int x = 0; x < 150; x += 3) {
                const gdi::ColorRef shown = fixture.At(x, y);
                if (shown == kBackground) {
                    continue;
                }
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), QPointF(x, y),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&view, &press);
                ASSERT_EQ(reported.y, RowOf(shown)) << x << "," << y;
                // The picture is 40 columns wide, so the reported column is folded to 32 to match
                // what the colour carries.
                ASSERT_EQ(reported.x % 32, ColumnOf(shown)) << x << "," << y;
                ++compared;
            }
        }
        // This guards against a loop that skipped every sample and so proved nothing.
        EXPECT_GT(compared, 20);
    }
}

// Gap 1 at 8:1: horizontal lines on rows sh - 1, sh - 9, ... counted from the picture's bottom
// (which sits 4 rows below the offset strip), vertical ones on columns 0, 8, ...; marked lines
// every third gap from the bottom-left; no grid below 5 screen pixels.
TEST(QVWeaveImage, GridRowsCountFromTheBottom) {
    constexpr gdi::ColorRef kLine = gdi::RGB(0, 0, 0);
    constexpr gdi::ColorRef kMark = gdi::RGB(255, 255, 255);
    // A 10 x 10 picture at 8:1 fills 80 x 80, so in an 84-row control it starts at row 84 - 80 =
    // 4, and its bottom is canvas row 83.
    WeaveView fixture(80, 84, 10, 10);
    QVWeaveImage& view = fixture.view;
    view.SetZoom(8, 1, nullptr);
    view.SetGrid(true);
    view.SetGridColor(kLine);
    view.SetGridMarkColor(kMark);
    view.SetGridMark(3);
    fixture.Paint();
    ASSERT_EQ(view.CanvasOffsetY, 4);
    const int bottom = 83;
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE("line " + std::to_string(k));
        const gdi::ColorRef expected = k % 3 == 0 ? kMark : kLine;
        EXPECT_EQ(fixture.At(37, bottom - 8 * k), expected);
        EXPECT_EQ(fixture.At(8 * k, 43), expected);
        // Three rows above a line lie inside a cell, so no line colour is drawn there.
        EXPECT_NE(fixture.At(37, bottom - 8 * k - 3), kLine);
    }
    view.SetZoom(1, 1, nullptr);
    view.SetGridGapX(4);
    view.SetGridGapY(10);
    fixture.Paint();
    // With the x gap at 4 screen pixels, the bottom-left canvas pixel shows picture row 9, column
    // 0 rather than a line.
    EXPECT_EQ(RowOf(fixture.At(0, 83)), 9);
    EXPECT_EQ(ColumnOf(fixture.At(0, 83)), 0);
}

// With a parent view, the grid takes the parent's settings and phase: a view 5 pixels lower
// and 100 to the right draws its lines where the parent's lines continue.
TEST(QVWeaveImage, GridLinesUpWithTheParents) {
    constexpr gdi::ColorRef kLine = gdi::RGB(0, 0, 0);
    // Sharing a container gives the two views one coordinate space: the child sits 100 to the
    // right and 5 down from the parent.
    QWidget container;
    QVWeaveImage parent(&container);
    parent.setGeometry(0, 0, 100, 100);
    ASSERT_TRUE(parent.Create(100, 100));
    gdi::DeviceContext* white = parent.Picture().GetDC();
    ASSERT_NE(white, nullptr);
    gdi::FillRect(*white, {0, 0, 100, 100}, gdi::Brush::Solid(gdi::RGB(255, 255, 255)));
    parent.Picture().ReleaseDC(white);
    parent.SetGrid(true);
    parent.SetGridGapX(10);
    parent.SetGridGapY(10);
    parent.SetGridColor(kLine);
    QVWeaveImage child(&container);
    child.setGeometry(100, 5, 100, 100);
    child.SetColor(kBackground);
    // The child's 60 x 50 picture in a 100-row control starts at row 50, which is the asserted
    // CanvasOffsetY. Both pictures are filled white, so only grid lines are black.
    ASSERT_TRUE(child.Create(60, 50));
    gdi::DeviceContext* dc = child.Picture().GetDC();
    ASSERT_NE(dc, nullptr);
    gdi::FillRect(*dc, {0, 0, 60, 50}, gdi::Brush::Solid(gdi::RGB(255, 255, 255)));
    child.Picture().ReleaseDC(dc);
    child.ParentImage = &parent;
    child.PositionChange();
    static_cast<widgets::GraphicControl&>(child).Repaint();
    static_cast<widgets::GraphicControl&>(parent).Repaint();
    ASSERT_EQ(child.CanvasOffsetY, 50);
    // The parent's horizontal lines lie on its rows 99, 89, ...: the child's rows 94, 84, ....
    for (int row = 50; row < 100; ++row) {
        // Child row r lies on parent row r + 5. Worked example: child row 94 lies on parent row
        // 99, which is a line.
        const bool line = (row + 5) % 10 == 9;
        EXPECT_EQ(child.Canvas().Pixel(55, row) == kLine, line) << "row " << row;
        if (row + 5 < 100) {
            EXPECT_EQ(parent.Canvas().Pixel(55, row + 5) == kLine, line) << "parent row " << row;
        }
    }
    // Vertical lines continue the parent's columns 0, 10, ...: the child's 0, 10, ....
    for (int column = 0; column < 60; ++column) {
        // Row 53 is sampled because 53 + 5 = 58 is not a horizontal line row, so only vertical
        // lines can be black there.
        EXPECT_EQ(child.Canvas().Pixel(column, 53) == kLine, column % 10 == 0)
            << "column " << column;
    }
}

TEST(QVWeaveImage, MaskOverlayInvertsMaskedPixels) {
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeat" : "plain");
        // The control is 20 rows high, the same as the picture, so there is no offset strip. At 60
        // columns it holds two copies of the 30-column pattern when repeating.
        WeaveView fixture(60, 20, 30, 20);
        fixture.view.SetRepeat(repeat);
        fixture.Paint();
        const gdi::ColorRef before = fixture.At(12, 7);
        auto mask = std::make_unique<TUnionBitmap>();
        ASSERT_TRUE(mask->Create(30, 20, 24, {}));
        mask->FillRect(gdi::RGB(0, 0, 0), 0, 0, 30, 20);
        // A white block covers pixel 12, 7. Pixel 3, 3 stays under black and shows the plain
        // picture.
        mask->FillRect(gdi::RGB(255, 255, 255), 10, 5, 20, 15);
        fixture.view.SetMask(std::move(mask));
        fixture.view.SetMaskEnabled(true);
        fixture.Paint();
        EXPECT_EQ(RowOf(fixture.At(3, 3)), 3);
        EXPECT_EQ(fixture.At(12, 7), before ^ 0xFFFFFF);
        if (repeat) {
            // Column 42 = 12 + 30 lies in the second tile.
            EXPECT_EQ(fixture.At(42, 7), before ^ 0xFFFFFF); // the next copy of the pattern
        }
    }
}

TEST(QVWeaveImage, RepeatBitBltTilesFromTheStartPoint) {
    gdi::Bitmap source(3, 2, 24);
    gdi::DeviceContext sourceDC(source);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Each source pixel's colour encodes its own x and y, so every target pixel tells
            // which source pixel was copied there.
            gdi::SetPixel(sourceDC, x, y, gdi::RGB(x * 50, y * 50, 7));
        }
    }
    struct Case {
        const char* name;
        int sourceX;
        int sourceY;
    };
    for (const Case c : {Case{"from the origin", 0, 0}, Case{"from (2, 1)", 2, 1},
                         Case{"start beyond the source wraps", 5, 3}}) {
        SCOPED_TRACE(c.name);
        gdi::Bitmap target(9, 7, 24);
        gdi::DeviceContext dc(target);
        gdi::FillRect(dc, {0, 0, 9, 7}, gdi::Brush::Solid(kBackground));
        ASSERT_TRUE(
            QVWeaveImage::RepeatBitBlt(dc, 1, 1, 7, 5, sourceDC, 3, 2, c.sourceX, c.sourceY));
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                const gdi::ColorRef pixel = gdi::GetPixel(dc, x, y);
                if (x < 1 || x > 7 || y < 1 || y > 5) {
                    EXPECT_EQ(pixel, kBackground) << x << "," << y;
                } else {
                    EXPECT_EQ(pixel, gdi::RGB((x - 1 + c.sourceX) % 3 * 50,
                                              (y - 1 + c.sourceY) % 2 * 50, 7))
                        << x << "," << y;
                }
            }
        }
    }
    gdi::Bitmap target(4, 4, 24);
    gdi::DeviceContext dc(target);
    // A zero-width source makes the call fail.
    EXPECT_FALSE(QVWeaveImage::RepeatBitBlt(dc, 0, 0, 4, 4, sourceDC, 0, 2, 0, 0));
    // A zero-width destination also makes the call fail.
    EXPECT_FALSE(QVWeaveImage::RepeatBitBlt(dc, 0, 0, 0, 4, sourceDC, 3, 2, 0, 0));
    // A destination that starts outside the 4 x 4 target makes the call fail.
    EXPECT_FALSE(QVWeaveImage::RepeatBitBlt(dc, 10, 10, 4, 4, sourceDC, 3, 2, 0, 0));
}

// Zoom 0 or negative, a zero-size control, positions far outside and an empty view: no crash,
// the control shows its colour, and the view paints again once sane values return.
TEST(QVWeaveImage, BadStateNeverCrashes) {
    WeaveView fixture(60, 40, 30, 20);
    QVWeaveImage& view = fixture.view;
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeat" : "plain");
        view.SetRepeat(repeat);
        for (const auto& [zoomIn, zoomOut] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 2},
                                              std::pair{1000000, 1}, std::pair{1, 1000000}}) {
            view.ZoomIn = zoomIn;
            view.ZoomOut = zoomOut;
            fixture.Paint();
            // The top-right pixel must show the control colour for every bad zoom. The conversions
            // below are called only to run them; their results are discarded.
            EXPECT_EQ(fixture.At(59, 0), kBackground);
            (void)view.CanvasToBitmapX(5);
            (void)view.CanvasToBitmapY(5);
            (void)view.BitmapToCanvasY(5);
        }
        view.ZoomIn = 1;
        view.ZoomOut = 1;
        view.PositionX = 1 << 30;
        view.PositionY = -(1 << 30);
        fixture.Paint();
        view.PositionX = 0;
        view.PositionY = 0;
        view.resize(0, 0);
        fixture.Paint();
        view.resize(60, 40);
        fixture.Paint();
        // After the bad values, 1:1 at full size shows picture row 19 on the bottom canvas row
        // again.
        EXPECT_EQ(RowOf(fixture.At(0, 39)), 19);
    }
    QVWeaveImage empty;
    static_cast<widgets::GraphicControl&>(empty).Repaint();
    // With no picture, PositionChange reports false.
    EXPECT_FALSE(empty.PositionChange());
}

} // namespace
