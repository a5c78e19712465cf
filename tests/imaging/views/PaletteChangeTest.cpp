// The palette changes of the layered view reach every picture that shows the palette.

#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"

#include "platform/gdi/Draw.h"

#include <gtest/gtest.h>

namespace {

using views_test::DistinctPalette;

// Reads all 256 entries into a local array and returns the one at index, so index must lie in
// 0..255.
gdi::RGBQuad EntryOf(PelvarBitmap* bitmap, int index) {
    std::array<gdi::RGBQuad, 256> entries{};
    bitmap->GetPalette(0, 256, entries);
    return entries[static_cast<std::size_t>(index)];
}

// Compares only blue, green and red; entries that differ only in the fourth byte count as the
// same.
bool Same(const gdi::RGBQuad& a, const gdi::RGBQuad& b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}

// Entry i is {i, i, i, 0}, so entry 1 is (1, 1, 1), close to black but not black, which the
// ColorChange test relies on.
QVLayerStack::PaletteArray Grey() {
    QVLayerStack::PaletteArray palette{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette[static_cast<std::size_t>(i)] = {v, v, v, 0};
    }
    return palette;
}

// An 8-bit view of four layers with layer 1 current (bmBefore borrowed, bmAfter composed),
// the sub image, the screen picture and the overview allocated.
struct EightBitView {
    QVLayerImage view;
    // Create makes layer 0 and the loop adds three more, giving four layers; SetIndex(1) leaves
    // layer 0 below the current one and layers 2 and 3 above it.
    EightBitView() {
        const auto grey = Grey();
        EXPECT_TRUE(view.Create(40, 30, 8, 0x010000FF, grey));
        for (int k = 1; k < 4; ++k) {
            EXPECT_TRUE(view.AddLayer("layer", 40, 30, 8, 0x010000FF, grey));
        }
        EXPECT_TRUE(view.SetIndex(1));
        view.SetSubEnabled(true);
        EXPECT_TRUE(view.SubBitmap->Create(5, 5, 8, grey));
        EXPECT_TRUE(view.SubMask->Create(5, 5, 8, grey));
        EXPECT_TRUE(view.bmScreen->Create(10, 10, 8, grey));
        EXPECT_TRUE(view.bmFullView->Create(10, 10, 8, grey));
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(view.Layer(k).MakeThumbnail(grey));
        }
        // Cleared last so a test can tell whether a later palette call asked for a rebuild.
        view.LayerChanged = false;
    }
    // The nine pictures that must carry the palette after a change; layer images and thumbnails
    // are checked separately in the tests below.
    std::vector<std::pair<const char*, PelvarBitmap*>> Named() {
        return {{"bmBefore", view.bmBefore},        {"current image", view.CurrentBitmap},
                {"current mask", view.CurrentMask}, {"bmAfter", view.bmAfter},
                {"bmAfterMask", view.bmAfterMask},  {"sub image", view.SubBitmap.get()},
                {"sub mask", view.SubMask.get()},   {"overview", view.bmFullView.get()},
                {"screen", view.bmScreen.get()}};
    }
};

TEST(PaletteChange, ChangeRGBColorsReachesTheViewsPictures) {
    EightBitView fixture;
    QVLayerImage& view = fixture.view;
    ASSERT_NE(view.bmBefore, nullptr);
    ASSERT_NE(view.bmAfter, nullptr);
    // The loop checks bmAfter as its own picture, so the test requires it not to be shared.
    ASSERT_FALSE(view.AfterShared);
    const auto palette = DistinctPalette();
    view.ChangeRGBColors(palette);
    EXPECT_TRUE(Same(view.Palette[77], palette[77]));
    for (const auto& [name, bitmap] : fixture.Named()) {
        SCOPED_TRACE(name);
        ASSERT_NE(bitmap, nullptr);
        // Samples both ends and the middle of the palette rather than all 256 entries.
        for (const int index : {0, 1, 128, 255}) {
            EXPECT_TRUE(Same(EntryOf(bitmap, index), palette[static_cast<std::size_t>(index)]));
        }
    }
    // Layer 3 takes the palette at the next cache rebuild.
    EXPECT_TRUE(Same(EntryOf(view.Layer(3).Image.get(), 77), Grey()[77]));
}

TEST(PaletteChange, ColorChangeSetsOneEntryEverywhere) {
    EightBitView fixture;
    QVLayerImage& view = fixture.view;
    const auto palette = DistinctPalette();
    // Entry 1 of the grey palette is not black: no rebuild.
    view.ColorChange(2, palette);
    EXPECT_FALSE(view.LayerChanged);
    for (const auto& [name, bitmap] : fixture.Named()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Same(EntryOf(bitmap, 2), palette[2]));
        // Entry 3 still holding its grey value shows that only the given index was written.
        EXPECT_TRUE(Same(EntryOf(bitmap, 3), Grey()[3]));
    }
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("layer " + std::to_string(k));
        EXPECT_TRUE(Same(EntryOf(view.Layer(k).Image.get(), 2), palette[2]));
        // Thumbnails come from MakeThumbnail in the fixture, so each layer has one to check.
        EXPECT_TRUE(Same(EntryOf(view.Layer(k).Thumbnail.get(), 2), palette[2]));
        if (k > 0) {
            EXPECT_TRUE(Same(EntryOf(view.Layer(k).LayerMask.get(), 2), palette[2]));
        }
    }
    // While entry 1 is black, changing it asks for the composites to be rebuilt; entry 2 not.
    auto black = palette;
    black[1] = {0, 0, 0, 0};
    black[2] = {0, 0, 0, 0};
    // Entry 1 was (1, 1, 1) before this call, not black, so setting it to black does not ask for a
    // rebuild.
    view.ColorChange(1, black);
    EXPECT_FALSE(view.LayerChanged);
    // Entry 1 is black now, but index 2 is the one changed, so still no rebuild.
    view.ColorChange(2, palette);
    EXPECT_FALSE(view.LayerChanged);
    // Entry 1 changes away from black, which is the one case that sets LayerChanged.
    view.ColorChange(1, palette);
    EXPECT_TRUE(view.LayerChanged);
    EXPECT_TRUE(Same(EntryOf(view.CurrentBitmap, 1), palette[1]));
    // Indices outside the palette change nothing.
    const auto kept = view.Palette;
    // 256 and -1 fall just outside 0..255; the whole palette is compared against the snapshot
    // taken before.
    view.ColorChange(256, black);
    view.ColorChange(-1, black);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_TRUE(Same(view.Palette[i], kept[i]));
    }
}

TEST(PaletteChange, RearrangeColorsReachesEveryLayerAndKeepsThePixels) {
    EightBitView fixture;
    QVLayerImage& view = fixture.view;
    view.CurrentBitmap->FillRect(5, 0, 0, 40, 30);
    auto reversed = Grey();
    std::reverse(reversed.begin(), reversed.end());
    // Reversing the grey palette makes entry i hold grey 255 - i, so every checked index gets a
    // different colour than before.
    view.RearrangeColors(reversed);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("layer " + std::to_string(k));
        EXPECT_TRUE(Same(EntryOf(view.Layer(k).Image.get(), 0), reversed[0]));
        if (k > 0) {
            EXPECT_TRUE(Same(EntryOf(view.Layer(k).LayerMask.get(), 10), reversed[10]));
        }
    }
    EXPECT_TRUE(Same(EntryOf(view.bmScreen.get(), 7), reversed[7]));
    EXPECT_TRUE(Same(EntryOf(view.bmAfter, 7), reversed[7]));
    ASSERT_TRUE(view.CurrentBitmap->BeginLineAccess());
    EXPECT_EQ(view.CurrentBitmap->GetLine(12)[20], 5);
    view.CurrentBitmap->EndLineAccess();
}

// A 24-bit view keeps its 1-bit masks' two colours.
TEST(PaletteChange, TrueColourViewLeavesMasksAlone) {
    QVLayerImage view;
    ASSERT_TRUE(view.Create(20, 20, 24, 0, {}));
    ASSERT_TRUE(view.AddLayer("top", 20, 20, 24, 0, {}));
    std::array<gdi::RGBQuad, 256> before{};
    // The mask is 1-bit, so only its two entries are read into the 256-entry array.
    view.CurrentMask->GetPalette(0, 2, before);
    view.ChangeRGBColors(DistinctPalette());
    std::array<gdi::RGBQuad, 256> after{};
    view.CurrentMask->GetPalette(0, 2, after);
    EXPECT_TRUE(Same(before[0], after[0]));
    EXPECT_TRUE(Same(before[1], after[1]));
    // The view's own palette still takes the new colours, even though the masks keep theirs.
    EXPECT_TRUE(Same(view.Palette[9], DistinctPalette()[9]));
}

// Re-creating an 8-bit view with another palette: the canvas, the overview and the sub image
// show the new colours, never the ones they were made with.
TEST(PaletteChange, CreateAppliesItsPaletteToTheViewsPictures) {
    const auto grey = Grey();
    QVLayerStack::PaletteArray red = grey;
    red[7] = {0, 0, 200, 0}; // blue, green, red
    QVLayerImage view;
    view.resize(40, 30);
    // Entry 7 of the grey palette is (7, 7, 7), which is what the first paint must show.
    ASSERT_TRUE(view.Create(40, 30, 8, 7, grey));
    view.CurrentBitmap->FillRect(7, 0, 0, 40, 30);
    ASSERT_TRUE(view.InitbmFullView(1, 2, 7));
    // The sub image and its mask are made with the grey palette before the re-create, so the
    // checks below show that Create replaced their colours.
    view.SetSubEnabled(true);
    ASSERT_TRUE(view.SubBitmap->Create(5, 5, 8, grey));
    ASSERT_TRUE(view.SubMask->Create(5, 5, 8, grey));
    static_cast<widgets::GraphicControl&>(view).Repaint();
    EXPECT_EQ(view.Canvas().Pixel(3, 3), gdi::RGB(7, 7, 7));

    // Only entry 7 differs from grey; its red byte is 200, so the canvas must now show RGB(200, 0,
    // 0).
    ASSERT_TRUE(view.Create(40, 30, 8, 7, red));
    view.CurrentBitmap->FillRect(7, 0, 0, 40, 30);
    static_cast<widgets::GraphicControl&>(view).Repaint();
    EXPECT_EQ(view.Canvas().Pixel(3, 3), gdi::RGB(200, 0, 0));
    for (const auto& [name, bitmap] :
         {std::pair<const char*, PelvarBitmap*>{"screen", view.bmScreen.get()},
          {"overview", view.bmFullView.get()},
          {"sub image", view.SubBitmap.get()},
          {"sub mask", view.SubMask.get()},
          {"current image", view.CurrentBitmap}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Same(EntryOf(bitmap, 7), red[7]));
    }
    // The overview's pixels in their colour.
    ASSERT_EQ(view.FullViewUpdate(true), 1);
    gdi::Bitmap shown(20, 15, 24);
    gdi::DeviceContext dc(shown);
    view.FullViewPaint(dc, 20, 15);
    // Point (5, 5) lies inside the 20 x 15 target, so it shows the overview's index-7 pixels in
    // the new red.
    EXPECT_EQ(gdi::GetPixel(dc, 5, 5), gdi::RGB(200, 0, 0));
}

} // namespace
