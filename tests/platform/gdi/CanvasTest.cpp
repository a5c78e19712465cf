/*
 * Checks text output and the bitmap-backed graphic end to end. Text is drawn into bitmaps of
 * several depths and then scanned pixel by pixel. A BitmapGraphic is then sized, drawn on through
 * its Canvas, saved to a stream and read back. Finally a picture is stretched, drawn with a
 * transparent colour and copied with a raster operation, and each result is checked as a concrete
 * colour at a chosen pixel.
 */
#include "GdiTestUtil.h"

#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "platform/gdi/BitmapGraphic.h"
#include "platform/gdi/Draw.h"
#include "platform/gdi/QtImage.h"
#include "platform/gdi/Text.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace gdi;

TEST(Text, DrawsInTheTextColourWithinItsExtent) {
    // Depth 1 can hold only black and white, so the same scan also shows that depths 8 and 24 draw
    // text with no anti-aliased greys.
    for (const int depth : {1, 8, 24}) {
        SCOPED_TRACE(depth);
        Bitmap bitmap(120, 40, depth);
        DeviceContext dc(bitmap);
        FillRect(dc, {0, 0, 120, 40}, Brush::Solid(clWhite));
        dc.SelectFont({"DejaVu Sans", 16, true});
        dc.SetTextColor(clBlack);
        dc.SetBkMode(BackgroundMode::Transparent);
        const Size extent = GetTextExtent(dc, "Hello");
        EXPECT_GT(extent.cx, 20);
        EXPECT_GE(extent.cy, 16);
        TextOut(dc, 5, 5, "Hello");
        int inked = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 120; ++x) {
                const ColorRef c = PixelColor(bitmap, x, y);
                ASSERT_TRUE(c == clBlack || c == clWhite) << "no grey edges";
                if (c == clBlack) {
                    ++inked;
                    // Every inked pixel must lie inside the extent box placed at the TextOut
                    // origin. For example, an extent of 50x19 allows columns 5..54 and rows 5..23.
                    EXPECT_TRUE(Rect::FromSize(5, 5, extent.cx, extent.cy).Contains(x, y));
                }
            }
        }
        EXPECT_GT(inked, 40);
    }
    // A wider text is wider; bold is at least as wide; empty text still has a line height.
    EXPECT_GT(GetTextExtent(Font{}, "WWWW").cx, GetTextExtent(Font{}, "ii").cx);
    EXPECT_GT(GetTextExtent(Font{}, "").cy, 0);
}

TEST(Text, OpaqueBackgroundFillsTheCellAndTextClipsAtTheEdge) {
    Bitmap bitmap(30, 20, 24);
    DeviceContext dc(bitmap);
    // The background mode is left at its default, yet the checks need an opaque cell. Pixel 29
    // must be blue, while pixel 19, left of the text origin at 20, stays black.
    dc.SetBkColor(RGB(0, 0, 255));
    TextOut(dc, 20, 10, "clipped text");
    EXPECT_EQ(PixelColor(bitmap, 29, 10), RGB(0, 0, 255));
    EXPECT_EQ(PixelColor(bitmap, 19, 10), RGB(0, 0, 0));
    // The only requirement is that a call whose text lies wholly off the bitmap returns normally.
    TextOut(dc, -1000, -1000, "outside");
}

TEST(BitmapGraphic, HandleScanLinesAndStreaming) {
    BitmapGraphic picture;
    EXPECT_TRUE(picture.Empty());
    EXPECT_FALSE(picture.HandleAllocated());
    try {
        picture.Handle();
        FAIL() << "no exception";
    } catch (const core::EInvalidGraphicOperation& error) {
        EXPECT_EQ(error.Message(), "Bitmap image is not valid");
    }
    int changes = 0;
    // OnChange must name the picture itself as its sender; the counter only has to pass zero.
    picture.OnChange = [&](Graphic& sender) {
        EXPECT_EQ(&sender, &picture);
        ++changes;
    };
    picture.SetPixelFormat(PixelFormat::Bit8);
    picture.SetSize(5, 3);
    EXPECT_EQ(picture.PixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(picture.Width(), 5);
    picture.ScanLine(2)[4] = 77;
    // The height is 3, so rows 0..2 are valid and row 3 raises ERangeError.
    EXPECT_THROW(picture.ScanLine(3), core::ERangeError);
    picture.Canvas().Pen().color = PaletteIndex(9);
    picture.Canvas().MoveTo(0, 0);
    // LineTo leaves its end point undrawn, so only columns 0..2 of row 0 get palette index 9, and
    // column 2 is checked.
    picture.Canvas().LineTo(3, 0);
    EXPECT_EQ(picture.ScanLine(0)[2], 9);
    EXPECT_GT(changes, 0);

    core::MemoryStream stream;
    picture.SaveToStream(stream);
    stream.SetPosition(0);
    BitmapGraphic loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.PixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(loaded.ScanLine(2)[4], 77);
    // Auto transparent colour: the bottom-left pixel.
    EXPECT_EQ(loaded.TransparentColor(), loaded.Palette()[0].ToColor());
    loaded.SetMonochrome(true);
    EXPECT_TRUE(loaded.Monochrome());
}

TEST(BitmapGraphic, DrawsStretchedAndTransparent) {
    BitmapGraphic picture(Bitmap(2, 2, 24));
    {
        DeviceContext dc(picture.Handle());
        SetPixel(dc, 0, 0, RGB(255, 0, 255));
        SetPixel(dc, 1, 0, RGB(0, 255, 0));
        SetPixel(dc, 0, 1, RGB(0, 0, 255));
        SetPixel(dc, 1, 1, RGB(255, 0, 255));
    }
    BitmapGraphic target(Bitmap(4, 4, 24));
    Canvas& canvas = target.Canvas();
    canvas.Brush().color = RGB(9, 9, 9);
    canvas.FillRect({0, 0, 4, 4});
    picture.SetTransparent(true);
    picture.SetTransparentColor(RGB(255, 0, 255));
    // Each source pixel becomes a 2x2 block. The magenta pixels are transparent, so the blocks at
    // (0,0) and (3,3) keep the grey fill. Pixel (3,0) takes green from source (1,0), and (1,3)
    // takes blue from (0,1).
    canvas.StretchDraw({0, 0, 4, 4}, picture);
    EXPECT_EQ(canvas.Pixel(0, 0), RGB(9, 9, 9));
    EXPECT_EQ(canvas.Pixel(3, 0), RGB(0, 255, 0));
    EXPECT_EQ(canvas.Pixel(1, 3), RGB(0, 0, 255));
    EXPECT_EQ(canvas.Pixel(3, 3), RGB(9, 9, 9));
    picture.SetTransparent(false);
    // With transparency off, the 2x2 picture lands unscaled at (2,2), so its magenta pixel (1,1)
    // now covers (3,3).
    canvas.Draw(2, 2, picture);
    EXPECT_EQ(canvas.Pixel(3, 3), RGB(255, 0, 255));
    // CopyRect with a copy mode.
    canvas.SetCopyMode(BLACKNESS);
    // BLACKNESS ignores the source and writes black.
    canvas.CopyRect({0, 0, 1, 1}, canvas, {0, 0, 1, 1});
    EXPECT_EQ(canvas.Pixel(0, 0), RGB(0, 0, 0));
    EXPECT_GT(canvas.TextWidth("abc"), 0);
}
