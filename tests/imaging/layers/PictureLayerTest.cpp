// A picture file as a layer stack, and the one test of whether a file is a layer file.

#include "imaging/layers/PictureLayer.h"
#include "imaging/layers/QvlFile.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Raster.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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

// The pixels of one tile of a level, as the bitmap keeps them.
gdi::Bitmap TilePixels(TUnionBitmap& bitmap, int tile, int level) {
    const gdi::Rect& rect = bitmap.TileRectAt(tile, level);
    gdi::Bitmap pixels(rect.Width(), rect.Height(), 24);
    gdi::DeviceContext to(pixels);
    gdi::DeviceContext* from = bitmap.GetTileDC(tile, level);
    EXPECT_NE(from, nullptr);
    if (from != nullptr) {
        gdi::BitBlt(to, 0, 0, rect.Width(), rect.Height(), from, 0, 0, gdi::SRCCOPY);
        bitmap.ReleaseTileDC(from, tile, level);
    }
    return pixels;
}

bool SamePixels(const gdi::Bitmap& a, const gdi::Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        return false;
    }
    for (int y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.Row(y), b.Row(y), static_cast<std::size_t>(a.Width()) * 3) != 0) {
            return false;
        }
    }
    return true;
}

// Pictures that load band by band have the pixels, smaller levels and thumbnail of the union
// bitmap's own load, on pictures whose sizes straddle tile edges; the complete rows are told a
// tile row at a time, down to the last.
TEST(PictureLayer, BandedLoadMatchesTheUnionBitmapsLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        int width;
        int height;
    };
    const Case cases[] = {
        {"tiny.tif", 1, 1},      {"edges.tif", 481, 961}, {"odd.bmp", 1000, 500},
        {"wide.tif", 4500, 490}, {"tall.bmp", 37, 1500},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path().toStdString() + "/" + c.name;
        QImage picture(c.width, c.height, QImage::Format_RGB888);
        for (int y = 0; y < c.height; ++y) {
            std::uint8_t* row = picture.scanLine(y);
            for (int x = 0; x < c.width * 3; ++x) {
                row[x] = static_cast<std::uint8_t>(random());
            }
        }
        ASSERT_TRUE(picture.save(QString::fromStdString(path)));

        QVLayerStack stack;
        std::vector<int> told;
        const layers::PictureLayerResult result = layers::LoadPictureLayer(
            stack, path, nullptr, [&told](int rows) { told.push_back(rows); });
        ASSERT_EQ(result.status, layers::PictureLoad::Loaded);
        TUnionBitmap& banded = *stack.CurrentBitmap;
        TUnionBitmap whole;
        ASSERT_TRUE(whole.LoadFromFile(path));
        ASSERT_EQ(banded.Width, whole.Width);
        ASSERT_EQ(banded.Height, whole.Height);
        ASSERT_EQ(banded.LevelCount, whole.LevelCount);

        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), c.height);
        EXPECT_EQ(told.size(), static_cast<std::size_t>(banded.Rows));
        for (std::size_t i = 0; i + 1 < told.size(); ++i) {
            EXPECT_EQ(told[i], static_cast<int>(i + 1) * banded.TileSize);
        }

        // Smallest level first: a level-0 context marks its tile changed, which would have the
        // smaller levels made again from it.
        bool same = true;
        for (int level = banded.LevelCount - 1; level >= 0 && same; --level) {
            for (int tile = 0; tile < banded.Cols * banded.Rows && same; ++tile) {
                same = SamePixels(TilePixels(banded, tile, level), TilePixels(whole, tile, level));
                EXPECT_TRUE(same) << "tile " << tile << " of level " << level;
            }
        }

        QVLayer& layer = stack.Layer(0);
        ASSERT_TRUE(layer.Thumbnail->Allocated());
        const gdi::Bitmap made = layer.Thumbnail->Handle.pixels;
        ASSERT_TRUE(layer.MakeThumbnail(stack.Palette));
        EXPECT_TRUE(SamePixels(made, layer.Thumbnail->Handle.pixels));
    }
}

// A cancel raised from a progress report ends the load with the exception, whichever report it
// comes from.
TEST(PictureLayer, CancelFromAProgressReportEndsTheLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/picture.tif";
    QImage picture(1200, 1000, QImage::Format_RGB888);
    picture.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    // Cancels at the first report of a position (reports may repeat a position while they wait).
    struct Cancelling : StorageProgress {
        int cancelAt = -1;
        int last = -1;
        void SetMax(int) override {}
        void SetPosition(int position) override {
            last = std::max(last, position);
            if (position == cancelAt) {
                throw std::runtime_error("cancelled");
            }
        }
        void Close() override {}
    };
    Cancelling counting;
    QVLayerStack whole;
    ASSERT_EQ(layers::LoadPictureLayer(whole, path, &counting).status, layers::PictureLoad::Loaded);
    ASSERT_GT(counting.last, 3);
    for (const int at : {0, counting.last / 2, counting.last}) {
        SCOPED_TRACE(at);
        Cancelling progress;
        progress.cancelAt = at;
        QVLayerStack stack;
        EXPECT_THROW(layers::LoadPictureLayer(stack, path, &progress), std::runtime_error);
        EXPECT_EQ(progress.last, at);
    }
}

} // namespace
