// The layer model against an independent per-pixel model: the composition cache for every
// position of the current layer, the three forms of Composition, merging and flattening.

#include "tests/imaging/layers/LayerOracle.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace views_test;

// 2 x 2 tiles with narrow last columns and rows.
constexpr int kWidth = 493;
constexpr int kHeight = 487;

// One pattern of layer visibility, indexed from the bottom layer (entry 0) to the top (entry 3),
// to match the four-layer stacks built below.
struct VisibilityCase {
    const char* name;
    std::vector<bool> visible;
};

// Six patterns are run against each of the four current positions, 24 arrangements in all. They
// hide either end, a middle layer, or all but one layer.
const VisibilityCase kVisibility[] = {
    {"all visible", {true, true, true, true}},        {"bottom hidden", {false, true, true, true}},
    {"top hidden", {true, true, true, false}},        {"middle hidden", {true, false, true, true}},
    {"only the bottom", {true, false, false, false}}, {"only layer 2", {false, false, true, false}},
};

// The parameter is the bit depth of every layer, 8 or 24, as instantiated below.
class LayerStackDepth : public ::testing::TestWithParam<int> {};

// For every current layer and pattern of hidden layers: the cache borrows exactly where it
// should, and Composition() equals the model pixel for pixel.
TEST_P(LayerStackDepth, CacheAndCompositionAtEveryPosition) {
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, GetParam());
    BuildStack(stack, model, 4, 100);
    for (const VisibilityCase& pattern : kVisibility) {
        for (int index = 0; index < 4; ++index) {
            SCOPED_TRACE(std::string(pattern.name) + ", current layer " + std::to_string(index));
            // Arrange puts the stack and the model in the same state: the same current layer and
            // the same visibility flags. The cache expectations below follow from that state
            // alone.
            Arrange(stack, model, index, pattern.visible);
            // Below.
            if (index == 0 || (index == 1 && !pattern.visible[0])) {
                // The below cache: with nothing visible beneath the current layer it is null. At
                // index 1 over a visible layer 0 it borrows that layer's image. At index 2 or 3 it
                // is always a bitmap of its own, even for "only the bottom" at index 2, where just
                // one layer below is visible.
                EXPECT_EQ(stack.bmBefore, nullptr);
            } else if (index == 1) {
                EXPECT_EQ(stack.bmBefore, stack.Layer(0).Image.get());
                EXPECT_TRUE(stack.BeforeShared);
            } else {
                // ASSERT rather than EXPECT, because the loop below compares this pointer against
                // every layer's image.
                ASSERT_NE(stack.bmBefore, nullptr);
                EXPECT_FALSE(stack.BeforeShared);
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NE(stack.bmBefore, stack.Layer(k).Image.get());
                }
            }
            // Above.
            if (index == 3 || (index == 2 && !pattern.visible[3])) {
                EXPECT_EQ(stack.bmAfter, nullptr);
                EXPECT_EQ(stack.bmAfterMask, nullptr);
            } else if (index == 2) {
                EXPECT_EQ(stack.bmAfter, stack.Layer(3).Image.get());
                EXPECT_EQ(stack.bmAfterMask, stack.Layer(3).LayerMask.get());
                EXPECT_TRUE(stack.AfterShared);
            } else {
                ASSERT_NE(stack.bmAfter, nullptr);
                EXPECT_FALSE(stack.AfterShared);
            }
            const auto composed = stack.Composition();
            ASSERT_NE(composed, nullptr);
            std::string first;
            // CompareComposed is expected to report zero mismatches over the whole picture. The
            // first mismatch it describes goes into the failure message.
            EXPECT_EQ(CompareComposed(*composed, model, {0, 0, kWidth, kHeight}, &first), 0)
                << first;
        }
    }
}

// The rectangle forms, across tile edges and at the origin (where copies go tile by tile).
TEST_P(LayerStackDepth, RectangleCompositionsMatchTheModel) {
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, GetParam());
    BuildStack(stack, model, 4, 200);
    // The rectangles: the 23 x 27 bottom-right corner ending exactly at the picture edge; a 37 x
    // 29 block at the origin; and a 487 x 11 strip near the bottom running across both tile
    // columns.
    const gdi::Rect rects[] = {{470, 460, 493, 487}, {0, 0, 37, 29}, {3, 475, 490, 486}};
    // Pairs of current index and visibility. They cover a current layer with a borrowed neighbour,
    // a hidden bottom, a hidden current layer, and everything hidden.
    const std::vector<std::pair<int, std::vector<bool>>> arrangements = {
        {1, {true, true, true, true}},
        {2, {false, true, true, true}},
        {0, {false, true, false, true}},
        {0, {false, false, false, false}}, // nothing below, current hidden: white
    };
    for (const auto& [index, visible] : arrangements) {
        Arrange(stack, model, index, visible);
        for (const gdi::Rect& rect : rects) {
            SCOPED_TRACE("current " + std::to_string(index) + ", rect " +
                         std::to_string(rect.left) + "," + std::to_string(rect.top));
            const auto part = stack.Composition(rect);
            ASSERT_NE(part, nullptr);
            // The width is checked before comparing, so the pixel comparison is not run against a
            // bitmap of the wrong size.
            ASSERT_EQ(part->Width, rect.Width());
            std::string first;
            EXPECT_EQ(CompareComposed(*part, model, rect, &first), 0) << first;

            // Into a device context of the same depth.
            gdi::Bitmap target(rect.Width(), rect.Height(), GetParam());
            if (GetParam() == 8) {
                // An 8-bit target needs a palette, so that the pixels read back are indices
                // comparable with the model's.
                target.SetPalette(DistinctPalette());
            }
            gdi::DeviceContext dc(target);
            ASSERT_TRUE(stack.Composition(dc, rect));
            int mismatches = 0;
            for (int y = rect.top; y < rect.bottom; ++y) {
                const std::uint8_t* row = target.Row(y - rect.top);
                for (int x = rect.left; x < rect.right; ++x) {
                    // Raw pixel values are compared: palette indices at 8 bits, packed colours at
                    // 24 bits. Both are checked against model.Composed at the same picture
                    // position.
                    const std::uint32_t got = GetParam() == 8
                                                  ? gdi::ReadPixel<8>(row, x - rect.left)
                                                  : gdi::ReadPixel<24>(row, x - rect.left);
                    mismatches += got != model.Composed(x, y) ? 1 : 0;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Merging keeps the hidden layers and draws the visible ones into the lowest visible layer,
// whose mask then covers where any of them covered.
TEST_P(LayerStackDepth, MergeVisibleLayerKeepsHiddenLayers) {
    QVLayerStack stack;
    StackModel model(kWidth, kHeight, GetParam());
    BuildStack(stack, model, 4, 300);
    // The current layer 3 is hidden, so the visible layers are 1 and 2. The merge should draw 2
    // into 1, keep hidden 0 and 3, and so leave three layers. The old layer 3 moves to position 2
    // and the current index moves to the merged layer 1.
    Arrange(stack, model, 3, {false, true, true, false});
    TUnionBitmap* const layer3 = stack.Layer(3).Image.get();

    ASSERT_TRUE(stack.MergeVisibleLayer());
    ASSERT_EQ(stack.LayerCount(), 3);
    EXPECT_EQ(stack.Index, 1);
    EXPECT_EQ(stack.CurrentBitmap, stack.Layer(1).Image.get());
    EXPECT_EQ(stack.Layer(2).Image.get(), layer3);
    EXPECT_FALSE(stack.Layer(0).Visible);

    StackModel merged(kWidth, kHeight, GetParam());
    merged.layers = {model.layers[1], model.layers[2]};
    merged.layers[0].covers.clear(); // layer 1 as a plain bottom layer
    merged.index = 0;
    std::string first;
    EXPECT_EQ(CompareComposed(*stack.Layer(1).Image, merged, {0, 0, kWidth, kHeight}, &first), 0)
        << first;
    const Rows maskRows = union_test::ReadRows(*stack.Layer(1).LayerMask);
    // The model's merged layer takes the pixels the merge actually produced, with coverage rebuilt
    // as the union of layers 1 and 2.
    ModelLayer result{union_test::ReadRows(*stack.Layer(1).Image), {}, true};
    int wrongMask = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto i = static_cast<std::size_t>(y) * kWidth + x;
            const bool covers = model.layers[1].covers[i] != 0 || model.layers[2].covers[i] != 0;
            result.covers.push_back(covers ? 1 : 0);
            // The mask is read as 8-bit at depth 8 and 1-bit at depth 24. A value of 0 means the
            // layer covers there, so each pixel where zero-ness disagrees with the union coverage
            // counts as wrong.
            const std::uint32_t value = GetParam() == 8 ? gdi::ReadPixel<8>(maskRows[y].data(), x)
                                                        : gdi::ReadPixel<1>(maskRows[y].data(), x);
            wrongMask += (value == 0) != covers ? 1 : 0;
        }
    }
    EXPECT_EQ(wrongMask, 0);

    // The stack composes as its model: hidden layer 0, the merged layer current, hidden 3.
    StackModel after(kWidth, kHeight, GetParam());
    // After the merge the stack is three layers: hidden old 0, the merged layer current at 1, and
    // hidden old 3.
    after.layers = {model.layers[0], result, model.layers[3]};
    after.index = 1;
    const auto composed = stack.Composition();
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(CompareComposed(*composed, after, {0, 0, kWidth, kHeight}, &first), 0) << first;
}

// Flattening draws the upper layers into the bottom one: all of them, or only the visible.
TEST_P(LayerStackDepth, FlattenDrawsIntoTheBottomLayer) {
    for (const bool visibleOnly : {false, true}) {
        SCOPED_TRACE(visibleOnly ? "FlattenVisibleLayer" : "FlattenLayer");
        QVLayerStack stack;
        StackModel model(kWidth, kHeight, GetParam());
        BuildStack(stack, model, 4, 400);
        // The current layer 2 is hidden and layer 0 is hidden. FlattenLayer should draw every
        // layer; FlattenVisibleLayer only layers 1 and 3 onto the bottom.
        Arrange(stack, model, 2, {false, true, false, true});
        ASSERT_TRUE(visibleOnly ? stack.FlattenVisibleLayer() : stack.FlattenLayer());
        ASSERT_EQ(stack.LayerCount(), 1);
        EXPECT_EQ(stack.Index, 0);
        EXPECT_TRUE(stack.Layer(0).Visible);
        EXPECT_TRUE(stack.CurrentVisible);
        StackModel expected = model;
        for (auto& layer : expected.layers) {
            // With visibleOnly false every layer counts as visible; with true each keeps its
            // arranged flag.
            layer.visible = !visibleOnly || layer.visible;
        }
        // The bottom is made visible in both cases, so its pixels remain the base even though it
        // was hidden when flattened.
        expected.layers[0].visible = true;
        expected.index = 0;
        std::string first;
        EXPECT_EQ(CompareComposed(*stack.Layer(0).Image, expected, {0, 0, kWidth, kHeight}, &first),
                  0)
            << first;
    }
}

// The tests are named Bits8 and Bits24 after the depth.
INSTANTIATE_TEST_SUITE_P(Depths, LayerStackDepth, ::testing::Values(8, 24),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

TEST(LayerStack, ThreeLayersAtIndexOneBorrowBothNeighbours) {
    QVLayerStack stack;
    StackModel model(40, 30, 24);
    BuildStack(stack, model, 3, 1);
    Arrange(stack, model, 1, {true, true, true});
    EXPECT_EQ(stack.bmBefore, stack.Layer(0).Image.get());
    EXPECT_EQ(stack.bmAfter, stack.Layer(2).Image.get());
    EXPECT_EQ(stack.bmAfterMask, stack.Layer(2).LayerMask.get());
    // Hiding the borrowed upper neighbour through the start-then-change pair empties both after
    // pointers and sets LayerChanged.
    stack.StartLayerVisibleChange(2, false);
    stack.LayerVisibleChange(2, false);
    EXPECT_EQ(stack.bmAfter, nullptr);
    EXPECT_EQ(stack.bmAfterMask, nullptr);
    EXPECT_TRUE(stack.LayerChanged);
}

// A layer never drawn on still has pixels: its blank colour shows wherever its mask covers,
// in the cache, the composition and a merge.
TEST(LayerStack, BlankTilesOfACoveringLayerShowTheirColour) {
    for (const int depth : {8, 24}) {
        SCOPED_TRACE(depth);
        QVLayerStack stack;
        StackModel model(kWidth, kHeight, depth);
        BuildStack(stack, model, 4, 500);
        for (const int k : {1, 3}) {
            // Layer k made anew: blank image, mask covering its left half.
            QVLayer& layer = stack.Layer(k);
            // Layer k is recreated blank at the stack's size. The 8-bit form takes the stack
            // palette; the 24-bit form takes none.
            ASSERT_TRUE(layer.Image->Create(kWidth, kHeight, depth,
                                            depth == 8
                                                ? std::span<const gdi::RGBQuad>(stack.Palette)
                                                : std::span<const gdi::RGBQuad>{}));
            layer.Image->SetBackgroundColor(depth == 8 ? 9 : 0xFFFFFF);
            // Clears the mask over x below kWidth / 2 = 246, using 0, the value that means
            // covering, so the left half of the layer covers.
            layer.LayerMask->FillRect(0, 0, 0, kWidth / 2, kHeight);
            // Rows of kWidth * depth / 8 bytes: 493 at 8 bits, 1479 at 24. Every byte is 9 or
            // 0xFF, giving index 9 or colour 0xFFFFFF, the blank colour just set.
            Rows blank(kHeight,
                       std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth * depth / 8),
                                                 static_cast<std::uint8_t>(depth == 8 ? 9 : 0xFF)));
            model.layers[static_cast<std::size_t>(k)].image = blank;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // The left half now covers in the model; the right half keeps the coverage
                    // BuildStack gave it.
                    model.layers[static_cast<std::size_t>(k)]
                        .covers[static_cast<std::size_t>(y) * kWidth + x] =
                        x < kWidth / 2 ? 1
                                       : static_cast<std::uint8_t>(
                                             model.layers[static_cast<std::size_t>(k)]
                                                 .covers[static_cast<std::size_t>(y) * kWidth + x]);
                }
            }
        }
        // Index 0 puts both blank layers above the current one. Index 2 puts blank layer 1 below
        // it and lets the above cache borrow blank layer 3.
        for (const int index : {0, 2}) {
            Arrange(stack, model, index, {true, true, true, true});
            const auto composed = stack.Composition();
            ASSERT_NE(composed, nullptr);
            std::string first;
            EXPECT_EQ(CompareComposed(*composed, model, {0, 0, kWidth, kHeight}, &first), 0)
                << "current " << index << ": " << first;
        }
    }
}

TEST(LayerStack, AddLayerRefusesTheHundredthLayer) {
    QVLayerStack stack;
    ASSERT_TRUE(stack.Create(2, 2, 24, 0, {}));
    // Create made one layer, and this loop adds kMaxLayers - 1 more, so the count below equals
    // kMaxLayers, 99.
    for (int k = 1; k < QVLayerStack::kMaxLayers; ++k) {
        ASSERT_TRUE(stack.AddLayer("l", 2, 2, 24, 0, {}));
    }
    ASSERT_EQ(stack.LayerCount(), 99);
    const int index = stack.Index;
    TUnionBitmap* const current = stack.CurrentBitmap;
    // The refused add must leave the count, the current index and the current bitmap as they were.
    EXPECT_FALSE(stack.AddLayer("one too many", 2, 2, 24, 0, {}));
    EXPECT_EQ(stack.LayerCount(), 99);
    EXPECT_EQ(stack.Index, index);
    EXPECT_EQ(stack.CurrentBitmap, current);
}

TEST(LayerStack, NewLayersTakeTheirFillColours) {
    QVLayerStack stack;
    const auto palette = DistinctPalette();
    ASSERT_TRUE(stack.Create(10, 10, 24, 0x123456, {}));
    ASSERT_TRUE(stack.AddLayer("red asked", 10, 10, 24, 0x0000FF, {}));
    // The 24-bit layer reports a white background. The pixel byte and the mask byte read back are
    // both 0xFF, and 0xFF in the mask is clear.
    EXPECT_EQ(stack.CurrentBitmap->BackgroundColor, 0xFFFFFFu);
    EXPECT_EQ(union_test::ReadRows(*stack.CurrentBitmap)[4][9], 0xFF);
    EXPECT_EQ(union_test::ReadRows(*stack.CurrentMask)[0][0], 0xFF); // transparent

    QVLayerStack indexed;
    ASSERT_TRUE(indexed.Create(10, 10, 8, 7, palette));
    ASSERT_TRUE(indexed.AddLayer("index 9", 10, 10, 8, 9, palette));
    // The 8-bit layer holds index 9 and a mask byte of 255, i.e. uncovered.
    EXPECT_EQ(union_test::ReadRows(*indexed.CurrentBitmap)[5][5], 9);
    EXPECT_EQ(union_test::ReadRows(*indexed.CurrentMask)[5][5], 255);
    // Without a palette an 8-bit request is refused rather than made 24-bit.
    EXPECT_FALSE(indexed.AddLayer("no palette", 10, 10, 8, 9, {}));
    EXPECT_NE(indexed.LastError().find("palette"), std::string::npos);
    EXPECT_EQ(indexed.LayerCount(), 2);
}

TEST(LayerStack, DeletingTheBottomLayerMakesTheNextOneACoveringBottom) {
    QVLayerStack stack;
    StackModel model(30, 20, 8);
    BuildStack(stack, model, 3, 9);
    // The bottom layer is current, so DeleteLayer removes it and old layer 1 takes its place.
    Arrange(stack, model, 0, {true, true, true});
    TUnionBitmap* const formerOne = stack.Layer(1).Image.get();
    ASSERT_TRUE(stack.DeleteLayer());
    ASSERT_EQ(stack.LayerCount(), 2);
    EXPECT_EQ(stack.Index, 0);
    EXPECT_EQ(stack.CurrentBitmap, formerOne);
    // Every byte of the new bottom's mask is 0, so it covers everywhere.
    for (const auto& row : union_test::ReadRows(*stack.Layer(0).LayerMask)) {
        EXPECT_EQ(std::count(row.begin(), row.end(), 0), static_cast<long>(row.size()));
    }
    EXPECT_TRUE(stack.LayerChanged);

    // From the top: the layer below becomes current.
    ASSERT_TRUE(stack.SetIndex(1));
    // Deleting the top layer at index 1 leaves index 0 current. With a single layer left, the last
    // delete is refused.
    ASSERT_TRUE(stack.DeleteLayer());
    EXPECT_EQ(stack.Index, 0);
    EXPECT_FALSE(stack.DeleteLayer()); // the last layer stays
}

TEST(LayerStack, InsertCopyAndExchangeKeepTheCurrentLayerRight) {
    QVLayerStack stack;
    StackModel model(25, 15, 24);
    BuildStack(stack, model, 3, 5);
    Arrange(stack, model, 1, {true, true, true});
    TUnionBitmap* const old = stack.CurrentBitmap;
    // The insert goes in at the current index. The old current layer moves up to 2 and index 1 now
    // names the new layer.
    ASSERT_TRUE(stack.InsertLayer("inserted", 25, 15, 24, 0, {}));
    EXPECT_EQ(stack.LayerCount(), 4);
    EXPECT_EQ(stack.Index, 1);
    EXPECT_EQ(stack.Layer(1).Name, "inserted");
    EXPECT_EQ(stack.Layer(2).Image.get(), old);

    ASSERT_TRUE(stack.SetIndex(2));
    // Index 2 now holds the original layer 1. The copy is appended at the top (index 4 of five)
    // with the same pixels, and a 1-bit mask of the same coverage.
    ASSERT_TRUE(stack.CopyLayer("copy"));
    EXPECT_EQ(stack.Index, 4);
    EXPECT_EQ(union_test::ReadRows(*stack.CurrentBitmap), model.layers[1].image);
    EXPECT_EQ(union_test::ReadRows(*stack.CurrentMask),
              MaskRows(model.layers[1].covers, 25, 15, 1));

    // Swapping 0 and 4 takes the current copy to the bottom, and the index follows it. Position 9
    // does not exist, so that exchange fails.
    ASSERT_TRUE(stack.ExchangeLayer(0, 4));
    EXPECT_EQ(stack.Index, 0);
    EXPECT_EQ(stack.Layer(0).Name, "copy");
    EXPECT_FALSE(stack.ExchangeLayer(0, 9));
}

// The cache made anew after a resize shows the new area in the layers' fill.
TEST(LayerStack, ResizeKeepsTheCompositionConsistent) {
    QVLayerStack stack;
    StackModel model(30, 20, 24);
    BuildStack(stack, model, 4, 11);
    Arrange(stack, model, 2, {true, true, true, true});
    // The layers grow from 30 x 20 to 50 x 30. Pixel (45, 25) lies in the new area and (7, 7) in
    // the old one.
    ASSERT_TRUE(stack.ResizeLayer(50, 30, 0x00FF00));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(stack.Layer(k).Image->Width, 50);
        // Some layer may have no mask, so only existing masks are checked.
        if (stack.Layer(k).LayerMask) {
            EXPECT_EQ(stack.Layer(k).LayerMask->Height, 30);
        }
    }
    const auto composed = stack.Composition();
    ASSERT_NE(composed, nullptr);
    const Rows rows = union_test::ReadRows(*composed);
    // Old area as before; new area: bottom layer's green (upper masks are clear there).
    EXPECT_EQ(PixelOf(rows, 24, 45, 25), 0x00FF00u);
    EXPECT_EQ(PixelOf(rows, 24, 7, 7), model.Composed(7, 7));

    ASSERT_TRUE(stack.ResizeStretchLayer(60, 40));
    EXPECT_EQ(stack.CurrentBitmap->Width, 60);
    EXPECT_EQ(stack.Layer(3).LayerMask->Height, 40);
}

TEST(LayerStack, AutoRepeatEnlargesEveryLayerAndTogglesBack) {
    QVLayerStack stack;
    StackModel model(150, 150, 8);
    BuildStack(stack, model, 3, 21);
    // The 100 x 80 rectangle at (10, 20) makes every layer 200 x 160, twice the rectangle.
    // Centred, it starts at ((200 - 100) / 2, (160 - 80) / 2) = (50, 40).
    ASSERT_TRUE(stack.InitAutoRepeat(1, gdi::Rect{10, 20, 110, 100}, 4));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(stack.Layer(k).Image->Width, 200);
        EXPECT_EQ(stack.Layer(k).Image->Height, 160);
    }
    EXPECT_EQ(stack.Index, 1);
    // The rectangle does not fit around its place: it is centred (50, 40).
    const Rows rows = union_test::ReadRows(*stack.Layer(1).Image);
    EXPECT_EQ(PixelOf(rows, 8, 50, 40), PixelOf(model.layers[1].image, 8, 10, 20));
    // (149, 119) is the rectangle's last pixel, (109, 99) in the source. The corner (0, 0) reads
    // 4, the value of the last argument.
    EXPECT_EQ(PixelOf(rows, 8, 149, 119), PixelOf(model.layers[1].image, 8, 109, 99));
    EXPECT_EQ(PixelOf(rows, 8, 0, 0), 4u);

    // Each call swaps between the original 150-wide images and the enlarged 200-wide ones. After
    // the first swap, layer 0 is its original pixels again.
    ASSERT_TRUE(stack.ReplaceAutoBitmap(1));
    EXPECT_EQ(stack.CurrentBitmap->Width, 150);
    EXPECT_EQ(union_test::ReadRows(*stack.Layer(0).Image), model.layers[0].image);
    ASSERT_TRUE(stack.ReplaceAutoBitmap(1));
    EXPECT_EQ(stack.CurrentBitmap->Width, 200);
    // Ending the repeat releases the saved image, and the stack still composes.
    ASSERT_TRUE(stack.EndAutoRepeat());
    EXPECT_EQ(stack.Layer(0).SavedImage, nullptr);
    ASSERT_NE(stack.Composition(), nullptr);
}

// The background composite: the layers below and the current one, kept while a client needs it.
TEST(LayerStack, BackgroundCompositeFollowsTheStack) {
    // Makes the protected BackGround accessor callable from the test.
    struct Exposed : QVLayerStack {
        using QVLayerStack::BackGround;
    } stack;
    StackModel model(30, 20, 24);
    BuildStack(stack, model, 4, 31);
    Arrange(stack, model, 0, {true, true, true, true});
    // At the bottom the flags are only remembered.
    ASSERT_TRUE(stack.InitBackGround(2));
    EXPECT_EQ(stack.BackGroundMode, 2);
    EXPECT_EQ(stack.BackGround(), nullptr);
    // A stack operation makes it as soon as there is something below.
    Arrange(stack, model, 2, {true, false, true, true});
    ASSERT_TRUE(stack.InitBackGround(1));
    ASSERT_NE(stack.BackGround(), nullptr);
    // The model without layer 3: the layers below and the current layer 2, matching what the
    // composite holds.
    StackModel below = model;
    below.layers.pop_back();
    EXPECT_EQ(CompareComposed(*stack.BackGround(), below, {0, 0, 30, 20}, nullptr), 0);
    // With mode 1 still held after leaving mode 2, the composite stays. Leaving mode 1 too brings
    // the mode to 0 and drops it.
    ASSERT_TRUE(stack.ExitBackGround(2));
    EXPECT_NE(stack.BackGround(), nullptr);
    ASSERT_TRUE(stack.ExitBackGround(1));
    EXPECT_EQ(stack.BackGroundMode, 0);
    EXPECT_EQ(stack.BackGround(), nullptr);
}

TEST(LayerStack, DeactivateDropsTheCacheAndActivateRebuildsIt) {
    QVLayerStack stack;
    StackModel model(30, 20, 24);
    BuildStack(stack, model, 4, 41);
    Arrange(stack, model, 2, {true, true, true, true});
    // Deactivation must empty both caches, and activation must rebuild them, as the full
    // composition then matches the model.
    ASSERT_TRUE(stack.Deactivate());
    EXPECT_FALSE(stack.Active);
    EXPECT_EQ(stack.bmBefore, nullptr);
    EXPECT_EQ(stack.bmAfter, nullptr);
    ASSERT_TRUE(stack.Activate());
    EXPECT_TRUE(stack.Active);
    const auto composed = stack.Composition();
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(CompareComposed(*composed, model, {0, 0, 30, 20}, nullptr), 0);
}

TEST(LayerStack, TemporaryFilesArePrivateAndGoWithTheirLayer) {
    std::string name;
    {
        QVLayerStack stack;
        ASSERT_TRUE(stack.Create(4, 4, 24, 0, {}));
        ASSERT_TRUE(stack.AddLayer("l", 4, 4, 24, 0, {}));
        name = stack.Layer(1).TempFileName;
        ASSERT_FALSE(name.empty());
        // The layer's file name contains "/QVL", ends in .TMP and differs from the bottom layer's.
        EXPECT_NE(name.find("/QVL"), std::string::npos);
        EXPECT_TRUE(name.ends_with(".TMP"));
        EXPECT_NE(stack.Layer(0).TempFileName, name);
        struct stat status {};
        // lstat does not follow a link, so the mode check applies to the file itself. Only read
        // and write for the owner (0600) are expected.
        ASSERT_EQ(::lstat(name.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // The added layer is current, so DeleteLayer removes it; its file must be gone afterwards.
        ASSERT_TRUE(stack.DeleteLayer());
        EXPECT_NE(::lstat(name.c_str(), &status), 0);
    }
}

} // namespace
