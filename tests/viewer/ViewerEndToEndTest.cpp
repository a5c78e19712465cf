// The viewer on a real (virtual) display: a picture opened, filled by a mouse click, the fill
// undone with Ctrl+Z, filled again, a layer added, filled and hidden through the layers panel,
// saved as a layer file and opened again; the composed pixels against pictures the test paints
// itself. Keys typed into the Tolerance box, then the window's shortcuts with the focus there,
// after Return and after a click on the picture.

#include "tests/viewer/ViewerFixture.h"

#include "viewer/LayersPanel.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using viewer_test::Composed;
using viewer_test::FirstDifference;

constexpr QColor kWhite(255, 255, 255);
constexpr QColor kRed(200, 30, 30);
constexpr QColor kBlue(20, 40, 210);
// Larger than one 480-pixel tile both ways, so that fills and undo cross tiles.
constexpr int kWidth = 700;
constexpr int kHeight = 520;
const QRect kBand(100, 50, 500, 450);    // red, crossing the tile edges at 480
const QRect kSquare(200, 100, 100, 100); // blue, inside the band

QImage Picture(const QColor& band, const QColor& square) {
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    image.fill(kWhite);
    QPainter painter(&image);
    painter.fillRect(kBand, band);
    painter.fillRect(kSquare, square);
    return image;
}

gdi::ColorRef Ref(const QColor& colour) {
    return gdi::RGB(static_cast<std::uint8_t>(colour.red()),
                    static_cast<std::uint8_t>(colour.green()),
                    static_cast<std::uint8_t>(colour.blue()));
}

TEST(ViewerEndToEnd, FillUndoFillSaveAndReopen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const plix::test::TempDir dir;
    const QString picture = viewer_test::Save(dir, "band.png", Picture(kRed, kBlue));
    viewer::ViewerWindow window;
    window.setPrompt([](const QString&) { return QMessageBox::Discard; });
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(window.openFile(picture));
    EXPECT_EQ(FirstDifference(Composed(window), Picture(kRed, kBlue)), "");

    // A click in fill mode at 1:1 from the top-left corner fills the band's red.
    window.zoomActual();
    window.scrollTo({0, 0});
    window.setFillMode(true);
    const QColor green(10, 170, 60);
    window.setColour(Ref(green));
    QTest::mouseClick(window.view(), Qt::LeftButton, {}, QPoint(150, 60));
    EXPECT_EQ(FirstDifference(Composed(window), Picture(green, kBlue)), "");
    EXPECT_TRUE(window.isModified());

    // Ctrl+Z through the window's shortcut.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(FirstDifference(Composed(window), Picture(kRed, kBlue)), "");

    const QColor yellow(240, 200, 20);
    window.setColour(Ref(yellow));
    ASSERT_TRUE(window.fillAt({250, 150}));
    EXPECT_EQ(FirstDifference(Composed(window), Picture(kRed, yellow)), "");

    // A new layer through its button: white and transparent; filled it covers everything,
    // hidden through its check box the picture below shows again.
    auto* add = window.layersPanel()->findChild<QToolButton*>(QStringLiteral("addLayerButton"));
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(window.view()->LayerCount(), 2);
    EXPECT_EQ(FirstDifference(Composed(window), Picture(kRed, yellow)), "");
    const QColor magenta(220, 0, 220);
    window.setColour(Ref(magenta));
    ASSERT_TRUE(window.fillAt({5, 5}));
    QImage covered(kWidth, kHeight, QImage::Format_RGB888);
    covered.fill(magenta);
    EXPECT_EQ(FirstDifference(Composed(window), covered), "");
    QListWidget* list = window.layersPanel()->list();
    QListWidgetItem* top = list->item(0);
    top->setCheckState(Qt::Unchecked);
    EXPECT_EQ(window.view()->Layer(1).Visible, 0);
    EXPECT_EQ(FirstDifference(Composed(window), Picture(kRed, yellow)), "");

    const QString saved = QString::fromStdString((dir / "band.qvl").string());
    ASSERT_TRUE(window.saveLayerFile(saved));
    EXPECT_FALSE(window.isModified());

    viewer::ViewerWindow reopened;
    reopened.show();
    ASSERT_TRUE(reopened.openFile(saved));
    ASSERT_EQ(reopened.view()->LayerCount(), 2);
    EXPECT_EQ(reopened.view()->Layer(1).Visible, 0);
    EXPECT_EQ(FirstDifference(Composed(reopened), Picture(kRed, yellow)), "");
    EXPECT_EQ(reopened.layersPanel()->list()->count(), 2);
    EXPECT_EQ(reopened.layersPanel()->list()->item(0)->checkState(), Qt::Unchecked);
    // Shown again, the saved top layer covers everything in magenta.
    ASSERT_TRUE(reopened.layersPanel()->setLayerVisible(1, true));
    EXPECT_EQ(FirstDifference(Composed(reopened), covered), "");
    EXPECT_TRUE(plix::test::TakeMessages().empty());
}

// The band with a stripe of a slightly different red inside it (each channel within 20).
const QRect kStripe(150, 300, 300, 40);
constexpr QColor kStripeRed(215, 45, 40);

QImage Striped(const QColor& band, const QColor& stripe) {
    QImage image = Picture(band, kBlue);
    QPainter painter(&image);
    painter.fillRect(kStripe, stripe);
    return image;
}

// A key as the desktop delivers it: to the widget with the focus, the window's shortcuts first.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
}

void Type(const QString& text) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClicks(focus, text);
}

bool HasFocus(QWidget* widget) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == widget || widget->isAncestorOf(focus));
}

TEST(ViewerEndToEnd, ToleranceBoxGivesTheKeysBack) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const plix::test::TempDir dir;
    const QImage original = Striped(kRed, kStripeRed);
    const QString picture = viewer_test::Save(dir, "striped.png", original);
    viewer::ViewerWindow window;
    window.setPrompt([](const QString&) { return QMessageBox::Discard; });
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(window.openFile(picture));
    window.zoomActual();
    window.scrollTo({0, 0});
    const QColor green(10, 170, 60);
    window.setColour(Ref(green));
    auto* box = window.findChild<QSpinBox*>(QStringLiteral("toleranceBox"));
    ASSERT_NE(box, nullptr);
    const auto clickBox = [&] {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        ASSERT_TRUE(HasFocus(box));
        Press(Qt::Key_A, Qt::ControlModifier);
    };

    // Digits and Backspace stay in the box; Return takes the value and gives the view the keys.
    clickBox();
    Type(QStringLiteral("46"));
    Press(Qt::Key_Backspace);
    Type(QStringLiteral("0"));
    Press(Qt::Key_Return);
    EXPECT_EQ(window.tolerance(), 40);
    EXPECT_TRUE(HasFocus(window.view()));
    Press(Qt::Key_F);
    ASSERT_TRUE(window.fillMode());
    QTest::mouseClick(window.view(), Qt::LeftButton, {}, QPoint(150, 60));
    EXPECT_EQ(FirstDifference(Composed(window), Striped(green, green)), "");
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(FirstDifference(Composed(window), original), "");

    // Typed without Return, then a click on the picture: the box's value fills (the stripe is
    // beyond 7) and the view has the keys.
    clickBox();
    Type(QStringLiteral("7"));
    QTest::mouseClick(window.view(), Qt::LeftButton, {}, QPoint(150, 60));
    EXPECT_EQ(window.tolerance(), 7);
    EXPECT_TRUE(HasFocus(window.view()));
    EXPECT_EQ(FirstDifference(Composed(window), Striped(green, kStripeRed)), "");
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(FirstDifference(Composed(window), original), "");

    // With the focus in the box, the window's Ctrl+Z and F still work and the box keeps it.
    ASSERT_TRUE(window.fillAt({150, 60}));
    clickBox();
    Type(QStringLiteral("12"));
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(FirstDifference(Composed(window), original), "");
    EXPECT_EQ(box->text(), QStringLiteral("12"));
    Press(Qt::Key_F);
    EXPECT_FALSE(window.fillMode());
    EXPECT_TRUE(HasFocus(box));
    // Escape hands the focus back too.
    Press(Qt::Key_Escape);
    EXPECT_TRUE(HasFocus(window.view()));
    EXPECT_EQ(window.tolerance(), 12);
    EXPECT_TRUE(plix::test::TakeMessages().empty());
}

} // namespace
