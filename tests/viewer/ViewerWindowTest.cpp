// The viewer window's logic without a display: the layers panel and the stack in step after
// every button, fills with a tolerance against an area computed here, several fills undone in
// turn across tiles, the question on closing a changed document, cancelled and failed opens.

#include "tests/viewer/ViewerFixture.h"

#include "viewer/Document.h"
#include "viewer/LayersPanel.h"
#include "viewer/OpenProgress.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/ruler/QVRuler2D.h"

#include "core/FileStream.h"
#include "core/MemoryStream.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace {

using viewer_test::Composed;
using viewer_test::FirstDifference;

struct Window {
    plix::test::TempDir dir;
    viewer::ViewerWindow window;
    int asked = 0;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;

    Window() {
        window.setProgressShown(false);
        window.setPrompt([this](const QString&) {
            ++asked;
            return answer;
        });
        window.resize(900, 700);
        plix::test::TakeMessages();
    }
    bool Open(const std::string& name, const QImage& image) {
        return window.openFile(viewer_test::Save(dir, name, image));
    }
};

// Rows of the list against the stack: names, check boxes, the selection on the current layer.
std::string PanelMismatch(viewer::ViewerWindow& window) {
    QVLayerImage& view = *window.view();
    QListWidget& list = *window.layersPanel()->list();
    if (list.count() != view.LayerCount()) {
        return "rows " + std::to_string(list.count()) + ", layers " +
               std::to_string(view.LayerCount());
    }
    for (int row = 0; row < list.count(); ++row) {
        QVLayer& layer = view.Layer(view.LayerCount() - 1 - row);
        if (list.item(row)->text().toStdString() != layer.Name) {
            return "row " + std::to_string(row) + " shows " + list.item(row)->text().toStdString() +
                   ", layer is " + layer.Name;
        }
        if ((list.item(row)->checkState() == Qt::Checked) != (layer.Visible != 0)) {
            return "row " + std::to_string(row) + " visibility";
        }
    }
    if (list.currentRow() != view.LayerCount() - 1 - view.Index) {
        return "current row " + std::to_string(list.currentRow()) + ", index " +
               std::to_string(view.Index);
    }
    return {};
}

QImage Plain(int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

TEST(ViewerLayers, PanelAndStackStayInStep) {
    Window w;
    ASSERT_TRUE(w.Open("plain.png", Plain(64, 48, QColor(10, 20, 30))));
    viewer::LayersPanel& panel = *w.window.layersPanel();
    const auto click = [&panel](const char* name) {
        auto* button = panel.findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int layers;
        int index;
    };
    const std::vector<Step> steps = {
        {"add", [&] { click("addLayerButton"); }, 2, 1},
        {"copy", [&] { click("copyLayerButton"); }, 3, 2},
        {"down", [&] { click("layerDownButton"); }, 3, 1},
        {"select bottom", [&] { panel.list()->setCurrentRow(2); }, 3, 0},
        {"insert", [&] { click("insertLayerButton"); }, 4, 0},
        {"up", [&] { click("layerUpButton"); }, 4, 1},
        {"hide top", [&] { panel.list()->item(0)->setCheckState(Qt::Unchecked); }, 4, 1},
        {"delete", [&] { click("deleteLayerButton"); }, 3, 0},
        {"merge visible", [&] { click("mergeVisibleButton"); }, 2, 0},
        {"flatten", [&] { click("flattenButton"); }, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QImage before = Composed(w.window);
        step.act();
        EXPECT_EQ(w.window.view()->LayerCount(), step.layers);
        EXPECT_EQ(w.window.view()->Index, step.index);
        EXPECT_EQ(PanelMismatch(w.window), "");
        // New layers are transparent and merging keeps the look: the picture never changes
        // except where a hidden layer goes.
        if (std::string(step.name) != "flatten") {
            EXPECT_EQ(FirstDifference(Composed(w.window), before), "");
        }
    }
    EXPECT_TRUE(w.window.isModified());
    // The only layer cannot be deleted: the button is off and the call says so.
    EXPECT_FALSE(panel.findChild<QToolButton*>(QStringLiteral("deleteLayerButton"))->isEnabled());
    EXPECT_FALSE(panel.deleteLayer());
    EXPECT_EQ(plix::test::TakeMessages().size(), 1U);
    EXPECT_EQ(PanelMismatch(w.window), "");
}

// A panel made apart from the window follows the document through documentChanged alone:
// an open, the layer operations of the window's own panel, a fill and its undo.
TEST(ViewerPanels, PanelFollowsTheDocumentSignal) {
    using viewer::DocumentChange;
    Window w;
    std::vector<DocumentChange> seen;
    viewer::LayersPanel extra;
    QObject::connect(&w.window, &viewer::ViewerWindow::documentChanged, &extra,
                     &viewer::LayersPanel::documentChanged);
    QObject::connect(&w.window, &viewer::ViewerWindow::documentChanged, &extra,
                     [&seen](QVLayerImage*, DocumentChange change) { seen.push_back(change); });
    ASSERT_TRUE(w.Open("plain.png", Plain(30, 20, QColor(0, 90, 0))));
    EXPECT_EQ(extra.list()->count(), 1);
    EXPECT_EQ(extra.list()->item(0)->text(), QStringLiteral("plain"));
    ASSERT_TRUE(w.window.layersPanel()->addLayer());
    EXPECT_EQ(extra.list()->count(), 2);
    EXPECT_EQ(extra.list()->currentRow(), 0);
    w.window.setColour(gdi::RGB(255, 0, 0));
    ASSERT_TRUE(w.window.fillAt({1, 1}));
    ASSERT_TRUE(w.window.layersPanel()->selectLayer(0));
    EXPECT_EQ(extra.list()->currentRow(), 1);
    ASSERT_TRUE(w.window.undo());
    EXPECT_EQ(extra.list()->currentRow(), 0); // the filled layer is current again
    const std::vector<DocumentChange> expected{DocumentChange::Closed, DocumentChange::Opened,
                                               DocumentChange::Layers, DocumentChange::Pixels,
                                               DocumentChange::Layers, DocumentChange::Undone};
    EXPECT_EQ(seen, expected);
    // A new document replaces the old one in the panel.
    ASSERT_TRUE(w.window.saveLayerFile(QString::fromStdString((w.dir / "two.qvl").string())));
    ASSERT_TRUE(w.Open("other.png", Plain(8, 8, QColor(1, 2, 3))));
    EXPECT_EQ(extra.list()->count(), 1);
    EXPECT_EQ(extra.list()->item(0)->text(), QStringLiteral("other"));
}

// Columns of a red ramp (red = 4x), with a black wall at column 30 from row 0 to row 19 and a
// gap below it: the fill reaches across the wall only through the gap.
QImage Ramp() {
    QImage image(64, 24, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor(4 * x, 0, 0));
        }
    }
    for (int y = 0; y < 20; ++y) {
        image.setPixelColor(30, y, QColor(0, 0, 255));
    }
    return image;
}

TEST(ViewerFill, ToleranceChoosesTheConnectedSimilarPixels) {
    struct Case {
        int seedX;
        int tolerance;
        int first; // columns expected filled on every row
        int last;
    };
    for (const Case c :
         {Case{10, 0, 10, 10}, Case{10, 12, 7, 13}, Case{10, 255, 0, 63}, Case{28, 16, 24, 32}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seedX) + " tolerance " +
                     std::to_string(c.tolerance));
        Window w;
        ASSERT_TRUE(w.Open("ramp.png", Ramp()));
        w.window.setTolerance(c.tolerance);
        w.window.setColour(gdi::RGB(0, 255, 0));
        ASSERT_TRUE(w.window.fillAt({c.seedX, 5}));
        QImage want = Ramp();
        for (int y = 0; y < want.height(); ++y) {
            for (int x = c.first; x <= c.last; ++x) {
                // The wall is blue: far from any red, it is never filled (tolerance 255 aside).
                const bool wall = x == 30 && y < 20;
                if (!wall || c.tolerance == 255) {
                    want.setPixelColor(x, y, QColor(0, 255, 0));
                }
            }
        }
        EXPECT_EQ(FirstDifference(Composed(w.window), want), "");
    }
}

TEST(ViewerFill, FillsUndoInTurnAcrossTiles) {
    Window w;
    // Four tiles: 480 pixels to a tile side.
    QImage picture = Plain(600, 500, QColor(255, 255, 255));
    {
        QPainter painter(&picture);
        painter.fillRect(QRect(0, 240, 600, 20), QColor(0, 0, 0)); // cuts it into two halves
    }
    ASSERT_TRUE(w.Open("halves.png", picture));
    std::vector<QImage> states{Composed(w.window)};
    const std::vector<std::pair<QPoint, gdi::ColorRef>> fills = {
        {{590, 490}, gdi::RGB(255, 0, 0)},  // the lower half, crossing the tile edges
        {{5, 5}, gdi::RGB(0, 0, 255)},      // the upper half
        {{300, 250}, gdi::RGB(0, 200, 0)},  // the black bar
        {{100, 400}, gdi::RGB(90, 90, 90)}, // the lower half again
    };
    for (const auto& [point, colour] : fills) {
        w.window.setColour(colour);
        ASSERT_TRUE(w.window.fillAt(point));
        states.push_back(Composed(w.window));
        EXPECT_NE(FirstDifference(states.back(), states[states.size() - 2]), "");
    }
    for (auto i = states.size() - 1; i > 0; --i) {
        SCOPED_TRACE("undo to state " + std::to_string(i - 1));
        ASSERT_TRUE(w.window.undo());
        EXPECT_EQ(FirstDifference(Composed(w.window), states[i - 1]), "");
    }
    EXPECT_FALSE(w.window.undo());
    // Filling with the colour already there changes nothing and is no step.
    w.window.setColour(gdi::RGB(255, 255, 255));
    EXPECT_FALSE(w.window.fillAt({5, 5}));
    EXPECT_FALSE(w.window.fillTool().CanUndo());
    EXPECT_TRUE(plix::test::TakeMessages().empty());
}

// A fill of an upper layer undone after another layer was chosen: the filled layer is current
// again and the picture as before the fill.
TEST(ViewerFill, UndoReturnsToTheFilledLayer) {
    Window w;
    ASSERT_TRUE(w.Open("plain.png", Plain(50, 40, QColor(0, 90, 0))));
    const QImage before = Composed(w.window);
    ASSERT_TRUE(w.window.layersPanel()->addLayer());
    w.window.setColour(gdi::RGB(255, 0, 0));
    ASSERT_TRUE(w.window.fillAt({1, 1}));
    EXPECT_EQ(FirstDifference(Composed(w.window), Plain(50, 40, QColor(255, 0, 0))), "");
    ASSERT_TRUE(w.window.layersPanel()->selectLayer(0));
    ASSERT_TRUE(w.window.undo());
    EXPECT_EQ(w.window.view()->Index, 1);
    EXPECT_EQ(PanelMismatch(w.window), "");
    EXPECT_EQ(FirstDifference(Composed(w.window), before), "");
    // Rearranging the layers ends the undo history.
    ASSERT_TRUE(w.window.fillAt({1, 1}));
    ASSERT_TRUE(w.window.layersPanel()->moveDown());
    EXPECT_FALSE(w.window.undo());
}

// An 8-bit layer file: the fill compares palette colours and writes the nearest entry.
TEST(ViewerFill, IndexedLayerTakesTheNearestEntry) {
    Window w;
    std::array<gdi::RGBQuad, 256> greys{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        greys[static_cast<std::size_t>(i)] = {v, v, v, 0};
    }
    const std::string path = (w.dir / "grey.qvl").string();
    {
        QVLayerStack stack;
        ASSERT_TRUE(stack.Create(40, 20, 8, 7, greys));
        stack.CurrentBitmap->FillRect(9, 20, 0, 40, 20); // grey 9 on the right half
        core::FileStream file(path, core::FileMode::Create);
        ASSERT_TRUE(qvl::Write(file, stack, false));
    }
    ASSERT_TRUE(w.window.openFile(QString::fromStdString(path)));
    ASSERT_EQ(w.window.view()->CurrentDepth(), 8);
    w.window.setColour(gdi::RGB(100, 104, 99)); // nearest grey: 101
    w.window.setTolerance(1);                   // 7 and 9 differ by 2: the right half stays
    ASSERT_TRUE(w.window.fillAt({3, 3}));
    QImage want(40, 20, QImage::Format_RGB888);
    want.fill(QColor(101, 101, 101));
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            want.setPixelColor(x, y, QColor(9, 9, 9));
        }
    }
    EXPECT_EQ(FirstDifference(Composed(w.window), want), "");
}

// The filled area is the selection the view frames: the frame crawls (its phase moves on every
// call) along the area's edge, and goes with the undo.
TEST(ViewerFill, FilledAreaIsOutlined) {
    Window w;
    w.window.show();
    QImage picture = Plain(60, 40, QColor(255, 255, 255));
    {
        QPainter painter(&picture);
        painter.fillRect(QRect(10, 10, 20, 12), QColor(0, 0, 0));
    }
    ASSERT_TRUE(w.Open("box.png", picture));
    w.window.zoomActual();
    w.window.scrollTo({0, 0});
    EXPECT_FALSE(w.window.outlineFilledArea());
    w.window.setColour(gdi::RGB(0, 160, 255));
    ASSERT_TRUE(w.window.fillAt({15, 15}));
    QVLayerImage& view = *w.window.view();
    // The box's edge on the canvas, before and after the frame is drawn over it.
    const auto edge = [&view] {
        std::vector<gdi::ColorRef> pixels;
        for (int x = 10; x < 30; ++x) {
            pixels.push_back(view.Canvas().Pixel(x, 10));
            pixels.push_back(view.Canvas().Pixel(x, 21));
        }
        return pixels;
    };
    const std::vector<gdi::ColorRef> plain = edge();
    EXPECT_EQ(std::count(plain.begin(), plain.end(), gdi::RGB(0, 160, 255)),
              static_cast<std::ptrdiff_t>(plain.size()));
    const int phase = view.FrameRgnPhase;
    ASSERT_TRUE(w.window.outlineFilledArea());
    EXPECT_NE(view.FrameRgnPhase, phase);
    EXPECT_NE(edge(), plain);
    // Inside the box, away from its edge, the fill shows unframed; outside it is untouched.
    EXPECT_EQ(view.Canvas().Pixel(20, 16), gdi::RGB(0, 160, 255));
    EXPECT_EQ(view.Canvas().Pixel(40, 30), gdi::RGB(255, 255, 255));
    ASSERT_TRUE(w.window.undo());
    EXPECT_FALSE(w.window.outlineFilledArea());
}

TEST(ViewerFill, OutsideThePictureIsAMessage) {
    Window w;
    ASSERT_TRUE(w.Open("small.png", Plain(20, 10, QColor(1, 2, 3))));
    EXPECT_FALSE(w.window.fillAt({20, 0}));
    EXPECT_FALSE(w.window.fillAt({-1, 3}));
    EXPECT_EQ(plix::test::TakeMessages().size(), 2U);
    EXPECT_FALSE(w.window.isModified());
}

TEST(ViewerClose, ChangedDocumentAsksFirst) {
    struct Case {
        const char* name;
        bool change;
        QMessageBox::StandardButton answer;
        bool closes;
        int asked;
    };
    for (const Case c : {Case{"unchanged", false, QMessageBox::Cancel, true, 0},
                         Case{"cancel", true, QMessageBox::Cancel, false, 1},
                         Case{"discard", true, QMessageBox::Discard, true, 1},
                         Case{"save", true, QMessageBox::Save, true, 1}}) {
        SCOPED_TRACE(c.name);
        Window w;
        const QString layerFile = QString::fromStdString((w.dir / "doc.qvl").string());
        ASSERT_TRUE(w.Open("doc.png", Plain(30, 30, QColor(0, 0, 0))));
        ASSERT_TRUE(w.window.saveLayerFile(layerFile));
        if (c.change) {
            w.window.setColour(gdi::RGB(255, 0, 0));
            ASSERT_TRUE(w.window.fillAt({3, 3}));
        }
        w.answer = c.answer;
        w.window.show();
        EXPECT_EQ(w.window.close(), c.closes);
        EXPECT_EQ(w.asked, c.asked);
        if (c.answer == QMessageBox::Save) {
            // Saved to the layer file it came from: reopened, it holds the fill.
            EXPECT_FALSE(w.window.isModified());
            viewer::ViewerWindow again;
            ASSERT_TRUE(again.openFile(layerFile));
            EXPECT_EQ(FirstDifference(Composed(again), Plain(30, 30, QColor(255, 0, 0))), "");
        }
    }
}

// Every kind of picture becomes the same 24-bit bottom layer: 24-bit files load straight into
// it (whole, or in pieces across tile edges), 8-bit ones are converted.
TEST(ViewerOpen, PicturesOfEveryDepthBecomeTheBottomLayer) {
    QImage picture(1000, 500, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Few colours, so that the 8-bit file keeps them exactly.
            picture.setPixelColor(x, y, QColor((x / 100) * 25, (y / 100) * 50, (x + y) % 2 * 255));
        }
    }
    struct Case {
        const char* name;
        QImage file;
    };
    const Case cases[] = {{"pieces.bmp", picture},
                          {"whole.png", picture},
                          {"indexed.bmp", picture.convertToFormat(QImage::Format_Indexed8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        ASSERT_TRUE(w.Open(c.name, c.file));
        EXPECT_EQ(w.window.view()->CurrentDepth(), 24);
        EXPECT_EQ(FirstDifference(Composed(w.window), picture), "");
    }
}

TEST(ViewerOpen, FailuresKeepTheDocumentAndSaySo) {
    Window w;
    ASSERT_TRUE(w.Open("kept.png", Plain(40, 30, QColor(9, 9, 9))));
    const QImage kept = Composed(w.window);
    QFile junk(QString::fromStdString((w.dir / "junk.png").string()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture at all");
    junk.close();
    QFile bad(QString::fromStdString((w.dir / "bad.qvl").string()));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("QVLF\x2c\x01\x00\x00\x18\x00\x00\x00\xff\xff\xff\x7f", 16);
    bad.close();
    for (const char* name : {"missing.png", "junk.png", "bad.qvl"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(w.window.openFile(QString::fromStdString((w.dir / name).string())));
        EXPECT_EQ(plix::test::TakeMessages().size(), 1U);
        EXPECT_EQ(FirstDifference(Composed(w.window), kept), "");
    }
    // Saving where no file can be made is a message too, and the document stays changed.
    w.window.setColour(gdi::RGB(1, 1, 1));
    ASSERT_TRUE(w.window.fillAt({0, 0}));
    EXPECT_FALSE(
        w.window.saveLayerFile(QString::fromStdString((w.dir / "no" / "such.qvl").string())));
    EXPECT_EQ(plix::test::TakeMessages().size(), 1U);
    EXPECT_TRUE(w.window.isModified());
}

// A damaged layer file opens with what could be read, and the user is told which layers
// were damaged.
TEST(ViewerOpen, DamagedLayerFileOpensAndSaysWhatWasLost) {
    Window w;
    const std::string path = (w.dir / "cut.qvl").string();
    {
        QVLayerStack stack;
        ASSERT_TRUE(stack.Create(600, 500, 24, 0, {}));
        ASSERT_TRUE(stack.AddLayer("Flowers", 600, 500, 24, 0, {}));
        stack.CurrentBitmap->FillRect(gdi::RGB(200, 0, 0), 0, 0, 50, 50);
        core::MemoryStream whole;
        ASSERT_TRUE(qvl::Write(whole, stack, false));
        // Header 12, count and index 8, then the never-drawn bottom layer: its record (25) and
        // tile size, level count and four blank bytes; the file ends inside layer 1's record.
        const std::size_t layerOne = 12 + 8 + 4 + 10 + 11 + 8 + 4;
        core::FileStream file(path, core::FileMode::Create);
        ASSERT_EQ(file.Write(whole.Memory(), static_cast<std::int64_t>(layerOne + 10)),
                  static_cast<std::int64_t>(layerOne + 10));
    }
    ASSERT_TRUE(w.window.openFile(QString::fromStdString(path)));
    EXPECT_EQ(w.window.view()->LayerCount(), 1);
    const auto messages = plix::test::TakeMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find("layer 1 is missing (layer 1: the file ends inside its record)"),
              std::string::npos)
        << messages[0];
}

TEST(ViewerView, RulerAndScrollBarsFollowTheView) {
    Window w;
    w.window.show();
    ASSERT_TRUE(w.Open("wide.png", Plain(1500, 900, QColor(50, 60, 70))));
    QVLayerImage& view = *w.window.view();
    QVRuler2D& ruler = *w.window.ruler();
    // Fit: the largest step that shows the whole picture.
    const auto fits = [&view](viewer::ViewerWindow::Zoom z) {
        return 1500 * z.in <= view.width() * z.out && 900 * z.in <= view.height() * z.out;
    };
    const viewer::ViewerWindow::Zoom fit = w.window.zoom();
    EXPECT_TRUE(fits(fit));
    EXPECT_FALSE(fits({fit.in * (fit.out == 1 ? 2 : 1), fit.out == 1 ? 1 : fit.out / 2}));

    w.window.setZoom({2, 1});
    EXPECT_DOUBLE_EQ(ruler.Zoom(), 2.0);
    w.window.horizontalBar()->setValue(300);
    w.window.verticalBar()->setValue(120);
    EXPECT_EQ(view.PositionX, 300);
    EXPECT_EQ(view.PositionY, 120);
    EXPECT_EQ(ruler.StartX(), 300);
    EXPECT_EQ(ruler.StartY(), 120);
    // The bars end where the view shows the picture's last column and row.
    EXPECT_EQ(w.window.horizontalBar()->maximum(), 1500 - view.width() / 2);
    EXPECT_EQ(w.window.verticalBar()->maximum(), 900 - view.height() / 2);

    w.window.zoomIn();
    EXPECT_EQ(view.ZoomIn, 4);
    EXPECT_DOUBLE_EQ(ruler.Zoom(), 4.0);
    // The wheel zooms around the cursor: the bitmap point under it stays there (to the view's
    // rounding of the new position).
    const QPoint at(40, 30);
    const int bx = view.CanvasToBitmapX(at.x());
    const int by = view.CanvasToBitmapY(at.y());
    QWheelEvent wheel(at, view.mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    EXPECT_EQ(view.ZoomIn, 2);
    EXPECT_NEAR(view.CanvasToBitmapX(at.x()), bx, 1);
    EXPECT_NEAR(view.CanvasToBitmapY(at.y()), by, 1);
    EXPECT_EQ(w.window.horizontalBar()->value(), view.PositionX);
    EXPECT_EQ(ruler.StartX(), view.PositionX);

    QMouseEvent move(QEvent::MouseMove, QPointF(at), view.mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_TRUE(ruler.PositionShown());
    w.window.zoomActual();
    EXPECT_EQ(w.window.zoom().in, 1);
    EXPECT_EQ(w.window.zoom().out, 1);
}

TEST(ViewerOpen, CancelledLoadGivesNoDocument) {
    const plix::test::TempDir dir;
    // Two tiles wide, and a file whose rectangles load tile by tile with progress.
    const QString path = viewer_test::Save(dir, "wide.bmp", Plain(1000, 20, QColor(5, 6, 7)));
    viewer::OpenProgress progress(nullptr, path, true);
    ASSERT_NE(progress.Dialog(), nullptr);
    auto* cancel = progress.Dialog()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(progress.Cancelled());
    const viewer::LoadOutcome outcome = viewer::LoadDocument(path.toStdString(), &progress);
    EXPECT_EQ(outcome.status, viewer::LoadStatus::Cancelled);
    EXPECT_EQ(outcome.view, nullptr);
    viewer::OpenProgress shown(nullptr, path, true);
    const viewer::LoadOutcome loaded = viewer::LoadDocument(path.toStdString(), &shown);
    ASSERT_EQ(loaded.status, viewer::LoadStatus::Loaded);
    EXPECT_EQ(loaded.view->CurrentWidth(), 1000);
}

// A large picture shows, fitted, in the document's place while its rows come in: the first
// picture seen holds the loaded top rows and a blank bottom. Cancelling then leaves no half
// picture behind: the document is back, shown, and the only view; a load left to finish shows
// the whole picture in the one view.
TEST(ViewerOpen, PictureShowsWhileItLoadsAndCancelBringsTheDocumentBack) {
    Window w;
    w.window.show();
    ASSERT_TRUE(w.Open("kept.png", Plain(40, 30, QColor(9, 9, 9))));
    QVLayerImage* const kept = w.window.view();
    const QImage keptPixels = Composed(w.window);
    // Four tile rows; the file's rectangles load band by band.
    const QImage picture = Plain(800, 1500, QColor(10, 200, 30));
    const QString path = viewer_test::Save(w.dir, "tall.tif", picture);
    const gdi::ColorRef green = gdi::RGB(10, 200, 30);
    const gdi::ColorRef white = gdi::RGB(255, 255, 255);

    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finished");
        w.window.setProgressShown(cancel); // the dialog's Cancel button is the user's way out
        struct Seen {
            bool loading = false;   // a second view was shown
            bool keptHidden = true; // the document was hidden meanwhile
            gdi::ColorRef top = 0;
            gdi::ColorRef bottom = 0;
        } seen;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (seen.loading) {
                return;
            }
            for (QVLayerImage* view : w.window.ruler()->findChildren<QVLayerImage*>()) {
                if (view == w.window.view() || view->isHidden()) {
                    continue;
                }
                seen.loading = true;
                seen.keptHidden = w.window.view()->isHidden();
                const auto canvasY = [view](int y) { return y * view->ZoomIn / view->ZoomOut; };
                seen.top = view->Canvas().Pixel(2, canvasY(5));
                seen.bottom = view->Canvas().Pixel(2, canvasY(1490));
                if (cancel) {
                    auto* dialog =
                        w.window.findChild<QProgressDialog*>(QStringLiteral("openProgress"));
                    ASSERT_NE(dialog, nullptr);
                    auto* button = dialog->findChild<QPushButton*>();
                    ASSERT_NE(button, nullptr);
                    button->click();
                }
            }
        });
        watch.start();
        const bool opened = w.window.openFile(path);
        watch.stop();
        ASSERT_TRUE(seen.loading);
        EXPECT_TRUE(seen.keptHidden);
        EXPECT_EQ(seen.top, green);
        EXPECT_EQ(seen.bottom, white);
        EXPECT_EQ(w.window.ruler()->findChildren<QVLayerImage*>().size(), 1U);
        EXPECT_FALSE(w.window.view()->isHidden());
        if (cancel) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(w.window.view(), kept);
            EXPECT_EQ(FirstDifference(Composed(w.window), keptPixels), "");
        } else {
            ASSERT_TRUE(opened);
            EXPECT_EQ(FirstDifference(Composed(w.window), picture), "");
            QVLayerImage& view = *w.window.view();
            EXPECT_EQ(view.Canvas().Pixel(2, 1490 * view.ZoomIn / view.ZoomOut), green);
        }
    }
}

// Zooms by keyboard keep the picture's point at the view's middle inside the picture and show
// as much picture as they can: no grey beyond its right or bottom edge where it is larger than
// the view, none before its left or top edge where it is smaller. Fit then 1:1 shows the
// picture's middle (at Fit the view's middle lies beside the picture).
TEST(ViewerView, KeyboardZoomKeepsTheViewOnThePicture) {
    struct Case {
        const char* name;
        QSize picture;
    };
    const Case cases[] = {
        {"larger both ways", {3000, 2000}},
        {"wider only", {2400, 150}},
        {"taller only", {120, 2600}},
        {"smaller", {90, 70}},
    };
    using Zoom = viewer::ViewerWindow::Zoom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.window.show();
        ASSERT_TRUE(
            w.Open("p.png", Plain(c.picture.width(), c.picture.height(), QColor(240, 240, 240))));
        QVLayerImage& view = *w.window.view();
        // Checks the position; returns the bitmap point at the view's middle.
        const auto check = [&](const char* step) {
            SCOPED_TRACE(step);
            const Zoom z = w.window.zoom();
            const auto axis = [&](int position, int control, int picture) {
                const int visible = static_cast<int>(std::int64_t{control} * z.out / z.in);
                const int centre = position + control / 2 * z.out / z.in;
                if (picture <= visible) {
                    EXPECT_EQ(position, 0);
                } else {
                    EXPECT_GE(position, 0);
                    EXPECT_LE(position, picture - visible);
                    EXPECT_LT(centre, picture);
                }
                return centre;
            };
            return QPoint(axis(view.PositionX, view.width(), c.picture.width()),
                          axis(view.PositionY, view.height(), c.picture.height()));
        };
        w.window.zoomToFit();
        check("fit");
        w.window.zoomActual();
        const QPoint middle = check("1:1 after fit");
        // Where the picture is larger than the view, its middle is at the view's middle.
        const QPoint half(c.picture.width() / 2, c.picture.height() / 2);
        if (c.picture.width() > view.width()) {
            EXPECT_NEAR(middle.x(), half.x(), 1);
        }
        if (c.picture.height() > view.height()) {
            EXPECT_NEAR(middle.y(), half.y(), 1);
        }
        // In and out from a scrolled place keep the point at the middle (to the view's rounding
        // at the coarser zoom).
        w.window.scrollTo({c.picture.width() / 3, c.picture.height() / 3});
        const QPoint scrolled = check("scrolled");
        w.window.zoomIn();
        const QPoint in = check("zoomed in");
        if (c.picture.width() > view.width()) {
            EXPECT_NEAR(in.x(), scrolled.x(), 1);
        }
        if (c.picture.height() > view.height()) {
            EXPECT_NEAR(in.y(), scrolled.y(), 1);
        }
        for (int i = 0; i < 4; ++i) {
            w.window.zoomOut();
            check("zoomed out");
        }
        for (int i = 0; i < 6; ++i) {
            w.window.zoomIn();
            check("zoomed in again");
        }
    }
}

// With the focus in the Tolerance box, the window's shortcuts pass it (the box would take
// Ctrl+Z for its text, Ctrl+E for its cursor and F as typed text); its own keys stay with it.
TEST(ViewerKeys, ToleranceBoxLetsTheWindowsShortcutsThrough) {
    Window w;
    auto* box = w.window.findChild<QSpinBox*>(QStringLiteral("toleranceBox"));
    ASSERT_NE(box, nullptr);
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        bool window;
    };
    const Case cases[] = {
        {"undo", Qt::Key_Z, Qt::ControlModifier, "\x1a", true},
        {"export", Qt::Key_E, Qt::ControlModifier, "\x05", true},
        {"fill mode", Qt::Key_F, Qt::NoModifier, "f", true},
        {"fit", Qt::Key_0, Qt::ControlModifier, "", true},
        {"grid", Qt::Key_G, Qt::ControlModifier, "", true},
        {"digit", Qt::Key_4, Qt::NoModifier, "4", false},
        {"select all", Qt::Key_A, Qt::ControlModifier, "\x01", false},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", false},
    };
    for (QObject* target : {static_cast<QObject*>(box), static_cast<QObject*>(edit)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (target == edit ? " (line edit)" : ""));
            QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers,
                               QString::fromLatin1(c.text));
            override.ignore();
            QCoreApplication::sendEvent(target, &override);
            // An accepted override keeps the key from the window's shortcut.
            EXPECT_EQ(override.isAccepted(), !c.window);
        }
    }
    // Typing still works: digits, Backspace, and Return takes the value.
    box->setValue(0);
    box->selectAll();
    for (const auto& [key, text] : std::initializer_list<std::pair<Qt::Key, const char*>>{
             {Qt::Key_2, "2"}, {Qt::Key_9, "9"}, {Qt::Key_Backspace, "\b"}, {Qt::Key_5, "5"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QCoreApplication::sendEvent(box, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
    EXPECT_EQ(w.window.tolerance(), 25);
}

} // namespace
