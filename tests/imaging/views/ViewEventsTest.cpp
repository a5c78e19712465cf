// What the views publish to the programs and forms that embed them: the parent link by name,
// double clicks, drag and drop, the dashed frame in design mode and the grid on a device
// context of the application's.

#include "imaging/views/QVImage.h"
#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"

#include "tests/TestSupport.h"
#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/views/LayerViewSupport.h"

#include "platform/gdi/Draw.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace views_test;

// A window holding named views, as a form loader builds it.
struct Window {
    template <typename View> View& Add(const char* name) {
        auto* view = new View(&window); // owned by the window
        view->setObjectName(QString::fromLatin1(name));
        return *view;
    }
    QWidget window;
};

TEST(ParentImageProperty, LinksAViewOfTheSameWindowByName) {
    Window w;
    QVWeaveImage& repeat = w.Add<QVWeaveImage>("repeat");
    // Named before the parent exists (a form may list it later): linked when first needed.
    ASSERT_TRUE(repeat.setProperty("ParentImage", QStringLiteral("layers")));
    EXPECT_EQ(repeat.ParentImage, nullptr);
    EXPECT_EQ(repeat.property("ParentImage").toString(), QStringLiteral("layers"));
    QVLayerImage& layers = w.Add<QVLayerImage>("layers");
    ASSERT_TRUE(layers.Create(200, 150, 24, gdi::RGB(255, 255, 255), {}));
    layers.SetZoom(3, 1, nullptr);
    EXPECT_EQ(repeat.GetZoomIn(), 3);
    EXPECT_EQ(repeat.ParentImage, &layers);
    // The child's own settings no longer apply; the parent's do.
    repeat.SetGrid(true);
    EXPECT_FALSE(repeat.Grid);

    // A view of another window with the same name is not linked.
    Window other;
    QVWeaveImage& stranger = other.Add<QVWeaveImage>("stranger");
    stranger.SetParentImageName(QStringLiteral("layers"));
    EXPECT_EQ(stranger.GetZoomIn(), 1);
    EXPECT_EQ(stranger.ParentImage, nullptr);

    // An empty name unlinks.
    repeat.SetParentImageName({});
    EXPECT_EQ(repeat.ParentImage, nullptr);
    EXPECT_EQ(repeat.property("ParentImage").toString(), QString());
}

TEST(ParentImageProperty, RefusesLoopsAndForgetsADestroyedParent) {
    Window w;
    QVWeaveImage& a = w.Add<QVWeaveImage>("a");
    QVWeaveImage& b = w.Add<QVWeaveImage>("b");
    a.SetParentImageName(QStringLiteral("a"));
    EXPECT_EQ(a.ParentImage, nullptr) << "a view is not its own parent";
    a.SetParentImageName(QStringLiteral("b"));
    EXPECT_EQ(a.ParentImage, &b);
    b.SetParentImageName(QStringLiteral("a"));
    EXPECT_EQ(b.ParentImage, nullptr) << "b -> a -> b would never end";
    EXPECT_EQ(b.GetZoomIn(), 1);

    auto parent = std::make_unique<QVWeaveImage>(&w.window);
    parent->setObjectName(QStringLiteral("parent"));
    parent->SetZoom(2, 1, nullptr);
    b.SetParentImageName(QStringLiteral("parent"));
    EXPECT_EQ(b.GetZoomIn(), 2);
    parent.reset();
    EXPECT_EQ(b.ParentImage, nullptr);
    EXPECT_EQ(b.GetZoomIn(), 2) << "keeps the zoom it had";
    EXPECT_EQ(a.GetZoomIn(), 2) << "through b";
}

TEST(ViewEvents, DoubleClickAndMouseEnterLeave) {
    QVLayerImage view;
    std::vector<std::string> seen;
    view.OnDblClick = [&](QVImage* sender) {
        EXPECT_EQ(sender, &view);
        seen.emplace_back("dblclick");
    };
    view.OnMouseEnter = [&](QVImage* sender) {
        EXPECT_EQ(sender, &view);
        seen.emplace_back("enter");
    };
    view.OnMouseLeave = [&](QVImage* sender) {
        EXPECT_EQ(sender, &view);
        seen.emplace_back("leave");
    };
    QEnterEvent enter(QPointF(3, 4), QPointF(3, 4), QPointF(3, 4));
    QApplication::sendEvent(&view, &enter);
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 6), QPointF(5, 6), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &click);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "dblclick", "leave"}));
}

TEST(ViewEvents, DragOverDecidesAndDragDropReceives) {
    QVWeaveImage view;
    view.resize(100, 100);
    QMimeData data;
    data.setText(QStringLiteral("pattern"));
    const auto enter = [&] {
        QDragEnterEvent event(QPoint(12, 34), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    // No handler: the drop is refused.
    EXPECT_FALSE(enter());

    struct Over {
        int x, y;
        QVImage::DragState state;
    };
    std::vector<Over> overs;
    bool willAccept = false;
    view.OnDragOver = [&](QVImage* sender, QObject*, int x, int y, QVImage::DragState state,
                          bool& accept) {
        EXPECT_EQ(sender, &view);
        overs.push_back({x, y, state});
        accept = willAccept;
    };
    EXPECT_FALSE(enter());
    willAccept = true;
    EXPECT_TRUE(enter());
    QDragMoveEvent move(QPoint(40, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    EXPECT_TRUE(move.isAccepted());
    ASSERT_EQ(overs.size(), 3U);
    EXPECT_EQ(overs[2].x, 40);
    EXPECT_EQ(overs[2].y, 50);
    EXPECT_EQ(overs[2].state, QVImage::DragState::Move);
    EXPECT_EQ(overs[0].state, QVImage::DragState::Enter);

    std::vector<std::array<int, 2>> drops;
    view.OnDragDrop = [&](QVImage* sender, QObject* source, int x, int y) {
        EXPECT_EQ(sender, &view);
        EXPECT_EQ(source, nullptr) << "from outside the program";
        drops.push_back({x, y});
    };
    QDropEvent drop(QPointF(41, 52), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_EQ(drops, (std::vector<std::array<int, 2>>{{41, 52}}));

    std::vector<QObject*> ends;
    view.OnEndDrag = [&](QVImage*, QObject* target, int x, int y) {
        ends.push_back(target);
        EXPECT_EQ(x, 7);
        EXPECT_EQ(y, 8);
    };
    view.EndDrag(&view, 7, 8);
    EXPECT_EQ(ends, (std::vector<QObject*>{&view}));
}

// In design mode a view shows a dashed frame over its colour, whatever it holds; otherwise its
// picture.
TEST(DesignMode, DrawsADashedFrame) {
    constexpr gdi::ColorRef kFace = gdi::RGB(200, 210, 220);
    QVLayerImage layers;
    ASSERT_TRUE(layers.Create(300, 300, 24, gdi::RGB(255, 255, 255), {}));
    layers.CurrentBitmap->FillRect(gdi::RGB(0, 128, 0), 0, 0, 300, 300);
    QVWeaveImage weave;
    ASSERT_TRUE(weave.Create(300, 300));
    QVImage base;
    for (widgets::GraphicControl* control :
         std::vector<widgets::GraphicControl*>{&layers, &weave, &base}) {
        SCOPED_TRACE(control->metaObject()->className());
        auto& view = static_cast<QVImage&>(*control);
        view.resize(60, 40);
        view.SetColor(kFace);
        view.SetDesigning(true);
        control->Repaint();
        gdi::Canvas& canvas = view.Canvas();
        EXPECT_EQ(canvas.Pixel(30, 20), kFace);
        // The frame: black dashes with gaps along every edge.
        for (const auto& [x0, y0, dx, dy] : {std::array{0, 0, 1, 0}, std::array{0, 39, 1, 0},
                                             std::array{0, 0, 0, 1}, std::array{59, 0, 0, 1}}) {
            int black = 0;
            int face = 0;
            for (int k = 0; k < 40; ++k) {
                const gdi::ColorRef pixel = canvas.Pixel(x0 + k * dx, y0 + k * dy);
                black += pixel == gdi::RGB(0, 0, 0) ? 1 : 0;
                face += pixel == kFace ? 1 : 0;
            }
            EXPECT_GT(black, 10);
            EXPECT_GT(face, 3);
            EXPECT_EQ(black + face, 40);
        }
        view.SetDesigning(false);
        control->Repaint();
        if (control == &layers) {
            EXPECT_EQ(canvas.Pixel(0, 0), gdi::RGB(0, 128, 0));
        }
    }
}

// The grid an application draws with Paint_GridLine on its own picture is the one a paint
// draws over the layers.
TEST(PaintGridLine, DrawsTheViewsGridOnAnyDeviceContext) {
    struct Case {
        const char* name;
        int zoomIn, zoomOut;
        double gapX, gapY;
        int mark;
    };
    const Case cases[] = {{"1:1 gaps 6 and 8", 1, 1, 6, 8, 0},
                          {"3:1 marked every 4th", 3, 1, 2, 3, 4},
                          {"1:2 fractional gaps", 1, 2, 12.5, 16.25, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerImage view;
        view.resize(90, 70);
        ASSERT_TRUE(view.Create(400, 300, 24, gdi::RGB(250, 240, 230), {}));
        view.CurrentBitmap->FillRect(gdi::RGB(30, 60, 90), 50, 40, 200, 100);
        view.SetZoom(c.zoomIn, c.zoomOut, nullptr);
        view.SetPosition(31, 17);
        view.GridGapX = c.gapX;
        view.GridGapY = c.gapY;
        view.GridMark = c.mark;
        view.GridColor = gdi::RGB(0, 0, 255);
        view.GridMarkColor = gdi::RGB(255, 0, 0);
        view.RepaintAll = true;
        PaintNow(view);
        const auto plain = Grab(view);
        view.Grid = true;
        view.RepaintAll = true;
        PaintNow(view);
        const auto withGrid = Grab(view);
        ASSERT_NE(plain, withGrid);
        view.Grid = false;
        view.RepaintAll = true;
        PaintNow(view);
        ASSERT_EQ(Grab(view), plain);
        ASSERT_TRUE(view.Paint_GridLine(view.Canvas().Handle(), view.Screen.X, view.Screen.Y,
                                        view.Screen.ScreenWidth, view.Screen.ScreenHeight));
        EXPECT_EQ(Grab(view), withGrid);
    }
}

} // namespace

namespace {

// A bottom-up 8-bit BMP of width x height whose pixel (x, y) holds index x + y, with a palette
// that maps index i to (i, 255 - i, 7).
std::vector<std::uint8_t> EightBitBmp(int width, int height) {
    const int stride = (width + 3) / 4 * 4;
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    const std::uint32_t size = offset + static_cast<std::uint32_t>(stride * height);
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value, int count) {
        for (int k = 0; k < count; ++k) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        }
    };
    put('B', 1);
    put('M', 1);
    put(size, 4);   // file size
    put(0, 4);      // reserved
    put(offset, 4); // pixel offset
    put(40, 4);     // information header size
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);    // planes
    put(8, 2);    // bits per pixel
    put(0, 4);    // no compression
    put(0, 4);    // image size (may be 0 without compression)
    put(2835, 4); // 72 dpi
    put(2835, 4);
    put(256, 4); // colours used
    put(0, 4);   // important colours
    for (int i = 0; i < 256; ++i) {
        bytes.insert(bytes.end(), {7, static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i), 0}); // blue, green, red
    }
    for (int row = height - 1; row >= 0; --row) {
        for (int x = 0; x < stride; ++x) {
            bytes.push_back(x < width ? static_cast<std::uint8_t>(x + row) : 0);
        }
    }
    return bytes;
}

TEST(ViewLoadFromFile, LoadsAndRaisesThePositionEvent) {
    const plix::test::TempDir folder;
    const std::string file = (folder / "eight.bmp").string();
    {
        const auto bytes = EightBitBmp(37, 11);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    QVLayerImage view;
    view.resize(30, 20);
    ASSERT_TRUE(view.Create(5, 5, 24, gdi::RGB(255, 255, 255), {}));
    int events = 0;
    view.OnPositionChange = [&](QVImage* sender) {
        EXPECT_EQ(sender, &view);
        ++events;
    };
    EXPECT_TRUE(view.LoadFromFile(file));
    EXPECT_EQ(events, 1);
    EXPECT_EQ(view.CurrentBitmap->Width, 37);
    EXPECT_EQ(view.CurrentBitmap->Height, 11);
    EXPECT_EQ(view.CurrentBitmap->BitsPerPixel, 8);
    std::array<gdi::RGBQuad, 256> entries{};
    view.CurrentBitmap->GetPalette(0, 256, entries);
    EXPECT_EQ(entries[9].red, 9);
    EXPECT_EQ(entries[9].green, 246);

    // A file that is not there: reported, and the view still told to look again.
    EXPECT_FALSE(view.LoadFromFile((folder / "missing.bmp").string()));
    EXPECT_EQ(events, 2);
    // A view without a bitmap loads nothing.
    QVImage bare;
    EXPECT_FALSE(bare.LoadFromFile(file));
}

} // namespace
