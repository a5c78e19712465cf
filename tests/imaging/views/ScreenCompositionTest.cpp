// The screen is the composition: at 1:1 every paint path of the layered view (PaintTop full and
// incremental, the rectangle repaints, LineRePaint, the overview) and the picture quorda render
// composes show exactly the stack's Composition(), whatever state each layer's tiles are in:
// image drawn or never drawn, under a mask tile that is drawn, never drawn and transparent, or
// never drawn and covering, or without a mask; for the current layer and the layers below and
// above it, visible or hidden, at 8 and 24 bits. Composition() itself is checked against the
// independent model first.

#include "imaging/layers/LayerScreen.h"
#include "imaging/storage/UnionTables_p.h"
#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/views/LayerViewSupport.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Pixels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace views_test;

// 2 x 2 tiles of 480: 480 + 120 wide, 480 + 20 high.
constexpr int kWidth = 600;
constexpr int kHeight = 500;
constexpr int kTile = 480;
constexpr int kLayers = 4;
// The view at 1:1 over the corner where the four tiles meet.
constexpr int kViewX = 380;
constexpr int kViewY = 430;
constexpr int kViewWidth = kWidth - kViewX;
constexpr int kViewHeight = kHeight - kViewY;
constexpr gdi::ColorRef kControlColour = gdi::RGB(255, 0, 255);
constexpr gdi::ColorRef kScribble = gdi::RGB(1, 2, 3);

// One layer's tiles (row-major: top-left, top-right, bottom-left, bottom-right), two letters
// each: the image drawn ('d') or never drawn ('b'), then its mask tile drawn with covering and
// clear runs ('d'), never drawn ('b'), or none ('-', the bottom layer).
struct LayerTiles {
    const char* tiles;
    bool blankMaskCovers; // what the mask's never-drawn tiles stand for
};

struct StackCase {
    const char* name;
    std::array<LayerTiles, kLayers> layers;
};

const StackCase kStacks[] = {
    {"never-drawn masks clear, covering in the middle",
     {{{"d- b- d- b-", false},
       {"dd db bd bb", false},
       {"bb dd db bd", true},
       {"bd bb dd db", false}}}},
    {"never-drawn masks covering, clear in the middle",
     {{{"b- d- b- d-", false},
       {"bb bd db dd", true},
       {"db bb dd bd", false},
       {"bd dd bb db", true}}}},
};

bool TileDrawn(const char* tiles, int tile, int letter) {
    return tiles[tile * 3 + letter] == 'd';
}

int TileOfPoint(int x, int y) {
    return (y >= kTile ? 2 : 0) + (x >= kTile ? 1 : 0);
}

// The colour never-drawn tiles of layer k stand for, and its stored value.
gdi::ColorRef BlankColour(int k, int depth) {
    if (depth == 8) {
        // Both forms of an index: palette-relative and plain.
        return k % 2 != 0 ? gdi::PaletteIndex(static_cast<std::uint16_t>(200 + k))
                          : static_cast<gdi::ColorRef>(200 + k);
    }
    return gdi::RGB(static_cast<std::uint8_t>(10 + 40 * k), static_cast<std::uint8_t>(200 - 30 * k),
                    static_cast<std::uint8_t>(77 + k));
}

std::uint32_t BlankValue(int k, int depth) {
    const gdi::ColorRef colour = BlankColour(k, depth);
    return depth == 8 ? (colour & 0xFF)
                      : (std::uint32_t{gdi::GetRValue(colour)} << 16) |
                            (std::uint32_t{gdi::GetGValue(colour)} << 8) | gdi::GetBValue(colour);
}

// Puts rows into bitmap where drawn(tile) holds; every other tile is left never drawn, standing
// for background.
void SetTiles(TUnionBitmap& bitmap, gdi::ColorRef background, const Rows& rows,
              const std::function<bool(int)>& drawn) {
    TUnionBitmap content;
    const auto palette = DistinctPalette();
    ASSERT_TRUE(content.Create(kWidth, kHeight, bitmap.BitsPerPixel,
                               bitmap.BitsPerPixel == 8 ? std::span<const gdi::RGBQuad>(palette)
                                                        : std::span<const gdi::RGBQuad>{}));
    content.SetBackgroundColor(background);
    const int bits = bitmap.BitsPerPixel;
    ASSERT_TRUE(content.BeginLineAccess());
    for (int y = 0; y < kHeight; ++y) {
        for (const auto& [left, right] : {std::pair{0, kTile}, std::pair{kTile, kWidth}}) {
            if (!drawn(TileOfPoint(left, y))) {
                continue;
            }
            std::uint8_t* line = content.GetLineSpan(y, left, right - left);
            ASSERT_NE(line, nullptr);
            const auto& row = rows[static_cast<std::size_t>(y)];
            const std::size_t first = static_cast<std::size_t>(left) * bits / 8;
            const std::size_t last =
                std::min(row.size(), (static_cast<std::size_t>(right) * bits + 7) / 8);
            std::copy(row.begin() + static_cast<std::ptrdiff_t>(first),
                      row.begin() + static_cast<std::ptrdiff_t>(last), line + first);
            content.PutLineSpan(y, left, right - left);
        }
    }
    content.EndLineAccess();
    bitmap.SetBackgroundColor(background);
    ASSERT_TRUE(bitmap.CopyTilesFrom(content));
    for (int tile = 0; tile < 4; ++tile) {
        ASSERT_EQ(UnionTables::Records(bitmap)[0][static_cast<std::size_t>(tile)].Blank != 0,
                  !drawn(tile))
            << "tile " << tile;
    }
}

// The layers' contents, kept so that the current layer can be put back after a change.
struct StackContent {
    std::vector<Rows> images;
    std::vector<Rows> masks;
};

// Gives every layer of the stack the tile states of the case, and the model the same pixels.
void ApplyCase(QVLayerStack& stack, StackModel& model, const StackCase& c, StackContent& content,
               unsigned seed) {
    const int depth = model.Depth();
    content.images.assign(kLayers, {});
    content.masks.assign(kLayers, {});
    for (int k = 0; k < kLayers; ++k) {
        const LayerTiles& layer = c.layers[static_cast<std::size_t>(k)];
        TUnionBitmap* mask = nullptr;
        TUnionBitmap* image = stack.GetLayerBitmap(k, &mask);
        ASSERT_NE(image, nullptr);
        ModelLayer& modelled = model.layers[static_cast<std::size_t>(k)];
        Rows rows = union_test::RandomRows(*image, seed + 13 * k);
        const std::uint32_t blank = BlankValue(k, depth);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (!TileDrawn(layer.tiles, TileOfPoint(x, y), 0)) {
                    std::uint8_t* row = rows[static_cast<std::size_t>(y)].data();
                    depth == 8 ? gdi::WritePixel<8>(row, x, blank)
                               : gdi::WritePixel<24>(row, x, blank);
                }
            }
        }
        modelled.image = rows;
        content.images[static_cast<std::size_t>(k)] = rows;
        SetTiles(*image, BlankColour(k, depth), rows,
                 [&](int tile) { return TileDrawn(layer.tiles, tile, 0); });
        ASSERT_EQ(mask != nullptr, layer.tiles[1] != '-') << "layer " << k;
        if (mask == nullptr) {
            continue;
        }
        std::vector<std::uint8_t> covers = RandomCovers(kWidth, kHeight, seed + 29 * k);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (!TileDrawn(layer.tiles, TileOfPoint(x, y), 1)) {
                    covers[static_cast<std::size_t>(y) * kWidth + x] = layer.blankMaskCovers;
                }
            }
        }
        modelled.covers = covers;
        const Rows maskRows = MaskRows(covers, kWidth, kHeight, mask->BitsPerPixel);
        content.masks[static_cast<std::size_t>(k)] = maskRows;
        const gdi::ColorRef maskBlank =
            layer.blankMaskCovers
                ? (mask->BitsPerPixel == 8 ? gdi::PaletteIndex(0) : 0)
                : (mask->BitsPerPixel == 8 ? QVLayerStack::kMaskClear8 : QVLayerStack::kMaskClear1);
        SetTiles(*mask, maskBlank, maskRows,
                 [&](int tile) { return TileDrawn(layer.tiles, tile, 1); });
    }
}

// The colour a stored value shows.
gdi::ColorRef Shown(std::uint32_t value, int depth) {
    if (depth == 8) {
        static const auto palette = DistinctPalette();
        const gdi::RGBQuad entry = palette[value & 0xFF];
        return gdi::RGB(entry.red, entry.green, entry.blue);
    }
    return gdi::RGB(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value));
}

// Pixels of the view's area (shown(x, y) the colour at view pixel x, y) that differ from the
// composed picture; the first one is described in *first.
int Mismatches(const Rows& composed, int depth, const std::function<gdi::ColorRef(int, int)>& shown,
               std::string* first) {
    int count = 0;
    for (int y = 0; y < kViewHeight; ++y) {
        for (int x = 0; x < kViewWidth; ++x) {
            const gdi::ColorRef want =
                Shown(PixelOf(composed, depth, kViewX + x, kViewY + y), depth);
            const gdi::ColorRef got = shown(x, y);
            if (got != want && count++ == 0) {
                *first = "at bitmap " + std::to_string(kViewX + x) + "," +
                         std::to_string(kViewY + y) + " got " + std::to_string(got) + " want " +
                         std::to_string(want);
            }
        }
    }
    return count;
}

std::uint32_t StoredPixel(const gdi::Bitmap& bitmap, int x, int y) {
    return bitmap.BitsPerPixel() == 8 ? gdi::ReadPixel<8>(bitmap.Row(y), x)
                                      : gdi::ReadPixel<24>(bitmap.Row(y), x);
}

class ScreenComposition : public ::testing::TestWithParam<int> {};

TEST_P(ScreenComposition, EveryPaintPathShowsTheComposition) {
    const int depth = GetParam();
    const std::vector<std::vector<bool>> patterns = {{true, true, true, true},
                                                     {false, true, true, true},
                                                     {true, true, false, true},
                                                     {true, false, true, false}};
    for (const StackCase& stackCase : kStacks) {
        QVLayerImage view;
        view.resize(kViewWidth, kViewHeight);
        view.SetColor(kControlColour);
        StackModel model(kWidth, kHeight, depth);
        BuildStack(view, model, kLayers, 5);
        StackContent content;
        ApplyCase(view, model, stackCase, content, 40);
        if (HasFatalFailure()) {
            return;
        }
        const auto palette = DistinctPalette();
        for (const auto& visible : patterns) {
            for (int index = 0; index < kLayers; ++index) {
                Arrange(view, model, index, visible);
                std::string trace = std::string(stackCase.name) + ", " + std::to_string(depth) +
                                    " bits, current " + std::to_string(index) + ", visible ";
                for (const bool v : visible) {
                    trace += v ? '1' : '0';
                }
                SCOPED_TRACE(trace);
                const auto composition = view.Composition();
                ASSERT_NE(composition, nullptr);
                const Rows composed = union_test::ReadRows(*composition);
                std::string first;
                ASSERT_EQ(CompareComposed(*composition, model, {0, 0, kWidth, kHeight}, &first), 0)
                    << "Composition() against the model: " << first;

                view.PositionX = kViewX;
                view.PositionY = kViewY;
                TUnionBitmap& current = *view.CurrentBitmap;
                const LayerTiles& tiles = stackCase.layers[static_cast<std::size_t>(index)];
                // The current layer drawn over everywhere and painted, then given its tiles
                // back: only its changed tiles are drawn again.
                const auto changeCurrent = [&] {
                    current.FillRect(gdi::RGB(9, 99, 199), 0, 0, kWidth, kHeight);
                    view.RepaintAll = true;
                    PaintNow(view);
                    SetTiles(current, BlankColour(index, depth),
                             content.images[static_cast<std::size_t>(index)],
                             [&](int tile) { return TileDrawn(tiles.tiles, tile, 0); });
                };
                const auto canvas = [&](int x, int y) { return view.Canvas().Pixel(x, y); };
                const auto check = [&](const char* path,
                                       const std::function<gdi::ColorRef(int, int)>& shown) {
                    std::string where;
                    EXPECT_EQ(Mismatches(composed, depth, shown, &where), 0)
                        << path << ": " << where;
                };

                changeCurrent();
                PaintNow(view);
                check("PaintTop, changed tiles", canvas);

                changeCurrent();
                ASSERT_TRUE(view.LineRePaint(0));
                ASSERT_TRUE(view.LineRePaint(1));
                check("LineRePaint", canvas);

                view.RepaintAll = true;
                PaintNow(view);
                check("PaintTop, full", canvas);

                const gdi::Rect whole{0, 0, kWidth, kHeight};
                const std::pair<const char*, std::function<bool()>> rectPaths[] = {
                    {"RectPaint", [&] { return view.RectPaint(whole, true); }},
                    {"RectScreenPaint", [&] { return view.RectScreenPaint(whole); }},
                    {"RectEditPaint", [&] { return view.RectEditPaint(whole, {}); }}};
                for (const bool inStep : {false, true}) {
                    for (const auto& [name, paint] : rectPaths) {
                        view.RepaintAll = !inStep;
                        Scribble(view, kScribble);
                        ASSERT_TRUE(paint()) << name;
                        check((std::string(name) + (inStep ? " over bmScreen" : "")).c_str(),
                              canvas);
                    }
                    PaintNow(view);
                }

                ASSERT_TRUE(view.InitbmFullView(1, 1, kScribble, palette));
                ASSERT_GE(view.FullViewUpdate(true), 0);
                const gdi::Bitmap& overview = view.bmFullView->Handle.pixels;
                check("overview", [&](int x, int y) {
                    return Shown(StoredPixel(overview, kViewX + x, kViewY + y), depth);
                });
                view.bmFullView->Free();

                const auto state = views::MakeScreenState(kViewWidth, kViewHeight, kViewX, kViewY,
                                                          1, 1, kWidth, kHeight);
                ASSERT_TRUE(state.has_value());
                const auto rendered = views::ComposePicture(view, *state);
                ASSERT_TRUE(rendered.has_value());
                check("quorda render's picture",
                      [&](int x, int y) { return Shown(StoredPixel(*rendered, x, y), depth); });
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ScreenComposition, ::testing::Values(8, 24),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

} // namespace
