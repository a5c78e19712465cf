// The ruler as a control in a program: labels under the user's locale, drawing at a device
// pixel ratio of 2, the events an application hooks, and the setters that forget the mark.

#include "imaging/ruler/QVRuler2D.h"
#include "platform/gdi/Convert.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr gdi::ColorRef kBlack = 0;
constexpr gdi::ColorRef kWhite = 0xFFFFFF;

// Switches the C library and Qt to a locale for the scope.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current != nullptr ? current : "C";
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        if (active_) {
            QLocale::setDefault(QLocale(QString::fromLatin1(name).section(u'.', 0, 0)));
        }
    }
    ~ScopedLocale() {
        std::setlocale(LC_ALL, saved_.c_str());
        QLocale::setDefault(savedQt_);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Active() const { return active_; }

private:
    std::string saved_;
    QLocale savedQt_; // the default when the scope began
    bool active_ = false;
};

bool SameBits(const gdi::Bitmap& a, const gdi::Bitmap& b) {
    return std::ranges::equal(a.Bits(), b.Bits());
}

std::vector<std::string> XLabels(QVRuler2D& ruler) {
    std::vector<std::string> labels;
    for (const RulerMark& mark : ruler.Marks(true)) {
        if (mark.labelled) {
            labels.push_back(mark.label);
        }
    }
    return labels;
}

TEST(QVRuler2DControl, LabelsIgnoreADecimalCommaLocale) {
    const ScopedLocale german("de_DE.UTF-8");
    if (!german.Active()) {
        GTEST_SKIP() << "locale de_DE.UTF-8 not available (scripts/setup.d/locales makes it)";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.0);
    ASSERT_STREQ(probe, "1,00") << "the locale is in force for the C library";

    QVRuler2D ruler;
    ruler.resize(400, 100);
    struct Case {
        TUnit unit;
        double zoom;
        int startX;
        std::vector<std::string> first;
    } const cases[] = {
        {TUnit::uCm, 1, 0, {"0.00", "1.00", "2.00"}},
        {TUnit::uCm, 8, 0, {"0.00", "0.10", "0.20"}},
        {TUnit::uDot, 1, -100, {"-1.00", "0.00", "1.00"}},
        {TUnit::uInch, 8, 0, {"0", "1/8", "1/4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.unit)) + " at " + std::to_string(c.zoom));
        ruler.SetUnit(c.unit);
        ruler.SetZoom(c.zoom);
        ruler.SetStartX(c.startX);
        const auto labels = XLabels(ruler);
        ASSERT_GE(labels.size(), c.first.size());
        EXPECT_EQ(std::vector<std::string>(labels.begin(),
                                           labels.begin() + static_cast<long>(c.first.size())),
                  c.first);
    }
}

// At a device pixel ratio of 2 the ruler is drawn at the device pixels: the minor ticks of the
// centimetre scale (6.3 pixels, 12.6 device pixels apart) are single device-pixel lines at
// trunc(48 + i * 12.6), not the doubled columns of the picture scaled up; the position mark is
// one device pixel wide too; at a ratio of 1 the picture is the control's own.
TEST(QVRuler2DControl, DrawnAtTheDevicePixelsOfARatioOfTwo) {
    QVRuler2D ruler;
    ruler.resize(200, 120);
    ruler.SetUnit(TUnit::uCm);
    ruler.Repaint();
    const gdi::Bitmap single = ruler.RenderPicture(1);
    EXPECT_TRUE(SameBits(single, ruler.Surface()));

    const gdi::Bitmap sharp = ruler.RenderPicture(2);
    ASSERT_EQ(sharp.Width(), 400);
    ASSERT_EQ(sharp.Height(), 240);
    const double step = 160 * 0.39370078740157 / 10 * 2; // device pixels between minor ticks
    const int row = 2 * 24 - 4;                          // near the strip's inner edge
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE("tick " + std::to_string(i));
        const int x = static_cast<int>(48 + i * step);
        EXPECT_EQ(gdi::PixelColor(sharp, x, row), kBlack);
        EXPECT_EQ(gdi::PixelColor(sharp, x - 1, row), kWhite);
        EXPECT_EQ(gdi::PixelColor(sharp, x + 1, row), kWhite);
        // The y ruler the same way down.
        EXPECT_EQ(gdi::PixelColor(sharp, row, x), kBlack);
        EXPECT_EQ(gdi::PixelColor(sharp, row, x + 1), kWhite);
    }
    // Ticks of a level run (T div N) x level device-scaled pixels short of the outer edge.
    const int half = static_cast<int>(48 + 5 * step);
    EXPECT_EQ(gdi::PixelColor(sharp, half, 2 * 12), kBlack);
    EXPECT_EQ(gdi::PixelColor(sharp, half, 2 * 12 - 1), kWhite);
    // The label "1.00" is drawn in a font twice as high: its ink is taller than the font of
    // the control could make it.
    int top = 1000;
    int bottom = -1;
    const int labelX = static_cast<int>(48 + 10 * step) + 6;
    for (int y = 0; y < 2 * 24 - 2; ++y) {
        for (int x = labelX; x < labelX + 40; ++x) {
            if (gdi::PixelColor(sharp, x, y) == kBlack) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GT(bottom - top + 1, ruler.Font().pixelHeight)
        << "label ink rows " << top << ".." << bottom;

    ruler.PositionBar({30, 20});
    const gdi::Bitmap marked = ruler.RenderPicture(2);
    const int markX = 48 + 2 * 30;
    EXPECT_NE(gdi::PixelColor(marked, markX, 0), gdi::PixelColor(sharp, markX, 0));
    EXPECT_EQ(gdi::PixelColor(marked, markX + 1, 0), gdi::PixelColor(sharp, markX + 1, 0));
    EXPECT_EQ(gdi::PixelColor(marked, markX - 1, 0), gdi::PixelColor(sharp, markX - 1, 0));
}

// A ruler recording its events.
class EventRuler : public QVRuler2D {
public:
    std::vector<std::string> log;
    EventRuler() {
        OnMouseMove = [this](widgets::GraphicControl&, widgets::ShiftState shift, int x, int y) {
            log.push_back("move " + std::to_string(x) + "," + std::to_string(y) +
                          (shift.left ? " left" : ""));
        };
        OnDblClick = [this](QVRuler2D&) { log.push_back("dblclick"); };
        OnStartDrag = [this](QVRuler2D&) { log.push_back("start"); };
        OnEndDrag = [this](QVRuler2D&, QObject* target, int, int) {
            log.push_back(target == nullptr ? "end" : "end on a target");
        };
    }

protected:
    Qt::DropAction ExecDrag(QDrag& drag) override {
        log.push_back(drag.mimeData()->hasFormat("application/x-quorda-ruler") ? "drag ruler"
                                                                               : "drag");
        return Qt::IgnoreAction;
    }
};

void Send(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

TEST(QVRuler2DControl, MouseMoveWithoutAButtonDoubleClickAndDragOfTheRuler) {
    EventRuler ruler;
    Send(ruler, QEvent::MouseMove, {10, 12}, Qt::NoButton, Qt::NoButton);
    Send(ruler, QEvent::MouseMove, {11, 13}, Qt::NoButton, Qt::LeftButton);
    Send(ruler, QEvent::MouseButtonDblClick, {11, 13}, Qt::LeftButton, Qt::LeftButton);
    ruler.BeginDrag();
    EXPECT_EQ(ruler.log, (std::vector<std::string>{"move 10,12", "move 11,13 left", "dblclick",
                                                   "start", "drag ruler", "end"}));
}

// Drags over the ruler: refused without OnDragOver; OnDragOver sees enter, move and leave with
// the position and decides; only an accepted drag is dropped (OnDragDrop).
TEST(QVRuler2DControl, DragOverAndDrop) {
    // Qt hands a leave only to the target of a running drag: the test calls the handler.
    struct Ruler : QVRuler2D {
        using QVRuler2D::dragLeaveEvent;
    } ruler;
    QMimeData data;
    data.setText(QStringLiteral("guide"));
    const auto enter = [&](QPoint at) {
        QDragEnterEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&ruler, &event);
        return event.isAccepted();
    };
    const auto move = [&](QPoint at) {
        QDragMoveEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&ruler, &event);
        return event.isAccepted();
    };
    const auto drop = [&](QPoint at) {
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&ruler, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(ruler.acceptDrops());
    EXPECT_FALSE(enter({5, 40}));

    std::vector<std::string> log;
    bool take = true;
    ruler.OnDragOver = [&](QVRuler2D&, QObject*, int x, int y, QVRuler2D::DragState state,
                           bool& accept) {
        const char* names[] = {"enter", "move", "leave"};
        log.push_back(std::string(names[static_cast<int>(state)]) + " " + std::to_string(x) + "," +
                      std::to_string(y) + (accept ? " offered" : ""));
        accept = take;
    };
    ruler.OnDragDrop = [&](QVRuler2D&, QObject*, int x, int y) {
        log.push_back("drop " + std::to_string(x) + "," + std::to_string(y));
    };
    EXPECT_TRUE(enter({5, 40}));
    EXPECT_TRUE(move({6, 41}));
    EXPECT_TRUE(drop({6, 41}));
    take = false;
    EXPECT_FALSE(enter({7, 42}));
    EXPECT_FALSE(drop({7, 42}));
    QDragLeaveEvent leave;
    ruler.dragLeaveEvent(&leave);
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"enter 5,40 offered", "move 6,41 offered", "drop 6,41",
                                        "enter 7,42 offered"}));
    EXPECT_EQ(log[4].substr(0, 5), "leave");
    EXPECT_EQ(log.size(), 5u) << "a refused drag is not dropped";
}

// Every setter forgets the position mark when its value changes (the repaint then shows no
// lines: the picture equals that of a ruler never marked), and keeps it when it does not.
TEST(QVRuler2DControl, SettersThatChangeForgetThePositionMark) {
    using Setter = std::function<void(QVRuler2D&)>;
    struct Case {
        const char* name;
        Setter change;
        Setter same;
    } const cases[] = {
        {"SetStartX", [](QVRuler2D& r) { r.SetStartX(7); }, [](QVRuler2D& r) { r.SetStartX(0); }},
        {"SetStartY", [](QVRuler2D& r) { r.SetStartY(-9); }, [](QVRuler2D& r) { r.SetStartY(0); }},
        {"SetZoom", [](QVRuler2D& r) { r.SetZoom(2.5); }, [](QVRuler2D& r) { r.SetZoom(1.0); }},
        {"SetThick", [](QVRuler2D& r) { r.SetThick(30); }, [](QVRuler2D& r) { r.SetThick(24); }},
        {"SetDPI", [](QVRuler2D& r) { r.SetDPI(96); }, [](QVRuler2D& r) { r.SetDPI(160); }},
        {"SetUnit", [](QVRuler2D& r) { r.SetUnit(TUnit::uInch); },
         [](QVRuler2D& r) { r.SetUnit(TUnit::uCm); }},
        {"SetCoordinateSystem",
         [](QVRuler2D& r) { r.SetCoordinateSystem(TCoordinateSystem::csBottomLeft); },
         [](QVRuler2D& r) { r.SetCoordinateSystem(TCoordinateSystem::csTopLeft); }},
        {"SetDegree", [](QVRuler2D& r) { r.SetDegree(false); },
         [](QVRuler2D& r) { r.SetDegree(true); }},
    };
    const auto make = [](QVRuler2D& ruler) {
        ruler.resize(200, 150);
        ruler.SetUnit(TUnit::uCm);
        ruler.Repaint();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVRuler2D ruler;
        make(ruler);
        ruler.PositionBar({40, 30});
        c.same(ruler);
        EXPECT_TRUE(ruler.PositionShown());
        c.change(ruler);
        EXPECT_FALSE(ruler.PositionShown());
        ruler.Repaint();
        QVRuler2D unmarked;
        make(unmarked);
        c.change(unmarked);
        unmarked.Repaint();
        EXPECT_TRUE(SameBits(ruler.Surface(), unmarked.Surface()));
    }
}

} // namespace
