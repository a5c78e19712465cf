// Masks zoomed out: at 1:2, 1:4, 1:8 and 1:16 the layered view draws from the smaller levels,
// where a mask must still mean what it means at full size. A layer whose mask is transparent
// everywhere shows exactly as the same stack with that layer hidden, and a covering mask covers,
// whatever the palette holds at 0 and 255 (reduced through the palette, a transparent 255 came
// back as whichever entry first has its colour). The same through a tiled layer file, also one
// whose stored smaller mask levels were reduced as colours.

#include "imaging/layers/QvlFile.h"
#include "imaging/storage/TiledStream.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/storage/UnionTestSupport.h"
#include "tests/imaging/views/LayerViewSupport.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <string>

namespace {

using views_test::DistinctPalette;
using Palette = QVLayerStack::PaletteArray;

constexpr gdi::ColorRef kControlColour = gdi::RGB(255, 0, 255);
constexpr int kWidth = 600; // 2 x 2 tiles, the last ones short
constexpr int kHeight = 500;
constexpr int kBlock = 32; // every picture is uniform in blocks of 32, so any zoom samples it
constexpr int kUnderTest = 1;

enum class MaskKind { Transparent, Covering };

// Stored values: layer 0 in blocks, layer 1 (the one under test) one value with its mask whole,
// layers 2 and 3 one value each, covering a rectangle that straddles tile edges.
struct Upper {
    std::uint32_t value;
    gdi::Rect covers;
};
const std::array<Upper, 3> kUpper = {
    {{200, {0, 0, 0, 0}}, {50, {64, 64, 544, 256}}, {90, {448, 288, 576, 500}}}};

std::uint32_t Bottom(int x, int y) {
    return 10 + static_cast<std::uint32_t>((x / kBlock + 2 * (y / kBlock)) % 7) * 20;
}

// The colour a stored value stands for in 24-bit layers.
gdi::ColorRef Rgb(std::uint32_t value) {
    return gdi::RGB(static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(255 - value),
                    static_cast<std::uint8_t>(value * 3));
}

struct StackCase {
    const char* name;
    int depth;
    Palette palette;
};

// Palettes where entries 0 and 255 differ and where they (or 255 and a lower entry) coincide.
std::vector<StackCase> StackCases() {
    Palette blackEnds = union_test::Greys();
    blackEnds[255] = blackEnds[0];
    Palette whiteAt17 = DistinctPalette();
    whiteAt17[17] = whiteAt17[255];
    return {{"8-bit, distinct entries", 8, DistinctPalette()},
            {"8-bit, greys", 8, union_test::Greys()},
            {"8-bit, entries 0 and 255 both black", 8, blackEnds},
            {"8-bit, entry 255 also at 17", 8, whiteAt17},
            {"24-bit, 1-bit masks", 24, {}}};
}

gdi::ColorRef Fill(const StackCase& setup, std::uint32_t value) {
    return setup.depth == 8 ? 0x01000000 | value : Rgb(value);
}

gdi::ColorRef MaskValue(const StackCase& setup, bool covers) {
    if (covers) {
        return setup.depth == 8 ? 0x01000000 : 0;
    }
    return setup.depth == 8 ? QVLayerStack::kMaskClear8 : QVLayerStack::kMaskClear1;
}

// Four layers, every tile drawn (a never-drawn mask tile would be transparent at every level
// anyway).
void Build(QVLayerStack& stack, const StackCase& setup, MaskKind kind) {
    const std::span<const gdi::RGBQuad> palette = setup.depth == 8
                                                      ? std::span<const gdi::RGBQuad>(setup.palette)
                                                      : std::span<const gdi::RGBQuad>{};
    ASSERT_TRUE(stack.Create(kWidth, kHeight, setup.depth, 0, palette)) << stack.LastError();
    for (int y = 0; y < kHeight; y += kBlock) {
        for (int x = 0; x < kWidth; x += kBlock) {
            stack.CurrentBitmap->FillRect(Fill(setup, Bottom(x, y)), x, y, x + kBlock, y + kBlock);
        }
    }
    for (std::size_t k = 0; k < kUpper.size(); ++k) {
        ASSERT_TRUE(stack.AddLayer("layer " + std::to_string(k + 1), kWidth, kHeight, setup.depth,
                                   0, palette))
            << stack.LastError();
        TUnionBitmap* mask = nullptr;
        TUnionBitmap* image = stack.GetLayerBitmap(static_cast<int>(k + 1), &mask);
        image->FillRect(Fill(setup, kUpper[k].value), 0, 0, kWidth, kHeight);
        const bool wholeCovers = k + 1 == kUnderTest && kind == MaskKind::Covering;
        mask->FillRect(MaskValue(setup, wholeCovers), 0, 0, kWidth, kHeight);
        const gdi::Rect& r = kUpper[k].covers;
        mask->FillRect(MaskValue(setup, true), r.left, r.top, r.right, r.bottom);
    }
}

// What the stack shows at a picture point: the bottom layer, then every visible upper layer
// where its mask covers.
std::uint32_t Composed(int x, int y, MaskKind kind, bool underTestVisible) {
    std::uint32_t value = Bottom(x, y);
    for (std::size_t k = 0; k < kUpper.size(); ++k) {
        const bool covers =
            (k + 1 == kUnderTest && kind == MaskKind::Covering) || kUpper[k].covers.Contains(x, y);
        if (covers && (k + 1 != kUnderTest || underTestVisible)) {
            value = kUpper[k].value;
        }
    }
    return value;
}

gdi::ColorRef Shown(const StackCase& setup, std::uint32_t value) {
    if (setup.depth == 24) {
        return Rgb(value);
    }
    const gdi::RGBQuad entry = setup.palette[value];
    return gdi::RGB(entry.red, entry.green, entry.blue);
}

// Makes layer index current and the layer under test visible or hidden.
void Arrange(QVLayerStack& stack, int index, bool underTestVisible) {
    for (int k = 0; k < stack.LayerCount(); ++k) {
        stack.StartLayerVisibleChange(k, k != kUnderTest || underTestVisible);
    }
    stack.SetIndex(index);
    stack.EndOfLayerVisibleChange(index, index != kUnderTest || underTestVisible);
}

struct Zoom {
    int out;
    int x;
    int y;
};
const Zoom kZooms[] = {{2, 0, 0}, {2, 448, 320}, {4, 0, 0}, {4, 448, 160}, {8, 0, 0}, {16, 0, 0}};

// Canvas pixels of the painted view that differ from want (the first described in *first).
int Mismatches(QVLayerImage& view, const std::function<gdi::ColorRef(int, int)>& want,
               std::string* first) {
    const views::ScreenState& s = view.Screen;
    int mismatches = 0;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            const bool inside = x < s.ScreenWidth && y < s.ScreenHeight;
            const gdi::ColorRef expected =
                inside ? want(s.X + x * s.ZoomOut / s.ZoomIn, s.Y + y * s.ZoomOut / s.ZoomIn)
                       : kControlColour;
            const gdi::ColorRef got = view.Canvas().Pixel(x, y);
            if (got != expected && mismatches++ == 0) {
                *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " +
                         std::to_string(got) + " want " + std::to_string(expected);
            }
        }
    }
    return mismatches;
}

// The view at every zoom with each of the current layers given (0: the layer under test above
// the current one, in the combined mask; 1: current; 3: below it) against the composition, with
// the layer under test shown and hidden; a transparent mask also gives exactly the hidden
// view's pixels.
void ExpectRightAtEveryLevel(QVLayerImage& view, const StackCase& setup, MaskKind kind,
                             std::initializer_list<int> currents = {0, 1, 3}) {
    for (const int index : currents) {
        std::array<std::vector<std::vector<gdi::ColorRef>>, 2> grabbed;
        for (const bool visible : {true, false}) {
            Arrange(view, index, visible);
            for (const Zoom& zoom : kZooms) {
                SCOPED_TRACE("layer " + std::to_string(index) +
                             " current, 1:" + std::to_string(zoom.out) + " at " +
                             std::to_string(zoom.x) + "," + std::to_string(zoom.y) +
                             (visible ? ", layer under test shown" : ", layer under test hidden"));
                view.ZoomOut = zoom.out;
                view.PositionX = zoom.x;
                view.PositionY = zoom.y;
                views_test::PaintNow(view);
                std::string first;
                EXPECT_EQ(
                    Mismatches(
                        view,
                        [&](int x, int y) { return Shown(setup, Composed(x, y, kind, visible)); },
                        &first),
                    0)
                    << first;
                grabbed[visible ? 0 : 1].push_back(views_test::Grab(view));
            }
        }
        if (kind == MaskKind::Transparent) {
            EXPECT_TRUE(grabbed[0] == grabbed[1]) << "layer " << index << " current";
        }
    }
    Arrange(view, 3, true);
}

void Prepare(QVLayerImage& view) {
    view.resize(200, 150);
    view.SetColor(kControlColour);
}

TEST(MaskLevelView, MasksKeepTheirMeaningAtEveryLevel) {
    for (const StackCase& setup : StackCases()) {
        for (const MaskKind kind : {MaskKind::Transparent, MaskKind::Covering}) {
            SCOPED_TRACE(std::string(setup.name) +
                         (kind == MaskKind::Transparent ? ", transparent" : ", covering"));
            QVLayerImage view;
            Prepare(view);
            Build(view, setup, kind);
            ExpectRightAtEveryLevel(view, setup, kind);
        }
    }
}

// What a tiled layer file stores for a mask's smaller levels are the mask-reduced ones.
TEST(MaskLevelFile, TheTiledFormStoresMaskReducedLevels) {
    Palette blackEnds = union_test::Greys();
    blackEnds[255] = blackEnds[0];
    TUnionBitmap mask(LevelReduction::Mask);
    ASSERT_TRUE(mask.Create(kWidth, kHeight, 8, blackEnds));
    mask.FillRect(QVLayerStack::kMaskClear8, 0, 0, kWidth, kHeight);
    core::MemoryStream file;
    ASSERT_TRUE(SaveTiled(mask, file));
    // A colour picture takes the stored levels as they are.
    TUnionBitmap stored;
    ASSERT_TRUE(stored.Create(kWidth, kHeight, 8, blackEnds));
    file.SetPosition(0);
    ASSERT_TRUE(LoadTiled(stored, file));
    for (int level = 1; level < stored.LevelCount; ++level) {
        for (int tile = 0; tile < stored.Cols * stored.Rows; ++tile) {
            ASSERT_TRUE(stored.MakePresent(tile, level));
            const gdi::Bitmap& pixels =
                UnionTables::Tiles(
                    stored)[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)]
                    ->Handle.pixels;
            EXPECT_EQ(pixels.Row(pixels.Height() - 1)[pixels.Width() - 1], 255)
                << "level " << level << " tile " << tile;
        }
    }
}

std::vector<std::uint8_t> Written(QVLayerStack& stack) {
    core::MemoryStream file;
    EXPECT_TRUE(qvl::Write(file, stack, false));
    return {file.Memory(), file.Memory() + file.Size()};
}

void ReadInto(QVLayerImage& view, const std::vector<std::uint8_t>& bytes) {
    core::MemoryStream file(bytes);
    qvl::Header header;
    std::string reason;
    LayerFileReport report;
    ASSERT_TRUE(qvl::Read(file, view, header, reason, &report)) << reason;
    EXPECT_TRUE(report.Intact());
}

// A round trip keeps the mask levels right; so does reading a file whose smaller mask levels
// were stored reduced as colours, as files were written before masks were reduced as masks.
TEST(MaskLevelView, LayerFilesGiveMaskLevelsBackRight) {
    for (const StackCase& setup : StackCases()) {
        // The palettes where a colour reduction goes wrong, and 1-bit masks.
        if (setup.depth == 8 && setup.palette[255] != setup.palette[0] &&
            setup.palette[255] != setup.palette[17]) {
            continue;
        }
        SCOPED_TRACE(setup.name);
        QVLayerImage source;
        Build(source, setup, MaskKind::Transparent);
        const std::vector<std::uint8_t> current = Written(source);
        {
            SCOPED_TRACE("round trip");
            QVLayerImage loaded;
            Prepare(loaded);
            ReadInto(loaded, current);
            ExpectRightAtEveryLevel(loaded, setup, MaskKind::Transparent, {0, 1});
        }
        if (setup.depth != 8) {
            continue;
        }
        SCOPED_TRACE("smaller mask levels stored reduced as colours");
        for (int k = 1; k < source.LayerCount(); ++k) {
            source.Layer(k).LayerMask->SetLevelReduction(LevelReduction::Colour);
        }
        const std::vector<std::uint8_t> old = Written(source);
        if (setup.palette[0] == setup.palette[255]) {
            EXPECT_NE(old, current) << "the colour-reduced levels differ from the mask levels";
        }
        QVLayerImage loaded;
        Prepare(loaded);
        ReadInto(loaded, old);
        ExpectRightAtEveryLevel(loaded, setup, MaskKind::Transparent, {0, 1});
    }
}

} // namespace
