// quorda render of a layer file whose upper layer has never-drawn image tiles under drawn and
// never-drawn mask tiles shows, at 1:1, exactly the composition of the stack read from it: the
// blank colour where the mask covers, with that layer current and with it above the current one.

#include "imaging/storage/UnionTables_p.h"
#include "tools/quorda/Commands.h"

#include "imaging/layers/QVLayerStack.h"
#include "imaging/layers/QvlFile.h"

#include "core/FileStream.h"
#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"
#include "tests/tools/quorda/RunQuorda.h"

#include "platform/gdi/Pixels.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace {

using quorda_test::Quorda;
using quorda_test::Result;

// With 480-pixel tiles, the right tile column is 120 wide and the bottom tile row is 20 high.
constexpr int kWidth = 600; // 2 x 2 tiles of 480
constexpr int kHeight = 500;
constexpr int kTile = 480;

int TileOfPoint(int x, int y) {
    // Numbers tiles row by row from 0 to 3, for example (500, 10) gives 1 and (10, 490) gives 2.
    return (y >= kTile ? 2 : 0) + (x >= kTile ? 1 : 0);
}

// Gives bitmap random pixels in the tiles drawn[tile] names; the others stay never drawn and
// stand for background.
void DrawTiles(TUnionBitmap& bitmap, gdi::ColorRef background, const std::array<bool, 4>& drawn,
               unsigned seed) {
    TUnionBitmap content;
    const auto greys = union_test::Greys();
    // The scratch bitmap has the target's depth; only an 8-bit one gets the grey palette.
    ASSERT_TRUE(content.Create(kWidth, kHeight, bitmap.BitsPerPixel,
                               bitmap.BitsPerPixel == 8 ? std::span<const gdi::RGBQuad>(greys)
                                                        : std::span<const gdi::RGBQuad>{}));
    content.SetBackgroundColor(background);
    const auto rows = union_test::RandomRows(content, seed);
    const int bits = bitmap.BitsPerPixel;
    ASSERT_TRUE(content.BeginLineAccess());
    for (int y = 0; y < kHeight; ++y) {
        // Each row is split at kTile so that every span lies in a single tile column. The span's
        // tile is then found from its left edge.
        for (const auto& [left, right] : {std::pair{0, kTile}, std::pair{kTile, kWidth}}) {
            if (!drawn[static_cast<std::size_t>(TileOfPoint(left, y))]) {
                continue;
            }
            std::uint8_t* line = content.GetLineSpan(y, left, right - left);
            ASSERT_NE(line, nullptr);
            const auto& row = rows[static_cast<std::size_t>(y)];
            // These are byte offsets, for example x = 480 is byte 1440 at 24 bits and byte 480 at
            // 8 bits. The copy writes at line + first, so line addresses the start of the row.
            const auto first = static_cast<std::ptrdiff_t>(left * bits / 8);
            const auto last = static_cast<std::ptrdiff_t>(right * bits / 8);
            std::copy(row.begin() + first, row.begin() + last, line + first);
            // Each span is put back before the next is taken, all between BeginLineAccess and
            // EndLineAccess.
            content.PutLineSpan(y, left, right - left);
        }
    }
    content.EndLineAccess();
    // The target takes the same background before the tile copy, so the tiles left undrawn keep
    // that colour as their blank.
    bitmap.SetBackgroundColor(background);
    ASSERT_TRUE(bitmap.CopyTilesFrom(content));
}

TEST(QuordaRender, NeverDrawnTilesShowAsTheComposition) {
    plix::test::TempDir folder;
    for (const int depth : {24, 8}) {
        for (const int current : {0, 1}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, current layer " + std::to_string(current));
            const bool indexed = depth == 8;
            const auto greys = union_test::Greys();
            QVLayerStack stack;
            ASSERT_TRUE(stack.Create(kWidth, kHeight, depth, 0, greys));
            ASSERT_TRUE(stack.AddLayer("top", kWidth, kHeight, depth, 0, greys));
            TUnionBitmap* mask = nullptr;
            TUnionBitmap* top = stack.GetLayerBitmap(1, &mask);
            ASSERT_NE(mask, nullptr);
            // The bottom layer is drawn in all four tiles, so every composed pixel has drawn
            // pixels beneath it.
            DrawTiles(*stack.GetLayerBitmap(0), indexed ? 0 : 0xFFFFFF, {true, true, true, true},
                      1);
            // The blank colour our files give never-drawn tiles: index 0, or white.
            DrawTiles(*top, indexed ? 0 : 0xFFFFFF, {false, true, true, false}, 2);
            // Mask tiles 0 and 1: covering stripes; tile 2: never drawn, so transparent; tile 3:
            // wholly covering. Under tiles 0 and 3 the image was never drawn.
            DrawTiles(*mask, indexed ? QVLayerStack::kMaskClear8 : QVLayerStack::kMaskClear1,
                      {false, false, false, false}, 3);
            // Builds 8-wide stripes every 16 pixels across tile 0 and tile 1; the fill after the
            // loop covers tile 3 whole.
            for (int i = 0; i < kTile; i += 16) {
                mask->FillRect(0, i, 0, i + 8, kTile);
                mask->FillRect(0, kTile, i, kWidth, i + 8);
            }
            mask->FillRect(0, kTile, kTile, kWidth, kHeight);
            // Both layer indices are tried, giving the upper layer current and the upper layer
            // above the current one.
            ASSERT_TRUE(stack.SetIndex(current));

            const std::string qvl = (folder / "blank.qvl").string();
            {
                core::FileStream file(qvl, core::FileMode::Create);
                ASSERT_TRUE(qvl::Write(file, stack, false));
            }
            QVLayerStack read;
            {
                core::FileStream file(qvl, core::FileMode::OpenRead);
                qvl::Header header;
                std::string reason;
                ASSERT_TRUE(qvl::Read(file, read, header, reason)) << reason;
            }
            TUnionBitmap* readMask = nullptr;
            TUnionBitmap* readTop = read.GetLayerBitmap(1, &readMask);
            ASSERT_NE(readMask, nullptr);
            // These checks confirm the blank tiles survive the round trip as blank, so the render
            // below reads blank tiles rather than stored pixels.
            EXPECT_NE(UnionTables::Records(*readTop)[0][0].Blank, 0)
                << "the file kept the tile blank";
            EXPECT_NE(UnionTables::Records(*readMask)[0][2].Blank, 0)
                << "the file kept the tile blank";
            // The reference comes from the stack as read from the file, so both sides of the
            // comparison start from the same file.
            const auto composition = read.Composition();
            ASSERT_NE(composition, nullptr);
            const auto composed = union_test::ReadRows(*composition);

            const std::string png = (folder / "blank.png").string();
            const Result result = Quorda({"render", qvl, png, "--size",
                                          std::to_string(kWidth) + "x" + std::to_string(kHeight)});
            ASSERT_EQ(result.code, 0) << result.err;
            const QImage rendered =
                QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(rendered.width(), kWidth);
            ASSERT_EQ(rendered.height(), kHeight);
            int mismatches = 0;
            std::string first;
            for (int y = 0; y < kHeight; ++y) {
                const std::uint8_t* row = composed[static_cast<std::size_t>(y)].data();
                for (int x = 0; x < kWidth; ++x) {
                    QRgb want = 0;
                    if (indexed) {
                        // Indexed rows hold palette indices, which are mapped through the palette
                        // that was read back.
                        const gdi::RGBQuad entry = read.Palette[gdi::ReadPixel<8>(row, x)];
                        want = qRgb(entry.red, entry.green, entry.blue);
                    } else {
                        // 24-bit rows are stored blue, green, red, so bytes 2, 1 and 0 give red,
                        // green and blue.
                        want = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                    }
                    // OR-ing in 0xFF000000 ignores alpha. The post-increment test records only the
                    // first mismatch's position.
                    if ((rendered.pixel(x, y) | 0xFF000000u) != (want | 0xFF000000u) &&
                        mismatches++ == 0) {
                        first = std::to_string(x) + "," + std::to_string(y);
                    }
                }
            }
            EXPECT_EQ(mismatches, 0) << "first at " << first;
        }
    }
}

} // namespace
