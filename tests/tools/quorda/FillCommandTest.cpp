// quorda fill: the 4-connected area of the seed's colour takes the new colour, across tile
// edges and from pictures of any depth (bad seeds and arguments: BadArgumentsTest.cpp).

#include "tools/quorda/Commands.h"

#include "tests/TestSupport.h"
#include "tests/tools/quorda/RunQuorda.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using quorda_test::Quorda;
using quorda_test::Result;

// 600 x 520 (two tile columns and rows): a red wall across the middle row and down column
// 500, with a one-pixel gap at (500, 100); a separate blue square diagonal to the top area.
QImage Walls() {
    QImage image(600, 520, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    for (int x = 0; x < 600; ++x) {
        image.setPixel(x, 300, qRgb(255, 0, 0));
    }
    for (int y = 0; y < 300; ++y) {
        image.setPixel(500, y, qRgb(255, 0, 0));
    }
    image.setPixel(500, 100, qRgb(255, 255, 255));
    return image;
}

TEST(QuordaFill, FillsTheSeedsAreaOnly) {
    plix::test::TempDir folder;
    const std::string input = (folder / "walls.png").string();
    const std::string output = (folder / "out.png").string();
    const QImage walls = Walls();
    ASSERT_TRUE(walls.save(QString::fromStdString(input)));
    struct Case {
        const char* name;
        QImage::Format format;
    };
    for (const Case c :
         {Case{"24 bits", QImage::Format_RGB888}, Case{"8 bits", QImage::Format_Indexed8}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(walls.convertToFormat(c.format).save(QString::fromStdString(input)));
        const Result result = Quorda({"fill", input, "10", "20", "00ff00", output});
        ASSERT_EQ(result.code, quorda::kExitOk) << result.err;
        const QImage filled(QString::fromStdString(output));
        ASSERT_EQ(filled.size(), walls.size());
        EXPECT_EQ(filled.pixel(0, 0), qRgb(0, 255, 0));
        EXPECT_EQ(filled.pixel(599, 299), qRgb(0, 255, 0)); // through the gap in the wall
        EXPECT_EQ(filled.pixel(500, 100), qRgb(0, 255, 0));
        EXPECT_EQ(filled.pixel(500, 99), qRgb(255, 0, 0));
        EXPECT_EQ(filled.pixel(300, 300), qRgb(255, 0, 0));
        EXPECT_EQ(filled.pixel(300, 301), qRgb(255, 255, 255)); // below the wall
        EXPECT_EQ(filled.pixel(599, 519), qRgb(255, 255, 255));
    }
}

TEST(QuordaFill, FillingWithTheSeedsColourChangesNothing) {
    plix::test::TempDir folder;
    const std::string input = (folder / "walls.png").string();
    const std::string output = (folder / "out.png").string();
    ASSERT_TRUE(Walls().save(QString::fromStdString(input)));
    ASSERT_EQ(Quorda({"fill", input, "0", "0", "FFFFFF", output}).code, quorda::kExitOk);
    EXPECT_EQ(QImage(QString::fromStdString(output)).convertToFormat(QImage::Format_RGB32),
              Walls());
}

} // namespace
