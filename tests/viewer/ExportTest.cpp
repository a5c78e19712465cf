// The viewer's export: the composed layers written in the format the name says, read back by
// Qt's readers and compared with the composition; a name of no known format is a message and
// writes nothing.

#include "tests/viewer/ViewerFixture.h"

#include "viewer/LayersPanel.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using viewer_test::Composed;
using viewer_test::FirstDifference;

// Two tile columns and rows; a gradient, so that every pixel tells where it came from.
QImage Gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        }
    }
    return image;
}

TEST(ViewerExport, EveryFormatHoldsTheComposedLayers) {
    const plix::test::TempDir dir;
    viewer::ViewerWindow window;
    window.setProgressShown(false);
    plix::test::TakeMessages();
    ASSERT_TRUE(window.openFile(viewer_test::Save(dir, "picture.png", Gradient(613, 509))));
    // A layer above, filled where the seed's colour is: part of it covers.
    ASSERT_TRUE(window.layersPanel()->addLayer());
    window.setColour(gdi::RGB(200, 10, 40));
    ASSERT_TRUE(window.fillAt({3, 3}));
    const QImage want = Composed(window);
    for (const char* name : {"out.tif", "out.png", "out.bmp"}) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString((dir / name).string());
        ASSERT_TRUE(window.exportPicture(path));
        EXPECT_EQ(FirstDifference(QImage(path).convertToFormat(QImage::Format_RGB888), want), "");
    }
    EXPECT_TRUE(plix::test::TakeMessages().empty());

    const QString unknown = QString::fromStdString((dir / "out.jpg").string());
    EXPECT_FALSE(window.exportPicture(unknown));
    const auto messages = plix::test::TakeMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find(".tif, .tiff, .png or .bmp"), std::string::npos) << messages[0];
    EXPECT_FALSE(std::filesystem::exists(unknown.toStdString()));
}

} // namespace
