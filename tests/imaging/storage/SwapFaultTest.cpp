// The swap file when the disk refuses it: a tile that cannot be written stays in memory,
// intact, the reason is readable, eviction moves on to tiles that can go, and everything
// reaches the disk once there is room again. Also the swap file's worst-case size and a tile
// whose slot cannot be read back.

#include "imaging/storage/SwapSpace.h"
#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using union_test::ReadRows;
using union_test::ScopedBudget;

using plix::test::ScopedEnv;

// A disk that refuses writes until Lift: made by Refuse, after the picture's swap file exists.
class FullDisk {
public:
    virtual ~FullDisk() = default;
    // The folder the swap file goes to; empty when this kind of fault cannot be made here.
    virtual std::string Folder() = 0;
    virtual void Refuse() = 0;
    virtual void Lift() = 0;
};

// Files may not grow beyond a limit (RLIMIT_FSIZE): writes past it fail with EFBIG instead of
// raising SIGXFSZ, which is ignored meanwhile.
class FileSizeLimit : public FullDisk {
public:
    explicit FileSizeLimit(std::int64_t limit) : limit_(limit) {}
    ~FileSizeLimit() override { Lift(); }
    std::string Folder() override { return folder_.path().string(); }
    void Refuse() override {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(limit_);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        active_ = true;
    }
    void Lift() override {
        if (active_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, oldHandler_);
            active_ = false;
        }
    }

private:
    plix::test::TempDir folder_;
    std::int64_t limit_;
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

// A small memory file system that fills up; lifted by growing it.
class SmallFileSystem : public FullDisk {
public:
    explicit SmallFileSystem(const char* size) : size_(size) {}
    ~SmallFileSystem() override {
        if (mounted_) {
            ::umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    std::string Folder() override {
        if (!mounted_) {
            const std::string options = std::string("size=") + size_;
            mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        }
        return mounted_ ? folder_.path().string() : std::string();
    }
    void Refuse() override {} // full by its size
    void Lift() override {
        ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_REMOUNT, "size=256m");
    }

private:
    plix::test::TempDir folder_;
    const char* size_;
    bool mounted_ = false;
};

constexpr int kSide = 2400;        // 5 x 5 tiles
constexpr int kPaintedRows = 3;    // tile rows 0..2 are painted, 3..4 stay blank
constexpr int kTileBytes = 691200; // one level-0 tile: 480 rows of 1440 bytes
// Keeps two level-0 tiles of this picture (see the budget formula in TUnionBitmap.h).
constexpr const char* kTwoTileBudget = "24M";

gdi::ColorRef TileColour(int tile) {
    return gdi::RGB(static_cast<std::uint8_t>(tile * 17), static_cast<std::uint8_t>(255 - tile * 9),
                    static_cast<std::uint8_t>(40 + tile * 5));
}

// What the picture holds after Paint, as rows of blue-green-red bytes.
std::vector<std::vector<std::uint8_t>> Expected(gdi::ColorRef background) {
    std::vector<std::vector<std::uint8_t>> rows(kSide, std::vector<std::uint8_t>(kSide * 3));
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const int tile = (y / 480) * 5 + x / 480;
            gdi::ColorRef colour = y / 480 < kPaintedRows ? TileColour(tile) : background;
            // A small square of each painted tile in another colour.
            if (y / 480 < kPaintedRows && x % 480 >= 100 && x % 480 < 140 && y % 480 >= 7 &&
                y % 480 < 30) {
                colour = gdi::RGB(1, 2, 3);
            }
            rows[y][3 * x] = gdi::GetBValue(colour);
            rows[y][3 * x + 1] = gdi::GetGValue(colour);
            rows[y][3 * x + 2] = gdi::GetRValue(colour);
        }
    }
    return rows;
}

void Paint(TUnionBitmap& bitmap) {
    for (int tile = 0; tile < kPaintedRows * 5; ++tile) {
        const int left = (tile % 5) * 480;
        const int top = (tile / 5) * 480;
        bitmap.FillRect(TileColour(tile), left, top, left + 480, top + 480);
        bitmap.FillRect(gdi::RGB(1, 2, 3), left + 100, top + 7, left + 140, top + 30);
    }
}

std::size_t InMemory(const TUnionBitmap& bitmap) {
    return bitmap.LoadLists[0].size();
}

} // namespace

struct FaultCase {
    const char* name;
    std::function<std::unique_ptr<FullDisk>()> make;
    const char* reason;
};

class SwapFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SwapFault, RefusedWritesKeepTilesAndEvictionMovesOn) {
    const FaultCase& c = GetParam();
    const std::unique_ptr<FullDisk> disk = c.make();
    const std::string folder = disk->Folder();
    if (folder.empty()) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    const ScopedEnv swapDir("QUORDA_SWAP_DIR", folder);
    const ScopedBudget budget(kTwoTileBudget);
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(kSide, kSide, 24, {}));
    disk->Refuse();

    Paint(bitmap);
    EXPECT_EQ(bitmap.LastStorageError(),
              "The swap file in " + folder + " could not be written: " + c.reason);
    // Painted tiles are either on disk or in memory with their pixels: none is dropped.
    std::vector<int> written;
    std::size_t refused = 0;
    for (int tile = 0; tile < kPaintedRows * 5; ++tile) {
        if (UnionTables::Tiles(bitmap)[0][tile]->Allocated()) {
            ++refused;
        } else {
            written.push_back(tile);
        }
    }
    EXPECT_EQ(InMemory(bitmap), refused);
    ASSERT_FALSE(written.empty());
    ASSERT_GT(refused, 2u) << "the disk took every tile";

    // Blank tiles, and tiles whose slots the disk already holds, still make room: after
    // the first, each load evicts the one before, and what is kept does not grow.
    const std::size_t kept = InMemory(bitmap);
    for (int tile = kPaintedRows * 5; tile < 25; ++tile) {
        ASSERT_TRUE(bitmap.MakePresent(tile, 0));
        EXPECT_LE(InMemory(bitmap), kept + 1) << "blank tile " << tile;
    }
    for (const int tile : written) {
        ASSERT_TRUE(bitmap.MakePresent(tile, 0));
        EXPECT_LE(InMemory(bitmap), kept + 1) << "written tile " << tile;
    }

    // Writing everything out fails; only the refused tiles stay.
    EXPECT_FALSE(bitmap.SwapOutAll());
    EXPECT_EQ(InMemory(bitmap), refused);

    // With room again every tile goes to disk and reads back as painted.
    disk->Lift();
    EXPECT_TRUE(bitmap.SwapOutAll());
    EXPECT_EQ(InMemory(bitmap), 0u);
    const auto rows = ReadRows(bitmap);
    const auto expected = Expected(bitmap.BackgroundColor);
    ASSERT_EQ(rows.size(), expected.size());
    for (int y = 0; y < kSide; ++y) {
        ASSERT_EQ(rows[y], expected[y]) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SwapFault,
    testing::Values(
        // The slots of tiles 0..4 lie below the limit, the others beyond it.
        FaultCase{"FileSizeLimit",
                  [] { return std::make_unique<FileSizeLimit>(100 + 5 * kTileBytes); },
                  "File too large"},
        // Room for about six tiles.
        FaultCase{"FullFileSystem", [] { return std::make_unique<SmallFileSystem>("4m"); },
                  "No space left on device"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A slot that cannot be read back (here: the file cut short behind the bitmap's back) makes the
// operations that need the tile fail instead of handing out other pixels.
TEST(SwapRead, UnreadableTileFailsTheRead) {
    plix::test::TempDir folder;
    const ScopedEnv swapDir("QUORDA_SWAP_DIR", folder.path().string());
    const ScopedBudget budget(kTwoTileBudget);
    TUnionBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(kSide, kSide, 24, {}));
    Paint(bitmap);
    // Blank tiles are the ones in memory now: the loads below evict them without writing,
    // which would lengthen the file again.
    ASSERT_TRUE(bitmap.MakePresent(15, 0));
    ASSERT_TRUE(bitmap.MakePresent(16, 0));
    ASSERT_FALSE(UnionTables::Tiles(bitmap)[0][0]->Allocated());
    ASSERT_EQ(::truncate(bitmap.SwapFileName.c_str(), 100), 0);

    EXPECT_FALSE(bitmap.MakePresent(0, 0));
    EXPECT_EQ(bitmap.GetTileDC(0, 0), nullptr);
    ASSERT_TRUE(bitmap.BeginLineAccess());
    EXPECT_EQ(bitmap.GetLine(3), nullptr);
    // Other tiles read as before.
    const std::uint8_t* row = bitmap.GetLineSpan(1500, 0, 480);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 0xFF);
    bitmap.EndLineAccess();
    EXPECT_FALSE(UnionTables::Tiles(bitmap)[0][0]->Allocated());
}

// The swap file is made at the length SwapFileSizeFor gives; the warning compares that length
// with the free space of the swap directory.
TEST(SwapSpace, WorstCaseIsTheSwapFileLength) {
    plix::test::TempDir folder;
    const ScopedEnv swapDir("QUORDA_SWAP_DIR", folder.path().string());
    struct Case {
        int width;
        int height;
        int depth;
    };
    for (const Case& c : {Case{1000, 500, 24}, Case{1, 1, 1}, Case{481, 959, 8},
                          Case{2000, 1500, 24}, Case{3000, 17, 1}, Case{7, 4000, 8}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth);
        TUnionBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(c.width, c.height, c.depth, {}));
        struct stat status {};
        ASSERT_EQ(::stat(bitmap.SwapFileName.c_str(), &status), 0);
        EXPECT_EQ(TUnionBitmap::SwapFileSizeFor(c.width, c.height, c.depth), status.st_size);
    }
    EXPECT_EQ(TUnionBitmap::SwapFileSizeFor(0, 10, 24), 0);
    EXPECT_EQ(TUnionBitmap::SwapFileSizeFor(10, 10, 16), 0);
    // 20 000 x 20 000 at 24 bits: about 1.6 GB, a third more than level 0's 1.2 GB.
    const std::int64_t large = TUnionBitmap::SwapFileSizeFor(20000, 20000, 24);
    EXPECT_GT(large, std::int64_t{20000} * 20000 * 3);
    EXPECT_LT(large, std::int64_t{20000} * 20000 * 3 * 4 / 3 + 200 * 1024 * 1024);

    EXPECT_EQ(swap_space::Directory(), folder.path().string());
    const std::optional<std::int64_t> free = swap_space::FreeBytes(folder.path().string());
    ASSERT_TRUE(free.has_value());
    EXPECT_FALSE(swap_space::SwapSpaceWarning(1024).has_value());
    const std::optional<std::string> warning = swap_space::SwapSpaceWarning(*free + (1 << 30));
    ASSERT_TRUE(warning.has_value());
    EXPECT_NE(warning->find(folder.path().string()), std::string::npos) << *warning;
    EXPECT_NE(warning->find("QUORDA_SWAP_DIR"), std::string::npos) << *warning;
    EXPECT_FALSE(swap_space::FreeBytes((folder / "missing").string()).has_value());
}

TEST(SwapSpace, FormatBytes) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "0 bytes"}, Case{1023, "1023 bytes"}, Case{1024, "1.0 KB"},
          Case{3 * 1024 * 1024 + 200 * 1024, "3.2 MB"}, Case{std::int64_t{3} << 39, "1.5 TB"}}) {
        EXPECT_EQ(swap_space::FormatBytes(c.bytes), c.text);
    }
}
