// A picture file as a layer stack, and the one test of whether a file is a layer file.

#include "imaging/layers/PictureLayer.h"
#include "imaging/layers/QvlFile.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Palette and true-colour pictures become one 24-bit layer of their pixels, named after the file; a
// missing file, a file no reader knows and a picture too large for a layer are refused.
TEST(PictureLayer, PicturesBecomeOneTwentyFourBitLayer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString() + "/";
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    picture.setPixel(29, 19, qRgb(200, 100, 50));
    ASSERT_TRUE(picture.save(QString::fromStdString(base + "true.png")));
    QImage indexed(30, 20, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
    indexed.fill(0);
    indexed.setPixel(29, 19, 1);
    ASSERT_TRUE(indexed.save(QString::fromStdString(base + "indexed.png")));
    for (const char* name : {"true.png", "indexed.png"}) {
        SCOPED_TRACE(name);
        QVLayerStack stack;
        const layers::PictureLayerResult result =
            layers::LoadPictureLayer(stack, base + name, nullptr);
        ASSERT_EQ(result.status, layers::PictureLoad::Loaded);
        EXPECT_EQ(stack.LayerCount(), 1);
        EXPECT_EQ(stack.Layer(0).Name, std::string(name).substr(0, std::string(name).find('.')));
        ASSERT_EQ(stack.CurrentDepth(), 24);
        const auto rows = union_test::ReadRows(*stack.CurrentBitmap);
        ASSERT_EQ(rows.size(), 20U);
        EXPECT_EQ(rows[0][0], 30); // blue, green, red
        EXPECT_EQ(rows[0][2], 10);
        EXPECT_EQ(rows[19][3 * 29], 50);
        EXPECT_EQ(rows[19][3 * 29 + 2], 200);
    }

    // A BMP header claiming a picture wider than any layer.
    std::string huge(54 + 70000 * 3, '\0');
    const auto put32 = [&huge](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            huge[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    huge[0] = 'B';
    huge[1] = 'M';
    put32(2, static_cast<std::uint32_t>(huge.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 70000);
    put32(22, 1);
    huge[26] = 1;
    huge[28] = 24;
    WriteBytes(base + "huge.bmp", huge);
    WriteBytes(base + "junk.png", "not a picture at all");
    struct Refused {
        std::string name;
        layers::PictureLoad status;
    };
    const Refused refused[] = {{"missing.png", layers::PictureLoad::Unreadable},
                               {"junk.png", layers::PictureLoad::NotAPicture},
                               {"huge.bmp", layers::PictureLoad::TooLarge}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        QVLayerStack stack;
        EXPECT_EQ(layers::LoadPictureLayer(stack, base + r.name, nullptr).status, r.status);
    }
}

// The content decides what a layer file is, never the name.
TEST(PictureLayer, LayerFileIsKnownByItsFirstBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString() + "/";
    struct Case {
        const char* name;
        std::string bytes;
        bool layerFile;
    };
    const Case cases[] = {
        {"design.qvl", std::string("QVLF\x2c\x01\0\0", 8), true},
        {"design.png", std::string("QVLF\x2c\x01\0\0", 8), true},
        {"picture.qvl", "\x89PNG\r\n\x1a\n", false},
        {"short.qvl", "QVL", false},
        {"empty.qvl", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(base + c.name, c.bytes);
        EXPECT_EQ(qvl::IsLayerFile(base + c.name), c.layerFile);
    }
    EXPECT_FALSE(qvl::IsLayerFile(base + "missing.qvl"));
    EXPECT_FALSE(qvl::IsLayerFile(base)); // a folder
}

} // namespace
