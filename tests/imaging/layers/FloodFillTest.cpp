// The scan-line fill against a plain 4-connected breadth-first fill on the same pixels, the
// table of small cases and the visited bits of FloodFillMask.

#include "imaging/layers/FloodFill.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Pixels = std::vector<std::uint8_t>; // one 8-bit value per pixel, rows top-down

// An 8-bit union bitmap holding pixels.
std::unique_ptr<TUnionBitmap> MakeImage(const Pixels& pixels, int width, int height) {
    auto image = std::make_unique<TUnionBitmap>();
    std::array<gdi::RGBQuad, 256> palette{};
    EXPECT_TRUE(image->Create(width, height, 8, palette));
    EXPECT_TRUE(image->BeginLineAccess());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->GetLine(y);
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width, row);
        image->PutLineSpan(y, 0, width);
    }
    image->EndLineAccess();
    return image;
}

Pixels ReadImage(TUnionBitmap& image) {
    Pixels pixels;
    EXPECT_TRUE(image.BeginLineAccess());
    for (int y = 0; y < image.Height; ++y) {
        const std::uint8_t* row = image.GetLine(y);
        pixels.insert(pixels.end(), row, row + image.Width);
    }
    image.EndLineAccess();
    return pixels;
}

// Pixels from rows of characters: '.' is 0, '#' is 1.
Pixels FromArt(const std::vector<std::string>& art) {
    Pixels pixels;
    for (const std::string& line : art) {
        for (const char c : line) {
            pixels.push_back(c == '#' ? 1 : 0);
        }
    }
    return pixels;
}

// The 4-connected area of pixels equal to the seed's value within bounds, filled with value.
Pixels OracleFill(Pixels pixels, int width, gdi::Point seed, gdi::Rect bounds, std::uint8_t value) {
    const auto at = [&](int x, int y) -> std::uint8_t& {
        return pixels[static_cast<std::size_t>(y) * width + x];
    };
    const std::uint8_t old = at(seed.x, seed.y);
    std::deque<gdi::Point> queue{seed};
    at(seed.x, seed.y) = value;
    while (!queue.empty()) {
        const gdi::Point p = queue.front();
        queue.pop_front();
        for (const gdi::Point n : {gdi::Point{p.x + 1, p.y}, gdi::Point{p.x - 1, p.y},
                                   gdi::Point{p.x, p.y + 1}, gdi::Point{p.x, p.y - 1}}) {
            if (n.x >= bounds.left && n.x < bounds.right && n.y >= bounds.top &&
                n.y < bounds.bottom && at(n.x, n.y) == old) {
                at(n.x, n.y) = value;
                queue.push_back(n);
            }
        }
    }
    return pixels;
}

// A fill of the pixels equal to old with value, recording every x the callbacks see.
struct Recorder {
    std::uint8_t old = 0;
    std::uint8_t value = 9;
    std::vector<int> testedX;
    std::vector<int> setX;
    int setCalls = 0;
    views::FillTest Test() {
        return [this](std::uint8_t* row, std::uint8_t*, int x) {
            testedX.push_back(x);
            return row[x] == old;
        };
    }
    views::FillSet Set() {
        return [this](std::uint8_t* row, int x) {
            setX.push_back(x);
            ++setCalls;
            row[x] = value;
        };
    }
};

struct FillCase {
    const char* name;
    std::vector<std::string> art;
    gdi::Point seed;
    std::optional<gdi::Rect> bounds;
    gdi::Rect changed;
};

const FillCase kCases[] = {
    {"seed only", {"###", "#.#", "###"}, {1, 1}, std::nullopt, {1, 1, 2, 2}},
    {"seed only, set without a test", {"...", ".#.", "..."}, {1, 1}, std::nullopt, {1, 1, 2, 2}},
    {"diagonal neighbours not joined",
     {"..##", "..##", "##..", "##.."},
     {0, 0},
     std::nullopt,
     {0, 0, 2, 2}},
    {"pocket leaks out through a gap below",
     {"......", ".####.", ".#..#.", ".#.##.", ".#....", ".#####"},
     {2, 2},
     std::nullopt,
     {0, 0, 6, 6}},
    {"u shape reached from below", {".#.#.", ".#.#.", "....."}, {4, 0}, std::nullopt, {0, 0, 5, 3}},
    {"bounds never left",
     {".....", ".....", ".....", "....."},
     {2, 1},
     gdi::Rect{1, 1, 4, 3},
     {1, 1, 4, 3}},
    {"bounds beyond the image are clipped",
     {"...", "..."},
     {0, 0},
     gdi::Rect{-5, -5, 50, 50},
     {0, 0, 3, 2}},
};

TEST(FloodFill, TableOfCases) {
    for (const FillCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int width = static_cast<int>(c.art.front().size());
        const int height = static_cast<int>(c.art.size());
        const Pixels before = FromArt(c.art);
        auto image = MakeImage(before, width, height);
        Recorder recorder;
        recorder.old = before[static_cast<std::size_t>(c.seed.y) * width + c.seed.x];
        gdi::Rect changed{};
        views::FloodFill(*image, nullptr, c.seed, recorder.Test(), recorder.Set(), changed,
                         c.bounds ? &*c.bounds : nullptr);
        const gdi::Rect area =
            c.bounds
                ? gdi::Rect{std::max(0, c.bounds->left), std::max(0, c.bounds->top),
                            std::min(width, c.bounds->right), std::min(height, c.bounds->bottom)}
                : gdi::Rect{0, 0, width, height};
        EXPECT_EQ(ReadImage(*image), OracleFill(before, width, c.seed, area, recorder.value));
        EXPECT_EQ(changed.left, c.changed.left);
        EXPECT_EQ(changed.top, c.changed.top);
        EXPECT_EQ(changed.right, c.changed.right);
        EXPECT_EQ(changed.bottom, c.changed.bottom);
        for (const int x : recorder.testedX) {
            EXPECT_TRUE(x >= area.left && x < area.right) << "tested x " << x;
        }
        for (const int x : recorder.setX) {
            EXPECT_TRUE(x >= area.left && x < area.right) << "set x " << x;
        }
    }
}

// Seeds outside the picture or the bounds, empty bounds and missing callbacks fill nothing.
TEST(FloodFill, BadInputFillsNothing) {
    const Pixels before(6 * 4, 0);
    const gdi::Rect inner{1, 1, 3, 3};
    const gdi::Rect empty{3, 3, 3, 3};
    struct Case {
        const char* name;
        gdi::Point seed;
        const gdi::Rect* bounds;
    };
    const Case cases[] = {{"left of the picture", {-1, 0}, nullptr},
                          {"below the picture", {0, 4}, nullptr},
                          {"far outside", {INT32_MAX, INT32_MIN}, nullptr},
                          {"outside the bounds", {4, 1}, &inner},
                          {"empty bounds", {3, 3}, &empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(before, 6, 4);
        Recorder recorder;
        gdi::Rect changed{1, 2, 3, 4};
        views::FloodFill(*image, nullptr, c.seed, recorder.Test(), recorder.Set(), changed,
                         c.bounds);
        EXPECT_TRUE(changed.IsEmpty());
        EXPECT_EQ(recorder.setCalls, 0);
        EXPECT_EQ(ReadImage(*image), before);
    }
    TUnionBitmap uncreated;
    Recorder recorder;
    gdi::Rect changed{};
    views::FloodFill(uncreated, nullptr, {0, 0}, recorder.Test(), recorder.Set(), changed, nullptr);
    EXPECT_EQ(recorder.setCalls, 0);
}

// Random mazes spanning three tile columns and two tile rows: the fill equals the oracle, and
// each filled pixel is set once (a run reached from above and below is not filled twice).
TEST(FloodFill, MazesAcrossTileEdgesMatchTheOracle) {
    constexpr int kWidth = 1000;
    constexpr int kHeight = 500;
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("maze " + std::to_string(seed));
        std::mt19937 random(seed);
        std::bernoulli_distribution wall(0.3);
        Pixels before(static_cast<std::size_t>(kWidth) * kHeight);
        for (auto& pixel : before) {
            pixel = wall(random) ? 1 : 0;
        }
        // A corridor along both tile edges keeps the area large.
        for (int x = 0; x < kWidth; ++x) {
            before[static_cast<std::size_t>(479) * kWidth + x] = 0;
        }
        for (int y = 0; y < kHeight; ++y) {
            before[static_cast<std::size_t>(y) * kWidth + 480] = 0;
        }
        auto image = MakeImage(before, kWidth, kHeight);
        Recorder recorder;
        gdi::Rect changed{};
        views::FloodFill(*image, nullptr, {480, 479}, recorder.Test(), recorder.Set(), changed,
                         nullptr);
        const Pixels expected =
            OracleFill(before, kWidth, {480, 479}, {0, 0, kWidth, kHeight}, recorder.value);
        EXPECT_EQ(ReadImage(*image), expected);
        const auto filled = std::count(expected.begin(), expected.end(), recorder.value);
        EXPECT_EQ(recorder.setCalls, filled);
        EXPECT_EQ(changed.left, 0);
        EXPECT_EQ(changed.top, 0);
        EXPECT_EQ(changed.right, kWidth);
        EXPECT_EQ(changed.bottom, kHeight);
    }
}

// A serpentine far taller than the rows the fill keeps at a time: the fill runs down, up and
// down again, so rows it changed leave its cache and come back; nothing of them may be lost.
TEST(FloodFill, SerpentineTallerThanTheKeptRows) {
    constexpr int kWidth = 30;
    constexpr int kHeight = 8600; // above the 8192 rows the fill keeps at most
    Pixels before(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        // Walls at x = 9 (open at the bottom) and x = 19 (open at the top).
        before[static_cast<std::size_t>(y) * kWidth + 9] = y < kHeight - 1 ? 1 : 0;
        before[static_cast<std::size_t>(y) * kWidth + 19] = y > 0 ? 1 : 0;
    }
    auto image = MakeImage(before, kWidth, kHeight);
    Recorder recorder;
    gdi::Rect changed{};
    views::FloodFill(*image, nullptr, {0, 0}, recorder.Test(), recorder.Set(), changed, nullptr);
    const Pixels expected =
        OracleFill(before, kWidth, {0, 0}, {0, 0, kWidth, kHeight}, recorder.value);
    EXPECT_EQ(ReadImage(*image), expected);
    EXPECT_EQ(recorder.setCalls, std::count(expected.begin(), expected.end(), recorder.value));
    EXPECT_EQ(changed.right, kWidth);
    EXPECT_EQ(changed.bottom, kHeight);
}

// Callbacks may look at any pixel of the rows they are given: a test that also checks the left
// neighbour in the image and in the mask fills the same pixels of a pattern placed across the
// first tile edge (pattern columns 9 and 10 are x = 479 and 480) as of the same pattern alone
// in a picture narrower than a tile. The seeds lie on the right, so rows are reached there
// first.
TEST(FloodFill, CallbacksSeeWholeRowsAcrossTileEdges) {
    constexpr int kPatternWidth = 20;
    constexpr int kHeight = 60;
    constexpr int kWideWidth = 960;
    constexpr int kOffset = 470;
    // Joins: 0 in the image and the mask, and no 1 left of it in either.
    const views::FillTest test = [](std::uint8_t* row, std::uint8_t* maskRow, int x) {
        const bool leftClear = x == 0 || (row[x - 1] != 1 && maskRow[x - 1] != 1);
        return row[x] == 0 && maskRow[x] == 0 && leftClear;
    };
    const views::FillSet set = [](std::uint8_t* row, int x) { row[x] = 9; };
    const auto fill = [&](const Pixels& image, const Pixels& mask, int width, gdi::Point seed) {
        auto imageBitmap = MakeImage(image, width, kHeight);
        auto maskBitmap = MakeImage(mask, width, kHeight);
        gdi::Rect changed{};
        views::FloodFill(*imageBitmap, maskBitmap.get(), seed, test, set, changed, nullptr);
        return ReadImage(*imageBitmap);
    };
    // The wide picture: the pattern at kOffset, walls (2) around it in the image, 0 in the mask.
    const auto widen = [&](const Pixels& pattern, std::uint8_t outside) {
        Pixels wide(static_cast<std::size_t>(kWideWidth) * kHeight, outside);
        for (int y = 0; y < kHeight; ++y) {
            std::copy_n(pattern.begin() + static_cast<std::ptrdiff_t>(y) * kPatternWidth,
                        kPatternWidth,
                        wide.begin() + static_cast<std::ptrdiff_t>(y) * kWideWidth + kOffset);
        }
        return wide;
    };
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("pattern " + std::to_string(seed));
        std::mt19937 random(seed);
        std::discrete_distribution<int> pick({6, 1, 1}); // mostly open, some 1s, some walls
        Pixels image(static_cast<std::size_t>(kPatternWidth) * kHeight);
        Pixels mask(image.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(pick(random));
            mask[i] = static_cast<std::uint8_t>(pick(random) == 1 ? 1 : 0);
        }
        // Two open columns on the right join the seed to every row.
        for (int y = 0; y < kHeight; ++y) {
            const auto i = static_cast<std::size_t>(y) * kPatternWidth + kPatternWidth - 2;
            image[i] = image[i + 1] = 0;
            mask[i] = mask[i + 1] = 0;
        }
        const gdi::Point start{kPatternWidth - 1, kHeight / 2};
        const Pixels small = fill(image, mask, kPatternWidth, start);
        const Pixels wide =
            fill(widen(image, 2), widen(mask, 0), kWideWidth, {start.x + kOffset, start.y});
        ASSERT_GT(std::count(small.begin(), small.end(), 9), 20);
        EXPECT_EQ(widen(small, 2), wide);
    }
}

// FloodFillMask: the visited bits are the area, the image keeps its pixels, set may be absent.
TEST(FloodFillMask, VisitedBitsAreTheAreaAndTheImageIsUntouched) {
    const Pixels before =
        FromArt({"..#.......", "..#.####..", "..#.#..#..", "....#..#.#", "#####..#.."});
    auto image = MakeImage(before, 10, 5);
    const Pixels expected = OracleFill(before, 10, {0, 0}, {0, 0, 10, 5}, 7);
    const views::FillTest isBackground = [](std::uint8_t* row, std::uint8_t*, int x) {
        return row[x] == 0;
    };
    for (const bool withSet : {true, false}) {
        SCOPED_TRACE(withSet ? "with set" : "without set");
        int sets = 0;
        const views::FillSet set = [&](std::uint8_t* row, int x) {
            ++sets;
            row[x] = 7;
        };
        QVBitmap visited;
        visited.Create(3, 3, 8); // reallocated at the image's size and cleared
        visited.Lock();
        visited.Fill(0xFF);
        gdi::Rect changed{};
        ASSERT_TRUE(views::FloodFillMask(*image, nullptr, {0, 0}, isBackground,
                                         withSet ? set : views::FillSet{}, changed, visited,
                                         nullptr));
        ASSERT_EQ(visited.Width, 10);
        ASSERT_EQ(visited.Height, 5);
        ASSERT_EQ(visited.BitsPerPixel, 1);
        int marked = 0;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool bit = (visited.ScanLine(y)[x / 8] & (0x80 >> (x % 8))) != 0;
                EXPECT_EQ(bit, expected[static_cast<std::size_t>(y) * 10 + x] == 7)
                    << x << "," << y;
                marked += bit ? 1 : 0;
            }
        }
        EXPECT_EQ(sets, withSet ? marked : 0);
        EXPECT_EQ(ReadImage(*image), before);
        EXPECT_EQ(changed.left, 0);
        EXPECT_EQ(changed.right, 10);
        EXPECT_EQ(changed.bottom, 5);
    }
}

} // namespace
