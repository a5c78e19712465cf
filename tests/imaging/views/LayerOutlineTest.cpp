// The crawling selection outline of the layered view (on the canvas, into a bitmap, into a
// union bitmap's pixels) and of the pattern repeat view, and the layered view's mouse and
// coordinate conversions.

#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Pixels.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

constexpr gdi::ColorRef kBackground = gdi::RGB(255, 0, 255);
constexpr gdi::ColorRef kPicture = gdi::RGB(10, 200, 30);

// The colour frame pattern phase has at canvas (or bitmap) point (x, y).
gdi::ColorRef PatternAt(int phase, int x, int y) {
    const gdi::Bitmap* pattern = QVImage::FrameRegion(phase);
    EXPECT_NE(pattern, nullptr);
    if (pattern == nullptr) {
        return kBackground;
    }
    return gdi::ReadPixel<4>(pattern->Row(y & 7), x & 7) == 0 ? gdi::RGB(0, 0, 0)
                                                              : gdi::RGB(255, 255, 255);
}

// The one-pixel ring along the inside of rect.
bool OnFrame(const gdi::Rect& rect, int x, int y) {
    const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
    const bool inner = x > rect.left && x < rect.right - 1 && y > rect.top && y < rect.bottom - 1;
    return inside && !inner;
}

// Pixels of width x height (read by at) that are wrong: on the frame of rect not the pattern
// of phase, elsewhere not as before. The first described in *first.
template <typename At>
int CompareFrame(At at, const std::vector<gdi::ColorRef>& before, int width, int height,
                 const gdi::Rect& rect, int phase, std::string* first) {
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const gdi::ColorRef want = OnFrame(rect, x, y)
                                           ? PatternAt(phase, x, y)
                                           : before[static_cast<std::size_t>(y) * width + x];
            const gdi::ColorRef got = at(x, y);
            if (got != want && wrong++ == 0) {
                *first = "at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return wrong;
}

template <typename At> std::vector<gdi::ColorRef> GrabWith(At at, int width, int height) {
    std::vector<gdi::ColorRef> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(at(x, y));
        }
    }
    return pixels;
}

struct LayerView {
    QVLayerImage view;
    explicit LayerView(int depth, int width = 300, int height = 200) {
        view.resize(120, 100);
        view.SetColor(kBackground);
        QVLayerStack::PaletteArray palette{};
        palette.fill(gdi::RGBQuad{30, 200, 10, 0});
        EXPECT_TRUE(view.Create(width, height, depth, depth == 8 ? 7 : kPicture, palette));
    }
    gdi::ColorRef At(int x, int y) { return view.Canvas().Pixel(x, y); }
    std::vector<gdi::ColorRef> Grab() {
        return GrabWith([this](int x, int y) { return At(x, y); }, 120, 100);
    }
    void Paint() { static_cast<widgets::GraphicControl&>(view).Repaint(); }
};

// The region set through the current image's Mask is framed where the picture shows it, under
// zoom and position, with the pattern of the phase each call advances to; the imaging layer's
// frame is the same picture.
TEST(LayerOutline, FramesTheSelectionWhereThePictureShowsIt) {
    struct Case {
        const char* name;
        int depth;
        int zoomIn;
        int zoomOut;
        int positionX;
        int positionY;
        gdi::Rect canvas; // where the region {20, 10, 60, 50} lies on the canvas
    };
    const Case cases[] = {{"1:1", 24, 1, 1, 0, 0, {20, 10, 60, 50}},
                          {"1:1 8-bit", 8, 1, 1, 0, 0, {20, 10, 60, 50}},
                          {"4:1 at 10,5", 24, 4, 1, 10, 5, {40, 20, 200, 180}},
                          {"1:2", 24, 1, 2, 0, 0, {10, 5, 30, 25}},
                          {"1:2 at 4,6", 8, 1, 2, 4, 6, {8, 2, 28, 22}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerView fixture(c.depth);
        QVLayerImage& view = fixture.view;
        view.ZoomIn = c.zoomIn;
        view.ZoomOut = c.zoomOut;
        view.PositionX = c.positionX;
        view.PositionY = c.positionY;
        view.CurrentBitmap->EnsureMask().SetRegion(gdi::Region(gdi::Rect{20, 10, 60, 50}), 1);
        fixture.Paint();
        const auto before = fixture.Grab();
        view.FrameRgnPhase = 6;
        for (const int phase : {7, 0, 1}) {
            ASSERT_TRUE(view.OutlineBitmapRgn(false));
            EXPECT_EQ(view.FrameRgnPhase, phase);
            std::string first;
            EXPECT_EQ(CompareFrame([&](int x, int y) { return fixture.At(x, y); }, before, 120, 100,
                                   c.canvas, phase, &first),
                      0)
                << "phase " << phase << " " << first;
        }
        const auto drawnHere = fixture.Grab();
        fixture.Paint();
        view.FrameRgnPhase = 0;
        ASSERT_TRUE(view.OutlineBitmapRgn(true));
        EXPECT_EQ(fixture.Grab(), drawnHere);
    }
}

// No region, or a busy image (rows being written, or its mask's context out): nothing drawn,
// the phase stays.
TEST(LayerOutline, NothingWithoutRegionOrWhileBusy) {
    LayerView fixture(24);
    QVLayerImage& view = fixture.view;
    fixture.Paint();
    const auto before = fixture.Grab();
    view.FrameRgnPhase = 3;
    EXPECT_FALSE(view.OutlineBitmapRgn(false));
    EXPECT_FALSE(view.OutlineBitmapRgn(true));
    TUnionBitmap& image = *view.CurrentBitmap;
    image.EnsureMask().SetRegion(gdi::Region(gdi::Rect{5, 5, 30, 30}), 1);
    ASSERT_TRUE(image.BeginLineAccess());
    EXPECT_FALSE(view.OutlineBitmapRgn(false));
    image.EndLineAccess();
    gdi::DeviceContext* held = image.Mask->GetDC();
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(view.OutlineBitmapRgn(true));
    image.Mask->ReleaseDC(held);
    EXPECT_EQ(view.FrameRgnPhase, 3);
    EXPECT_EQ(fixture.Grab(), before);
    EXPECT_TRUE(view.OutlineBitmapRgn(false));
    EXPECT_NE(fixture.Grab(), before);
    // A removed region is gone again.
    image.Mask->GetRegion(true);
    EXPECT_FALSE(view.OutlineBitmapRgn(false));
    EXPECT_FALSE(view.WAOutlineBitmapRgn(static_cast<TQuordaBitmap*>(nullptr), false));
    EXPECT_FALSE(view.WAOutlineBitmapRgn(static_cast<TUnionBitmap*>(nullptr), false));
}

// Into a bitmap's own pixels: a paged bitmap unscaled, and a union bitmap across its tiles
// with the pattern lined up on the picture's origin.
TEST(LayerOutline, FramesIntoTheBitmapItself) {
    LayerView fixture(24, 600, 520);
    QVLayerImage& view = fixture.view;

    TQuordaBitmap paged;
    ASSERT_TRUE(paged.Create(40, 30, 24, {}));
    paged.FillRect(kPicture, 0, 0, 40, 30);
    const auto pagedAt = [&](int x, int y) {
        const std::uint32_t v = gdi::ReadPixel<24>(paged.Handle.pixels.Row(y), x);
        return gdi::RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    };
    const auto pagedBefore = GrabWith(pagedAt, 40, 30);
    EXPECT_FALSE(view.WAOutlineBitmapRgn(&paged, false));
    paged.SetRegion(gdi::Region(gdi::Rect{5, 3, 25, 20}), 1);
    view.FrameRgnPhase = 2;
    ASSERT_TRUE(view.WAOutlineBitmapRgn(&paged, true));
    std::string first;
    EXPECT_EQ(CompareFrame(pagedAt, pagedBefore, 40, 30, {5, 3, 25, 20}, 3, &first), 0) << first;

    TUnionBitmap& image = *view.CurrentBitmap;
    const gdi::Rect region{470, 465, 493, 500}; // across four tiles
    image.EnsureMask().SetRegion(gdi::Region(region), 1);
    const auto unionAt = [&image](int x, int y) {
        image.BeginLineAccess();
        const std::uint32_t v = gdi::ReadPixel<24>(image.GetLine(y), x);
        image.EndLineAccess();
        return gdi::RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    };
    const auto window = [&](int x, int y) { return unionAt(x + 460, y + 460); };
    const auto unionBefore = GrabWith(window, 40, 45);
    ASSERT_TRUE(view.WAOutlineBitmapRgn(&image, false));
    EXPECT_EQ(view.FrameRgnPhase, 4);
    // Compared in a window at (460, 460): a multiple of 8, so the pattern phase is kept.
    EXPECT_EQ(CompareFrame(window, unionBefore, 40, 45, region.Offset(-460, -460), 4, &first), 0)
        << first;
}

// The repeat view frames its bitmap's region where its picture shows the region: below the
// offset strip in plain mode, from the row the pattern's tiling starts at in repeat mode.
TEST(WeaveOutline, FramesTheRegionOverThePicture) {
    struct Case {
        const char* name;
        bool repeat;
        int zoomIn;
        gdi::Rect canvas; // where the region {4, 20, 20, 40} is framed
    };
    // 40 x 50 bitmap in a 150 x 130 control. Plain 4:1: offset 2, top row 18. Repeat 1:1:
    // offset 0, fill 80. Repeat 3:1: 43 rows fit, offset 1, top row 7, fill 0.
    const Case cases[] = {{"plain 4:1", false, 4, {16, 10, 80, 90}},
                          {"repeat 1:1", true, 1, {4, 101, 20, 121}},
                          {"repeat 3:1", true, 3, {12, 40, 60, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVWeaveImage view;
        view.resize(150, 130);
        view.SetColor(kBackground);
        ASSERT_TRUE(view.Create(40, 50));
        view.Picture().FillRect(kPicture, 0, 0, 40, 50);
        view.SetZoom(c.zoomIn, 1, nullptr);
        view.SetRepeat(c.repeat);
        view.SetPosition(0, 0);
        view.PositionChange();
        static_cast<widgets::GraphicControl&>(view).Repaint();
        const auto at = [&view](int x, int y) { return view.Canvas().Pixel(x, y); };
        const auto before = GrabWith(at, 150, 130);
        view.FrameRgnPhase = 7;
        EXPECT_FALSE(view.OutlineBitmapRgn());
        view.Picture().SetRegion(gdi::Region(gdi::Rect{4, 20, 20, 40}), 1);
        ASSERT_TRUE(view.OutlineBitmapRgn());
        EXPECT_EQ(view.FrameRgnPhase, 0);
        std::string first;
        EXPECT_EQ(CompareFrame(at, before, 150, 130, c.canvas, 0, &first), 0) << first;
    }
}

// With CoordinationTransfer the mouse events report bitmap coordinates; a move to the
// position passed on last is not passed on again.
TEST(LayerMouse, EventsInBitmapCoordinates) {
    struct Case {
        const char* name;
        bool transfer;
        int zoomIn;
        int zoomOut;
        int positionX;
        int positionY;
        gdi::Point canvas;
        gdi::Point bitmap;
    };
    const Case cases[] = {{"1:1", true, 1, 1, 0, 0, {10, 20}, {10, 20}},
                          {"4:1 at 10,5", true, 4, 1, 10, 5, {9, 13}, {12, 8}},
                          {"1:2 at 4,6", true, 1, 2, 4, 6, {7, 9}, {18, 24}},
                          {"not transferred", false, 4, 1, 10, 5, {9, 13}, {9, 13}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerView fixture(24);
        QVLayerImage& view = fixture.view;
        view.CoordinationTransfer = c.transfer;
        view.ZoomIn = c.zoomIn;
        view.ZoomOut = c.zoomOut;
        view.PositionX = c.positionX;
        view.PositionY = c.positionY;
        std::vector<gdi::Point> downs;
        std::vector<gdi::Point> moves;
        std::vector<gdi::Point> ups;
        view.OnMouseDown = [&](widgets::GraphicControl&, widgets::MouseButton, widgets::ShiftState,
                               int x, int y) {
            downs.push_back({x, y});
        };
        view.OnMouseMove = [&](widgets::GraphicControl&, widgets::ShiftState, int x, int y) {
            moves.push_back({x, y});
        };
        view.OnMouseUp = [&](widgets::GraphicControl&, widgets::MouseButton, widgets::ShiftState,
                             int x, int y) {
            ups.push_back({x, y});
        };
        const QPointF at(c.canvas.x, c.canvas.y);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
        QCoreApplication::sendEvent(&view, &move);
        QCoreApplication::sendEvent(&view, &move);
        QCoreApplication::sendEvent(&view, &release);
        EXPECT_EQ(downs, std::vector<gdi::Point>{c.bitmap});
        EXPECT_EQ(ups, std::vector<gdi::Point>{c.bitmap});
        EXPECT_EQ(moves.size(), c.transfer ? 1u : 2u);
        EXPECT_EQ(moves.front(), c.bitmap);
        // Canvas and bitmap coordinates agree with the mouse's conversion.
        if (c.transfer) {
            EXPECT_EQ(view.CanvasToBitmapX(c.canvas.x), c.bitmap.x);
            EXPECT_EQ(view.CanvasToBitmapY(c.canvas.y), c.bitmap.y);
        }
    }
}

TEST(LayerMouse, BitmapRectanglesAndCrossOnTheCanvas) {
    LayerView fixture(24);
    QVLayerImage& view = fixture.view;
    view.ZoomIn = 4;
    view.PositionX = 10;
    view.PositionY = 5;
    EXPECT_EQ(view.BitmapToCanvasRect({12, 8, 20, 16}), (gdi::Rect{8, 12, 40, 44}));
    view.SetCrossPos({11, 6});
    EXPECT_EQ(view.GetCrossPos(), (gdi::Point{4, 4}));
    view.ZoomIn = 1;
    view.ZoomOut = 2;
    EXPECT_EQ(view.BitmapToCanvasRect({12, 9, 20, 16}), (gdi::Rect{1, 2, 5, 5}));
}

} // namespace
