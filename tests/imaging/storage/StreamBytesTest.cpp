// The stored bytes of a union bitmap as a contract: the tiled stream in modes 0 and 2 (the
// layer files' form included), the flat form and the swap file, each of a fixed picture per depth,
// checked against the checksum of the bytes these forms have always had. A picture of 1000 x 500
// pixels has short last tiles in both directions; it is drawn only in part, so that blank tiles are
// stored as blank.

#include "imaging/storage/TiledStream.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::uint32_t Checksum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Random pixels in the top left 500 x 480 (tiles 0 and 1), one fill in the bottom right tile;
// tiles 3 and 4 stay blank.
void Draw(TUnionBitmap& bitmap, int depth) {
    const auto palette = union_test::Greys();
    std::span<const gdi::RGBQuad> given;
    if (depth == 8) {
        given = palette;
    }
    ASSERT_TRUE(bitmap.Create(1000, 500, depth, given));
    const auto rows = union_test::RandomRows(bitmap, 20 + static_cast<unsigned>(depth));
    const std::size_t bytes = (std::size_t{500} * static_cast<std::size_t>(depth) + 7) / 8;
    ASSERT_TRUE(bitmap.BeginLineAccess());
    for (int y = 0; y < 480; ++y) {
        std::uint8_t* line = bitmap.GetLineSpan(y, 0, 500);
        ASSERT_NE(line, nullptr);
        std::copy_n(rows[static_cast<std::size_t>(y)].begin(), bytes, line);
        bitmap.PutLineSpan(y, 0, 500);
    }
    bitmap.EndLineAccess();
    bitmap.FillRect(depth == 24 ? 0x123456 : 1, 970, 490, 1000, 500);
}

struct Expected {
    int depth;
    std::uint32_t tiled0;
    std::uint32_t tiled2;
    std::uint32_t flat2;
    std::uint32_t swap;
};

} // namespace

TEST(TUnionBitmapStream, StoredBytesStayTheSame) {
    const Expected cases[] = {
        {1, 0xD33B5F94, 0xB7E46368, 0x49FC3580, 0x607E1AE6},
        {8, 0x3E92DAC7, 0x3A05919D, 0x366985FE, 0x9BE94BB3},
        {24, 0xAB73D265, 0x702C3833, 0xA3FEF2D0, 0xF6A632D8},
    };
    for (const Expected& expected : cases) {
        SCOPED_TRACE(expected.depth);
        TUnionBitmap bitmap;
        Draw(bitmap, expected.depth);
        const auto saved = [&](int mode, bool flat) {
            core::MemoryStream stream;
            EXPECT_TRUE(bitmap.SaveToStream(stream, mode, nullptr, flat));
            return Checksum(stream.Bytes());
        };
        const std::uint32_t tiled0 = saved(0, false);
        const std::uint32_t tiled2 = saved(2, false);
        const std::uint32_t flat2 = saved(2, true);
        core::MemoryStream layerForm;
        ASSERT_TRUE(SaveTiled(bitmap, layerForm));
        EXPECT_EQ(Checksum(layerForm.Bytes()), expected.tiled2);
        ASSERT_TRUE(bitmap.SwapOutAll());
        std::ifstream swapFile(bitmap.SwapFileName, std::ios::binary);
        const std::vector<std::uint8_t> swap{std::istreambuf_iterator<char>(swapFile), {}};
        EXPECT_EQ(tiled0, expected.tiled0);
        EXPECT_EQ(tiled2, expected.tiled2);
        EXPECT_EQ(flat2, expected.flat2);
        EXPECT_EQ(Checksum(swap), expected.swap);
    }
}
