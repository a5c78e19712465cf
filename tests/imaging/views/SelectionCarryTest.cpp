// The selection region follows the current layer across the layer operations: it is copied to
// the layer that becomes current, replacing the region that layer had, and the layer left
// keeps its own.

#include "imaging/views/QVLayerImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// The rectangles of an image's selection region; nothing when it has none.
std::optional<std::vector<gdi::Rect>> RegionOf(TUnionBitmap* image) {
    if (image == nullptr || !image->Mask) {
        return std::nullopt;
    }
    const std::optional<gdi::Region> region = image->Mask->GetRegion(false);
    if (!region || region->Empty()) {
        return std::nullopt;
    }
    return region->Rects();
}

void Select(TUnionBitmap& image, const gdi::Rect& rect) {
    image.EnsureMask().SetRegion(gdi::Region(rect), 1);
}

TEST(SelectionCarry, TheRegionFollowsTheCurrentLayer) {
    const gdi::Rect selected{4, 5, 17, 11};
    const gdi::Rect stale{30, 20, 35, 25};
    struct Case {
        const char* name;
        int startIndex;
        std::function<bool(QVLayerImage&)> operation;
        int currentAfter; // index of the layer current afterwards
        bool oldKeeps;    // the layer current before still exists and keeps its region
    };
    const Case cases[] = {
        {"SetIndex up", 0, [](QVLayerImage& v) { return v.SetIndex(2); }, 2, true},
        {"SetIndex down", 2, [](QVLayerImage& v) { return v.SetIndex(1); }, 1, true},
        {"InsertLayer", 1,
         [](QVLayerImage& v) {
             return v.InsertLayer("new", 40, 30, 24, gdi::RGB(255, 255, 255), {});
         },
         1, true},
        {"DeleteLayer", 2, [](QVLayerImage& v) { return v.DeleteLayer(); }, 1, false},
        {"DeleteLayer of layer 1", 1, [](QVLayerImage& v) { return v.DeleteLayer(); }, 0, false},
        {"EndOfLayerVisibleChange of another layer", 0,
         [](QVLayerImage& v) { return v.EndOfLayerVisibleChange(2, true); }, 2, true},
        {"MergeVisibleLayer", 2, [](QVLayerImage& v) { return v.MergeVisibleLayer(); }, 0, false},
        {"FlattenLayer", 1, [](QVLayerImage& v) { return v.FlattenLayer(); }, 0, false},
        {"FlattenVisibleLayer", 2, [](QVLayerImage& v) { return v.FlattenVisibleLayer(); }, 0,
         false},
    };
    for (const Case& c : cases) {
        for (const bool withSelection : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withSelection ? "" : ", nothing selected"));
            QVLayerImage view;
            ASSERT_TRUE(view.Create(40, 30, 24, gdi::RGB(255, 255, 255), {}));
            ASSERT_TRUE(view.AddLayer("one", 40, 30, 24, gdi::RGB(255, 255, 255), {}));
            ASSERT_TRUE(view.AddLayer("two", 40, 30, 24, gdi::RGB(255, 255, 255), {}));
            // Every layer but the one current at the start holds a stale region of its own.
            for (int k = 0; k < 3; ++k) {
                Select(*view.Layer(k).Image, stale);
            }
            ASSERT_TRUE(view.SetIndex(c.startIndex));
            TUnionBitmap* old = view.CurrentBitmap;
            old->Mask->GetRegion(true);
            if (withSelection) {
                Select(*old, selected);
            }
            ASSERT_TRUE(c.operation(view));
            ASSERT_EQ(view.Index, c.currentAfter);
            ASSERT_EQ(view.CurrentBitmap, view.Layer(c.currentAfter).Image.get());
            if (withSelection) {
                EXPECT_EQ(RegionOf(view.CurrentBitmap), std::vector<gdi::Rect>{selected});
            } else {
                EXPECT_EQ(RegionOf(view.CurrentBitmap), std::nullopt) << "the stale one is gone";
            }
            if (c.oldKeeps && withSelection) {
                EXPECT_EQ(RegionOf(old), std::vector<gdi::Rect>{selected});
            }
        }
    }
}

} // namespace
