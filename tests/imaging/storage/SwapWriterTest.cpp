// Evicted tiles are written to the swap file on a thread of their own: a tile needed again
// before its write ends reads its newest pixels, the slots end with exactly the tile bytes, a
// refused write is reported and loses nothing, and a picture dropped with writes queued goes
// cleanly.

#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using union_test::Greys;
using union_test::RandomRows;
using union_test::ReadRows;
using union_test::ScopedBudget;
using union_test::WriteRows;
using Rows = std::vector<std::vector<std::uint8_t>>;

// Rewrites a span of a row of each tile picked in turn and reads back at once a span of the
// tile picked before, which the rewrite's load has most likely just evicted.
void RewriteAndReadBack(TUnionBitmap& bitmap, Rows& model, unsigned seed, int rounds) {
    std::mt19937 random(seed);
    const int tiles = bitmap.Cols * bitmap.Rows;
    int before = 0;
    ASSERT_TRUE(bitmap.BeginLineAccess());
    for (int round = 0; round < rounds; ++round) {
        const int tile = static_cast<int>(random() % static_cast<unsigned>(tiles));
        const int x = (tile % bitmap.Cols) * 480 + static_cast<int>(random() % 400);
        const int y = (tile / bitmap.Cols) * 480 + static_cast<int>(random() % 480);
        std::uint8_t* line = bitmap.GetLineSpan(y, x, 64); // pixel x at byte x
        ASSERT_NE(line, nullptr);
        const auto value = static_cast<std::uint8_t>(random());
        std::fill_n(line + x, 64, value);
        bitmap.PutLineSpan(y, x, 64);
        std::fill_n(model[static_cast<std::size_t>(y)].begin() + x, 64, value);

        const int backX = (before % bitmap.Cols) * 480;
        const int backY = (before / bitmap.Cols) * 480 + round % 480;
        const std::uint8_t* back = bitmap.GetLineSpan(backY, backX, 480);
        ASSERT_NE(back, nullptr);
        const auto& expected = model[static_cast<std::size_t>(backY)];
        ASSERT_TRUE(std::equal(back + backX, back + backX + 480, expected.begin() + backX))
            << "round " << round << ", tile " << before;
        before = tile;
    }
    bitmap.EndLineAccess();
}

// The picture read back equals the model (the first differing row named, not printed).
void ExpectPicture(TUnionBitmap& bitmap, const Rows& model) {
    const Rows rows = ReadRows(bitmap);
    ASSERT_EQ(rows.size(), model.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        ASSERT_TRUE(rows[y] == model[y]) << "row " << y;
    }
}

// The level-0 slots of the swap file, compared with the rows of the model.
void ExpectSlotsHold(TUnionBitmap& bitmap, const Rows& model) {
    std::ifstream file(bitmap.SwapFileName, std::ios::binary);
    ASSERT_TRUE(file);
    for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
        const TileRecord& record = UnionTables::Records(bitmap)[0][static_cast<std::size_t>(tile)];
        const gdi::Rect& rect = UnionTables::Rects(bitmap)[0][static_cast<std::size_t>(tile)];
        std::vector<char> slot(static_cast<std::size_t>(record.ByteSize));
        file.seekg(record.FileOffset);
        ASSERT_TRUE(file.read(slot.data(), static_cast<std::streamsize>(slot.size())));
        const auto stride = static_cast<std::size_t>(gdi::Bitmap::StrideFor(rect.Width(), 8));
        for (int row = 0; row < rect.Height(); ++row) {
            const auto& expected = model[static_cast<std::size_t>(rect.top + row)];
            const auto* stored = reinterpret_cast<const std::uint8_t*>(slot.data()) + row * stride;
            ASSERT_TRUE(std::equal(stored, stored + rect.Width(), expected.begin() + rect.left))
                << "tile " << tile << ", row " << row;
        }
    }
}

} // namespace

// Budgets keeping no tile and one write under way, and keeping about 32 tiles with some 24
// writes queued (see the budget formula in TUnionBitmap.h; 8 bits, 3840 wide).
class SwapWriterBudget : public testing::TestWithParam<const char*> {};

TEST_P(SwapWriterBudget, TilesReloadedAtOnceReadTheirNewestPixels) {
    plix::test::TempDir folder;
    const plix::test::ScopedEnv swapDir("QUORDA_SWAP_DIR", folder.path().string());
    const ScopedBudget budget(GetParam());
    TUnionBitmap bitmap;
    const auto greys = Greys();
    ASSERT_TRUE(bitmap.Create(3840, 3840, 8, greys));
    Rows model = RandomRows(bitmap, 7);
    WriteRows(bitmap, model);
    RewriteAndReadBack(bitmap, model, 11, 600);
    ExpectPicture(bitmap, model);
    ASSERT_TRUE(bitmap.SwapOutAll());
    EXPECT_TRUE(bitmap.LastStorageError().empty()) << bitmap.LastStorageError();
    ExpectSlotsHold(bitmap, model);
    ExpectPicture(bitmap, model);
}

INSTANTIATE_TEST_SUITE_P(Budgets, SwapWriterBudget, testing::Values("1K", "178M"));

// A write refused by the system (files may not grow past the slots of the first five tiles)
// is reported as a write made at once would be, and its tile keeps its pixels until there is
// room: read back before anyone asked for the reason, and written out once there is room.
TEST(SwapWriter, RefusedWritesAreReportedAndLoseNothing) {
    plix::test::TempDir folder;
    const plix::test::ScopedEnv swapDir("QUORDA_SWAP_DIR", folder.path().string());
    const ScopedBudget budget("24M");
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(2400, 2400, 24, {}));
    const Rows model = RandomRows(bitmap, 3);

    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(100 + 5 * 691200);
    ::setrlimit(RLIMIT_FSIZE, &limited);
    WriteRows(bitmap, model);
    const Rows whileRefused = ReadRows(bitmap);
    const bool keptWhileRefused = whileRefused == model;
    const std::string expected =
        "The swap file in " + folder.path().string() + " could not be written: File too large";
    const TUnionBitmap& view = bitmap;
    const std::string seen = view.LastStorageError();
    const bool allWritten = bitmap.SwapOutAll();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(keptWhileRefused);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(bitmap.LastStorageError(), expected);
    EXPECT_FALSE(allWritten);
    EXPECT_FALSE(bitmap.LoadLists[0].empty()) << "refused tiles stay in memory";
    EXPECT_TRUE(bitmap.SwapOutAll());
    EXPECT_TRUE(bitmap.LoadLists[0].empty());
    ExpectPicture(bitmap, model);
}

// Pictures dropped (destroyed, freed, made anew) while writes are queued: nothing is written
// to a removed file, and the swap file goes.
TEST(SwapWriter, PicturesGoWithWritesQueued) {
    plix::test::TempDir folder;
    const plix::test::ScopedEnv swapDir("QUORDA_SWAP_DIR", folder.path().string());
    const ScopedBudget budget("64M");
    std::vector<std::string> names;
    for (int round = 0; round < 3; ++round) {
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(2400, 1920, 24, {}));
        const Rows model = RandomRows(bitmap, static_cast<unsigned>(round));
        WriteRows(bitmap, model);
        names.push_back(bitmap.SwapFileName);
        if (round == 1) {
            bitmap.Free();
            EXPECT_FALSE(core::PrivateFile::Exists(names.back()));
        }
        if (round == 2) {
            ASSERT_TRUE(bitmap.Create(1920, 1920, 24, {}));
            const Rows again = RandomRows(bitmap, 9);
            WriteRows(bitmap, again);
            ExpectPicture(bitmap, again);
            names.push_back(bitmap.SwapFileName);
        }
    }
    for (const std::string& name : names) {
        EXPECT_FALSE(core::PrivateFile::Exists(name)) << name;
    }
}
