/*
 * Checks drawing through BitmapView, a view over pixel memory the bitmap doesn't own. Contexts
 * made on a view draw clipped to its rows and columns, transfers between views must equal the same
 * transfers between whole bitmaps, overlapping views of one buffer copy as from a snapshot,
 * indexed views convert through their own palette, and a context on a bitmap follows a new picture
 * assigned to it. Band surrounds each row with guard bytes so that a write outside the view shows.
 * It also checks the 5-5-5 channel widening and the nearest palette entry search.
 */
#include "GdiTestUtil.h"

#include "platform/gdi/BitmapView.h"
#include "platform/gdi/Draw.h"
#include "platform/gdi/Pixels.h"
#include "platform/gdi/Raster.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace gdi;

namespace {

// A 24-bit band of rows owned by a plain vector, with guard bytes after every row and after
// the band so that a transfer writing past the view's rows or columns shows.
struct Band {
    // Written into every padding and tail byte; any other value found there means a write left the
    // view.
    static constexpr std::uint8_t kGuard = 0xA5;
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> bytes;

    // The stride is 3 * w + rowPadding, so it need not be a multiple of 4 (7 pixels with 5 padding
    // give 26); only the pixel bytes of each row are zeroed, and 16 guard bytes follow the last
    // row.
    Band(int w, int h, int rowPadding)
        : width(w), height(h), stride(3 * w + rowPadding),
          bytes(static_cast<std::size_t>(stride) * h + 16, kGuard) {
        for (int y = 0; y < h; ++y) {
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(y) * stride, 3 * w, 0);
        }
    }
    BitmapView View() { return BitmapView(bytes.data(), width, height, 24, stride); }
    // Checks each row's bytes from 3 * width up to the stride, then every byte after the last row.
    bool GuardsIntact() const {
        for (int y = 0; y < height; ++y) {
            for (int i = 3 * width; i < stride; ++i) {
                if (bytes[static_cast<std::size_t>(y * stride + i)] != kGuard) {
                    return false;
                }
            }
        }
        for (std::size_t i = static_cast<std::size_t>(stride) * height; i < bytes.size(); ++i) {
            if (bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

TEST(BitmapView, ContextsDrawIntoMemoryOwnedElsewhereWithinTheView) {
    Band band(7, 5, 5); // stride 26: not a multiple of 4, wider than the pixels
    DeviceContext dc(band.View());
    EXPECT_EQ(dc.SelectedBitmap(), nullptr);
    EXPECT_EQ(dc.BitsPerPixel(), 24);
    EXPECT_EQ(dc.Bounds(), (Rect{0, 0, 7, 5}));
    // The rectangle and line reach well past the 7 x 5 view on every side, so the guard check
    // shows they were clipped to it.
    EXPECT_TRUE(PatBlt(dc, -3, -3, 100, 100, WHITENESS));
    dc.SelectPen(Pen{PenStyle::Solid, 1, RGB(200, 10, 20)});
    dc.MoveTo(-10, 2);
    LineTo(dc, 50, 2);
    EXPECT_TRUE(band.GuardsIntact());
    EXPECT_EQ(PixelColor(band.View(), 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(PixelColor(band.View(), 6, 2), RGB(200, 10, 20));
    EXPECT_EQ(PixelColor(band.View(), 6, 4), RGB(255, 255, 255));
}

TEST(BitmapView, TransfersBetweenViewsEqualTransfersBetweenBitmaps) {
    // One picture cut into two views of the same memory (an upper and a lower band) and
    // stretched onto a view: the result equals the same transfers between whole bitmaps.
    const Bitmap picture = test::RandomBitmap(12, 10, 24, 7);
    Bitmap copy = picture;
    // Both views share copy's memory and stride; lower begins at row 5, so its row 0 is picture's
    // row 5, which is why the matching transfer between bitmaps reads from y 5.
    const ConstBitmapView upper(copy.Row(0), 12, 5, 24, copy.Stride());
    const ConstBitmapView lower(copy.Row(5), 12, 5, 24, copy.Stride());
    Band target(9, 9, 3);
    Bitmap expected(9, 9, 24);
    {
        DeviceContext viewDc(target.View());
        viewDc.SetStretchBltMode(StretchMode::Halftone);
        const DeviceContext upperDc = DeviceContext::ForReading(upper);
        const DeviceContext lowerDc = DeviceContext::ForReading(lower);
        // The second transfer starts at x 1 with width 9 and so runs past the 9-pixel target; the
        // view must clip it as the bitmap does.
        ASSERT_TRUE(StretchBlt(viewDc, 0, 0, 9, 4, &upperDc, 0, 0, 12, 5, SRCCOPY));
        ASSERT_TRUE(BitBlt(viewDc, 1, 4, 9, 5, &lowerDc, 2, 0, SRCINVERT));
    }
    {
        DeviceContext bitmapDc(expected);
        bitmapDc.SetStretchBltMode(StretchMode::Halftone);
        const DeviceContext whole = DeviceContext::ForReading(picture);
        ASSERT_TRUE(StretchBlt(bitmapDc, 0, 0, 9, 4, &whole, 0, 0, 12, 5, SRCCOPY));
        ASSERT_TRUE(BitBlt(bitmapDc, 1, 4, 9, 5, &whole, 2, 5, SRCINVERT));
    }
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(PixelValue(target.View(), x, y), PixelValue(expected, x, y)) << x << "," << y;
        }
    }
    EXPECT_TRUE(target.GuardsIntact());
}

TEST(BitmapView, OverlappingViewsOfOneBufferCopyAsIfFromACopy) {
    // Views of one buffer, starting at the same pixel or not: every transfer from one to the
    // other reads the source as it was before the transfer began.
    const Bitmap before = test::RandomBitmap(8, 8, 8, 3);
    // Builds a size x size 8-bit view starting at the given row and column of b, sharing its
    // memory, stride and palette.
    const auto view = [](Bitmap& b, int row, int column, int size) {
        return BitmapView(b.Row(row) + column, size, size, 8, b.Stride(), b.Palette());
    };
    for (const int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        Bitmap stretched = before;
        DeviceContext stretchDc(stretched);
        const DeviceContext sub = DeviceContext::ForReading(view(stretched, row, 0, 4));
        // At row 0 source and target start on the same pixel; at 1 and 2 the source lies lower in
        // the same buffer. The expected pixel (x, y) = before(x / 2, row + y / 2) holds only if
        // every read sees the bytes as they were before the transfer.
        ASSERT_TRUE(StretchBlt(stretchDc, 0, 0, 8, 8, &sub, 0, 0, 4, 4, SRCCOPY));
        Bitmap moved = before;
        // The target view starts one column in, so its pixel (x, y) is the bitmap's (x + 1, y) and
        // takes the source's (x, row + y); hence bitmap pixels inside the 6 x 6 area come from
        // before(x - 1, row + y).
        DeviceContext movedDc(view(moved, 0, 1, 6));
        const DeviceContext from = DeviceContext::ForReading(view(moved, row, 0, 6));
        ASSERT_TRUE(BitBlt(movedDc, 0, 0, 6, 6, &from, 0, 0, SRCCOPY));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(PixelValue(stretched, x, y), PixelValue(before, x / 2, row + y / 2));
                const bool inside = x >= 1 && x < 7 && y < 6;
                ASSERT_EQ(PixelValue(moved, x, y),
                          inside ? PixelValue(before, x - 1, row + y) : PixelValue(before, x, y));
            }
        }
    }
}

TEST(BitmapView, IndexedViewsUseTheirOwnColourTable) {
    // A 4-bit view 5 pixels wide with a stride of 4 bytes over 8 zeroed bytes; every palette entry
    // but 3 and 9 stays black.
    std::array<RGBQuad, 16> palette{};
    palette[3] = RGBQuad::FromColor(RGB(1, 2, 3));
    palette[9] = RGBQuad::FromColor(RGB(250, 0, 0));
    std::vector<std::uint8_t> bytes(4 * 2, 0);
    const BitmapView view(bytes.data(), 5, 2, 4, 4, palette);
    DeviceContext dc(view);
    // (240, 10, 10) lies nearest to entry 9, (250, 0, 0).
    EXPECT_EQ(dc.PixelValue(RGB(240, 10, 10)), 9u);
    SetPixel(dc, 4, 1, RGB(0, 0, 0));
    SetPixelValue(view, 1, 0, 3);
    // Pixel 1 of row 0 lands in the low four bits of the first byte, so value 3 there leaves 0x03
    // while pixel 0 stays 0.
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(PixelColor(view, 1, 0), RGB(1, 2, 3));
    const Bitmap wide = ConvertBitmap(view, 24);
    EXPECT_EQ(PixelColor(wide, 1, 0), RGB(1, 2, 3));
    // A copy made from the view carries the view's palette.
    EXPECT_EQ(Bitmap::CopyOf(view).Palette()[9], palette[9]);
}

TEST(BitmapView, AContextFollowsItsBitmapWhenAnotherPictureIsAssigned) {
    Bitmap bitmap(2, 2, 24);
    DeviceContext dc(bitmap);
    // The context was made on bitmap before the assignment and now reports the new size and depth;
    // WHITENESS at 8 bits stores 0xFF.
    bitmap = Bitmap(30, 20, 8);
    EXPECT_EQ(dc.Bounds(), (Rect{0, 0, 30, 20}));
    EXPECT_EQ(dc.BitsPerPixel(), 8);
    EXPECT_TRUE(PatBlt(dc, 0, 0, 30, 20, WHITENESS));
    EXPECT_EQ(PixelValue(bitmap, 29, 19), 0xFFu);
}

TEST(Pixels, FiveBitChannelsWidenByRepeatingTheirTopBits) {
    // One rule for every reader of 5-5-5 pixels: (c << 3) | (c >> 2).
    const struct {
        std::uint32_t channel;
        std::uint8_t widened;
    } cases[] = {{0, 0}, {1, 8}, {15, 123}, {16, 132}, {30, 247}, {31, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(Expand5(c.channel), c.widened);
        const std::uint32_t pixel = (c.channel << 10) | (c.channel << 5) | c.channel;
        EXPECT_EQ(Expand555(pixel), c.widened * 0x010101u);
        EXPECT_EQ(Pack555(Expand555(pixel)), pixel);
        // The conversions and the row reader agree with it.
        Bitmap sixteen(1, 1, 16);
        SetPixelValue(sixteen, 0, 0, pixel | 0x8000); // the top bit is not a colour
        EXPECT_EQ(PixelValue(ConvertBitmap(sixteen, 24), 0, 0), c.widened * 0x010101u);
        std::uint8_t bgr[3] = {};
        UnpackRowBgr(sixteen, 0, bgr);
        EXPECT_EQ(bgr[0], c.widened);
        // The 5-bit pixel carries the same value in all three channels, so both the first and the
        // third byte of the unpacked triple equal it.
        EXPECT_EQ(bgr[2], c.widened);
    }
}

// The entries differ in one channel only, at 10, 20, 20 and 0. A colour at 15 is equally far from
// 10 and 20 and takes index 0; 19 is nearest to both entries at 20 and takes 1; with candidates
// {2, 3}, 15 picks 2 and 4 picks 3; an empty palette or candidate list gives -1.
TEST(Pixels, NearestPaletteIndexTakesTheLowestIndexOrFirstCandidateOnATie) {
    const std::array<RGBQuad, 4> palette = {RGBQuad{0, 0, 10, 0}, RGBQuad{0, 0, 20, 0},
                                            RGBQuad{0, 0, 20, 0}, RGBQuad{0, 0, 0, 0}};
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(15, 0, 0)), 0);
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(19, 0, 0)), 1);
    EXPECT_EQ(NearestPaletteIndex({}, RGB(19, 0, 0)), -1);
    const std::array<int, 2> candidates = {2, 3};
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(15, 0, 0), candidates), 2);
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(4, 0, 0), candidates), 3);
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(4, 0, 0), std::span<const int>{}), -1);
}
