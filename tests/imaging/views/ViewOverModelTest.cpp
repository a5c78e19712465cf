// The view over its layer model: fills reach the current layer with its own mask rows, and a
// failed load keeps the stack the view shows.

#include "imaging/layers/FloodFill.h"
#include "imaging/views/QVLayerImage.h"

#include "tests/imaging/layers/LayerOracle.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace views_test;

// The view fills its current layer; the bottom layer's test gets null mask rows, a layer
// above gets the rows of its own mask.
TEST(QVLayerImageFill, TestGetsTheCurrentMaskRow) {
    QVLayerImage view;
    ASSERT_TRUE(view.Create(700, 30, 24, 0xFFFFFF, {}));
    ASSERT_TRUE(view.AddLayer("top", 700, 30, 24, 0x0000FF, {}));
    const auto fill = [&view] {
        int nullRows = 0;
        int maskRows = 0;
        const views::FillTest test = [&](std::uint8_t* row, std::uint8_t* maskRow, int x) {
            (maskRow == nullptr ? nullRows : maskRows) += 1;
            return row[3 * x] != 0x10;
        };
        const views::FillSet set = [](std::uint8_t* row, int x) { row[3 * x] = 0x10; };
        gdi::Rect changed{};
        view.FloodFill({650, 5}, test, set, changed);
        EXPECT_EQ(changed.right - changed.left, 700);
        EXPECT_EQ(changed.bottom - changed.top, 30);
        return std::pair{nullRows, maskRows};
    };
    const auto [aboveNull, aboveMask] = fill();
    EXPECT_EQ(aboveNull, 0);
    EXPECT_GT(aboveMask, 0);
    ASSERT_TRUE(view.SetIndex(0));
    const auto [bottomNull, bottomMask] = fill();
    EXPECT_GT(bottomNull, 0);
    EXPECT_EQ(bottomMask, 0);
    QVBitmap visited;
    gdi::Rect changed{};
    EXPECT_FALSE(view.FloodFillMask({0, 0}, {}, {}, changed, nullptr));
}

// A failed load keeps the stack a view shows, and the view keeps showing it.
TEST(LayerFile, FailedLoadKeepsTheViewsStack) {
    QVLayerImage view;
    StackModel model(60, 40, 24);
    BuildStack(view, model, 3, 21);
    Arrange(view, model, 1, {true, true, false});
    const auto before = view.Composition();
    PelvarBitmap* const bitmap = view.Bitmap;
    const int number = view.LayerNumber;
    core::MemoryStream good;
    ASSERT_TRUE(view.SaveToLayerFile(good, false));
    const std::vector<std::uint8_t> bytes(good.Memory(), good.Memory() + 8 + 4 + 3);
    core::MemoryStream cut(bytes); // cut inside the bottom layer's record
    EXPECT_FALSE(view.LoadFromLayerFile(cut, 300, {}));
    EXPECT_EQ(view.LastError(), "the file is too short for its 3 layers");
    EXPECT_EQ(view.Bitmap, bitmap);
    EXPECT_EQ(static_cast<PelvarBitmap*>(view.CurrentBitmap), bitmap);
    EXPECT_EQ(view.LayerCount(), 3);
    EXPECT_EQ(view.Index, 1);
    EXPECT_EQ(view.LayerNumber, number);
    const auto after = view.Composition();
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(union_test::ReadRows(*before) == union_test::ReadRows(*after));
}

} // namespace
