// A stack's worth of very large union bitmaps in one process: 99 layers of 20 000 x 20 000
// pixels (a 24-bit image each, and a 1-bit mask for every layer above the bottom one, as the
// layer stack makes them) are made and painted within a 256 MB tile budget, under the usual
// soft limit of 1024 open files, and the process's peak memory stays within 400 MB. Its own
// test program, so that no other test has raised the peak before.

#include "imaging/storage/TUnionBitmap.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLayers = 99;
constexpr int kSide = 20000;
constexpr std::int64_t kPeakLimit = std::int64_t{400} << 20;

// A field of /proc/self/status in bytes (the file gives kB); -1 when missing.
std::int64_t StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key + ":")) {
            return std::stoll(line.substr(key.size() + 1)) * 1024;
        }
    }
    return -1;
}

using plix::test::OpenDescriptors;

gdi::ColorRef LayerColour(int layer) {
    return gdi::RGB(static_cast<std::uint8_t>(layer), static_cast<std::uint8_t>(255 - layer),
                    static_cast<std::uint8_t>(layer * 7));
}

// A few tiles filled, and a few rows written through row access across tile edges, at a
// place of its own for every layer.
void PaintLayer(TUnionBitmap& bitmap, int layer, gdi::ColorRef colour) {
    const int left = (layer * 977) % (kSide - 2000);
    const int top = (layer * 1447) % (kSide - 2000);
    bitmap.FillRect(colour, left, top, left + 1000, top + 700);
    ASSERT_TRUE(bitmap.BeginLineAccess());
    const int bytesPerPixel = bitmap.BitsPerPixel / 8;
    for (int y = top + 900; y < top + 904; ++y) {
        std::uint8_t* row = bitmap.GetLineSpan(y, left, 1500);
        ASSERT_NE(row, nullptr);
        if (bytesPerPixel == 0) {
            for (int x = left; x < left + 1500; ++x) {
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] & ~(0x80 >> (x % 8)));
            }
        } else {
            for (int x = left; x < left + 1500; ++x) {
                row[3 * x] = static_cast<std::uint8_t>(x);
                row[3 * x + 1] = static_cast<std::uint8_t>(y);
                row[3 * x + 2] = static_cast<std::uint8_t>(layer);
            }
        }
        bitmap.PutLineSpan(y, left, 1500);
    }
    bitmap.EndLineAccess();
}

} // namespace

TEST(UnionScale, NinetyNineLayersOfFourHundredMegapixels) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory makes the peak meaningless";
#endif
    plix::test::TempDir folder;
    ::setenv("QUORDA_SWAP_DIR", folder.path().c_str(), 1);
    ::setenv("QUORDA_MEMORY_BUDGET", "256M", 1);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);

    const int descriptorsBefore = OpenDescriptors();
    std::vector<std::unique_ptr<TUnionBitmap>> images;
    std::vector<std::unique_ptr<TUnionBitmap>> masks;
    for (int layer = 0; layer < kLayers; ++layer) {
        SCOPED_TRACE(testing::Message() << "layer " << layer);
        images.push_back(std::make_unique<TUnionBitmap>());
        ASSERT_TRUE(images.back()->Create(kSide, kSide, 24, {}));
        PaintLayer(*images.back(), layer, LayerColour(layer));
        if (layer > 0) {
            masks.push_back(std::make_unique<TUnionBitmap>());
            ASSERT_TRUE(masks.back()->Create(kSide, kSide, 1, {}));
            masks.back()->BackgroundColor = 1;
            PaintLayer(*masks.back(), layer, 0);
        }
    }
    // Every bitmap holds its swap file open and nothing else.
    const int bitmaps = kLayers * 2 - 1;
    EXPECT_EQ(OpenDescriptors() - descriptorsBefore, bitmaps);

    // What was painted reads back, from tiles in memory and from the swap files alike.
    for (const int layer : {0, 1, kLayers / 2, kLayers - 1}) {
        SCOPED_TRACE(testing::Message() << "layer " << layer);
        TUnionBitmap& image = *images[static_cast<std::size_t>(layer)];
        const int left = (layer * 977) % (kSide - 2000);
        const int top = (layer * 1447) % (kSide - 2000);
        ASSERT_TRUE(image.BeginLineAccess());
        const std::uint8_t* filled = image.GetLineSpan(top + 10, left + 999, 1);
        ASSERT_NE(filled, nullptr);
        EXPECT_EQ(filled[3 * (left + 999) + 2], gdi::GetRValue(LayerColour(layer)));
        const std::uint8_t* written = image.GetLineSpan(top + 903, left + 1499, 1);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written[3 * (left + 1499) + 2], layer);
        image.EndLineAccess();
        EXPECT_TRUE(image.LastStorageError().empty()) << image.LastStorageError();
    }

    const std::int64_t peak = StatusBytes("VmHWM");
    std::printf("peak RSS %.1f MB, %d descriptors for %d bitmaps\n",
                static_cast<double>(peak) / (1 << 20), OpenDescriptors() - descriptorsBefore,
                bitmaps);
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, kPeakLimit);
    images.clear();
    masks.clear();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
