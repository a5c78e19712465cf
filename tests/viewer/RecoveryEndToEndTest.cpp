// The real quorda-viewer program on the private display, killed with SIGKILL after a fill: its
// recovery copy is a layer file of the filled design; the next start recovers it (answered
// through QUORDA_VIEWER_ANSWERS), shows it as changed, saves it on closing, and the clean exit
// removes the copy.
//
// The program is driven through X events sent to its window. Where to click comes from a
// window of the same code and size in this process, which also makes the same fill: its design
// is the one the program must have kept.

#include "tests/viewer/ViewerFixture.h"

#include "viewer/Recovery.h"

#include <QAction>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using viewer_test::Composed;
using viewer_test::FirstDifference;

// A connection of this test to the display, and the requests it sends the program's window.
class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    // The mapped top-level window of the process, or 0.
    xcb_window_t WindowOf(qint64 pid) {
        const xcb_atom_t pidAtom = Atom("_NET_WM_PID");
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, Root()), nullptr),
            &std::free);
        if (!tree) {
            return 0;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const std::string owner = Property(children[i], pidAtom, XCB_ATOM_CARDINAL);
            std::uint32_t value = 0;
            if (owner.size() != 4) {
                continue;
            }
            std::memcpy(&value, owner.data(), 4);
            const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)>
                attributes(
                    xcb_get_window_attributes_reply(
                        connection_, xcb_get_window_attributes(connection_, children[i]), nullptr),
                    &std::free);
            if (value == pid && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                return children[i];
            }
        }
        return 0;
    }

    std::string Title(xcb_window_t window) {
        return Property(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
    }

    QSize Size(xcb_window_t window) {
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr),
            &std::free);
        return geometry ? QSize(geometry->width, geometry->height) : QSize();
    }

    // A left click at a point of the window (its own coordinates).
    void Click(xcb_window_t window, QPoint at) {
        for (const bool press : {true, false}) {
            xcb_button_press_event_t event{};
            event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = Root();
            event.event = window;
            event.child = XCB_NONE;
            event.event_x = static_cast<std::int16_t>(at.x());
            event.event_y = static_cast<std::int16_t>(at.y());
            event.root_x = event.event_x;
            event.root_y = event.event_y;
            event.state = press ? 0 : XCB_BUTTON_MASK_1;
            event.same_screen = 1;
            // No mask: the event goes to the client that made the window.
            xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
        }
        xcb_flush(connection_);
    }

    // What a window manager sends when the user closes the window.
    void Close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    xcb_atom_t Atom(const char* name) {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, 0,
                                                  static_cast<std::uint16_t>(std::strlen(name)),
                                                  name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024),
                nullptr),
            &std::free);
        if (!reply) {
            return {};
        }
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(bytes,
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    xcb_connection_t* connection_;
};

// The program with the library's files in dir, recovery copies every 300 ms.
std::unique_ptr<QProcess> StartViewer(const plix::test::TempDir& dir, const QString& answers,
                                      const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString files = QString::fromStdString(dir.path().string());
    environment.insert(QStringLiteral("TMPDIR"), files);
    environment.insert(QStringLiteral("QUORDA_SWAP_DIR"), files);
    environment.insert(QStringLiteral("QUORDA_RECOVERY_INTERVAL_MS"), QStringLiteral("300"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!answers.isEmpty()) {
        environment.insert(QStringLiteral("QUORDA_VIEWER_ANSWERS"), answers);
    }
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(QUORDA_VIEWER_PATH), arguments);
    return process;
}

TEST(ViewerRecoveryEndToEnd, KilledViewerIsRecoveredAtTheNextStart) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display display;
    ASSERT_TRUE(display.ok());
    const plix::test::TempDir dir; // pictures and the saved design
    const plix::test::TempDir own; // the program's own files
    const viewer::RecoveryFiles copy = viewer::RecoveryFiles::In(own.path().string());

    // A red band on white as a layer file, the same in this window and in the program.
    QImage picture(700, 520, QImage::Format_RGB888);
    picture.fill(QColor(255, 255, 255));
    QPainter(&picture).fillRect(QRect(100, 50, 500, 450), QColor(200, 30, 30));
    const QString design = QString::fromStdString((dir / "band.qvl").string());
    viewer::ViewerWindow twin;
    twin.setProgressShown(false);
    twin.setPrompt([](const QString&) { return QMessageBox::Discard; });
    ASSERT_TRUE(twin.openFile(viewer_test::Save(dir, "band.png", picture)));
    ASSERT_TRUE(twin.saveLayerFile(design));
    // Opened as the program does it: after the window is shown, so that it fits the same size.
    twin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&twin));
    ASSERT_TRUE(twin.openFile(design));

    std::unique_ptr<QProcess> viewer = StartViewer(own, {}, {design});
    ASSERT_TRUE(viewer->waitForStarted());
    xcb_window_t window = 0;
    const auto titled = [&](const std::string& title) {
        return QTest::qWaitFor(
            [&] {
                window = display.WindowOf(viewer->processId());
                return window != 0 && display.Title(window) == title;
            },
            20000);
    };
    ASSERT_TRUE(titled("band.qvl — Quorda Viewer")) << viewer->readAll().toStdString();
    ASSERT_EQ(display.Size(window), twin.size()) << "the clicks are placed after this window";

    // Fill mode through the tool bar, then a click into the band at 1:1's (150, 60).
    QWidget* fillButton =
        twin.findChild<QToolBar*>(QStringLiteral("toolBar"))
            ->widgetForAction(twin.findChild<QAction*>(QStringLiteral("actionFillMode")));
    ASSERT_NE(fillButton, nullptr);
    const QPoint bitmapPoint(150, 60);
    QPoint canvas;
    while (twin.view()->CanvasToBitmapX(canvas.x()) < bitmapPoint.x()) {
        canvas.rx()++;
    }
    while (twin.view()->CanvasToBitmapY(canvas.y()) < bitmapPoint.y()) {
        canvas.ry()++;
    }
    ASSERT_TRUE(twin.view()->rect().contains(canvas));
    ASSERT_TRUE(twin.fillAt(
        {twin.view()->CanvasToBitmapX(canvas.x()), twin.view()->CanvasToBitmapY(canvas.y())}));
    const QImage edited = Composed(twin);
    ASSERT_NE(FirstDifference(edited, picture), "") << "the fill changed the design";
    display.Click(window, fillButton->mapTo(&twin, fillButton->rect().center()));
    display.Click(window, twin.view()->mapTo(&twin, canvas));
    ASSERT_TRUE(titled("band.qvl * — Quorda Viewer")) << display.Title(window);

    // Past the interval the copy is there; then the program is killed outright.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(copy.design)); }, 20000));
    ASSERT_EQ(::kill(static_cast<pid_t>(viewer->processId()), SIGKILL), 0);
    ASSERT_TRUE(viewer->waitForFinished(10000));
    EXPECT_EQ(viewer->exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(copy.design)));
    EXPECT_EQ(FirstDifference(viewer_test::Decoded(copy.design), edited), "");
    QFile origin(QString::fromStdString(copy.origin));
    ASSERT_TRUE(origin.open(QIODevice::ReadOnly));
    EXPECT_EQ(origin.readAll(), design.toUtf8());

    // The next start: recovered (yes), shown as changed, saved on closing (save).
    viewer = StartViewer(own, QStringLiteral("yes,save"), {});
    ASSERT_TRUE(viewer->waitForStarted());
    ASSERT_TRUE(titled("band.qvl * — Quorda Viewer")) << viewer->readAll().toStdString();
    display.Close(window);
    ASSERT_TRUE(viewer->waitForFinished(20000));
    EXPECT_EQ(viewer->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer->exitCode(), 0) << viewer->readAll().toStdString();
    EXPECT_EQ(FirstDifference(viewer_test::Decoded(design.toStdString()), edited), "");
    // The clean exit left no copy, companion, lock or partial file behind (the killed run's
    // swap files stay: nobody was there to remove them).
    EXPECT_EQ(QDir(QString::fromStdString(own.path().string()))
                  .entryList({QStringLiteral("quorda-recovery*")},
                             QDir::Files | QDir::Hidden | QDir::System),
              QStringList());
}

} // namespace
