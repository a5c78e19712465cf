// Colour reduction on small pictures whose palettes and indices are worked out by hand.
#include "gif/ColorReduce.h"
#include "core/Exception.h"
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Convert.h"
#include "tests/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

struct Rgb {
    int red, green, blue;
};

// A 24-bit picture; rows are given top row first.
gdi::Bitmap Picture(int width, const std::vector<Rgb>& pixels) {
    // Height is the pixel count divided by the width, rounded down, so a list that is not a whole
    // number of rows loses its last partial row. For example, six pixels at width 3 give two rows.
    const int height = static_cast<int>(pixels.size()) / width;
    gdi::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb& c = pixels[static_cast<std::size_t>(y * width + x)];
            // Each 24-bit pixel is written as blue, green, red bytes. Quad builds palette entries
            // in the same blue-first order, so expected colours read as red, green, blue in both
            // places.
            std::uint8_t* p = bitmap.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.blue);
            p[1] = static_cast<std::uint8_t>(c.green);
            p[2] = static_cast<std::uint8_t>(c.red);
        }
    }
    return bitmap;
}

// Pixel values are collected row by row, the same order the pixel lists are given to Picture, so
// an expected index list lines up with the source colours.
std::vector<int> Indices(const gdi::Bitmap& bitmap) {
    std::vector<int> out;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            out.push_back(static_cast<int>(gdi::PixelValue(bitmap, x, y)));
        }
    }
    return out;
}

// The fourth byte defaults to 0. Only the unused entries of the fixed 784 and 666 palettes are
// expected to carry 128 there.
gdi::RGBQuad Quad(int red, int green, int blue, int reserved = 0) {
    return {static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
            static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(reserved)};
}

// Each case gives a level count, a channel value and the level index it should map to. With 4
// levels, 42 maps to 0 but 43 maps to 1, and 255 maps to the top index 3.
TEST(ColorReduce, NearestLevelTables) {
    struct Case {
        int levels, value, index;
    } const cases[] = {
        {7, 42, 1},  {7, 128, 3}, {6, 17, 0},
        {6, 26, 1},  {8, 18, 0}, // 18 lies halfway: the lower level
        {8, 19, 1},  {4, 42, 0},  {4, 43, 1},
        {4, 255, 3}, {7, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NearestLevelTable(c.levels)[static_cast<std::size_t>(c.value)], c.index)
            << c.levels << " levels, value " << c.value;
    }
}

TEST(ColorReduce, HistogramOrdersByCountThenSlot) {
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    // Red occurs three times, green twice and blue once, so they take entries 0, 1 and 2. The
    // first row (green, red, blue) becomes 1, 0, 2.
    const gdi::Bitmap counted = ReduceBitmap(Picture(3, {green, red, blue, red, green, red}),
                                             TPixelFormat::Bit8, TMappingMethod::mmHistogram);
    EXPECT_EQ(Indices(counted), (std::vector<int>{1, 0, 2, 0, 1, 0}));
    EXPECT_EQ(counted.Palette()[0], Quad(255, 0, 0));
    EXPECT_EQ(counted.Palette()[1], Quad(0, 255, 0));
    EXPECT_EQ(counted.Palette()[2], Quad(0, 0, 255));
    // Entries past the counted colours are filled with mid grey, checked here at the first and
    // last unused slots.
    EXPECT_EQ(counted.Palette()[3], Quad(128, 128, 128));
    EXPECT_EQ(counted.Palette()[255], Quad(128, 128, 128));

    // Equal counts: the first in slot order wins. (2,1,0) hashes to slot 6, (1,1,1) to slot 8.
    const gdi::Bitmap tie = ReduceBitmap(Picture(2, {{1, 1, 1}, {2, 1, 0}}), TPixelFormat::Bit8,
                                         TMappingMethod::mmHistogram);
    // Each colour occurs once, so slot order decides: (2,1,0) takes entry 0. The top-left (1,1,1)
    // therefore reads 1.
    EXPECT_EQ(Indices(tie), (std::vector<int>{1, 0}));

    // (1,0,0) and (0,0,2) both hash to slot 0: the one counted first (the bottom row, stored
    // first) holds it.
    const gdi::Bitmap collide = ReduceBitmap(Picture(1, {{0, 0, 2}, {1, 0, 0}}), TPixelFormat::Bit8,
                                             TMappingMethod::mmHistogram);
    EXPECT_EQ(Indices(collide), (std::vector<int>{1, 0}));
}

// With 1100 base colours and two bits varied, the 4400 pixels fill 110 rows of 40.
TEST(ColorReduce, HistogramDropsBitsWhenTooManyColours) {
    // 4400 colours that differ in the lowest bits of blue and red: after blue and then red
    // lose a bit, 1100 remain.
    std::vector<Rgb> pixels;
    for (int base = 0; base < 1100; ++base) {
        for (int redBit = 0; redBit < 2; ++redBit) {
            for (int blueBit = 0; blueBit < 2; ++blueBit) {
                // Red is an even value plus redBit, and blue a multiple of 32 plus blueBit. Green
                // ends in 1 for every base, so it stays odd.
                pixels.push_back(
                    {(base % 100) * 2 + redBit, base / 100 * 20 + 1, (base % 7) * 32 + blueBit});
            }
        }
    }
    const gdi::Bitmap reduced =
        ReduceBitmap(Picture(40, pixels), TPixelFormat::Bit8, TMappingMethod::mmHistogram);
    const std::vector<int> indices = Indices(reduced);
    // Within each group of four, i+1 differs from i only in the blue bit, and i+3 in both the red
    // and blue bits.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // The four variants of one base colour land on one entry.
        EXPECT_EQ(indices[i], indices[i + 1]);
        EXPECT_EQ(indices[i], indices[i + 3]);
    }
    // Every one of the 256 entries must show cleared low bits in red and blue. This confirms the
    // dropped bits are zeroed in the palette, not only merged in the counts.
    for (int i = 0; i < 256; ++i) {
        const gdi::RGBQuad entry = reduced.Palette()[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.red % 2, 0) << i;
        EXPECT_EQ(entry.blue % 2, 0) << i;
        EXPECT_EQ(entry.green % 2, 1) << i; // green keeps all its bits
    }
}

TEST(ColorReduce, QuantizeSplitsBoxesByPixelCount) {
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    int important = 0;
    const gdi::Bitmap two = ReduceBitmap(Picture(2, {red, red, blue, red}), TPixelFormat::Bit8,
                                         TMappingMethod::mmQuantize, &important);
    EXPECT_EQ(important, 2);
    EXPECT_EQ(Indices(two), (std::vector<int>{1, 1, 0, 1}));
    // Box colours are cell centres of 16-wide cells: 255 is in cell 15, giving 15 * 16 + 15 = 255,
    // and 0 gives 15. The lone blue box takes entry 0 and the three red pixels entry 1.
    EXPECT_EQ(two.Palette()[0], Quad(15, 15, 255));
    EXPECT_EQ(two.Palette()[1], Quad(255, 15, 15));
    // Entries past the important count stay black.
    EXPECT_EQ(two.Palette()[2], Quad(0, 0, 0));

    const gdi::Bitmap one =
        ReduceBitmap(Picture(3, {{200, 100, 5}, {200, 100, 5}, {207, 111, 15}}), TPixelFormat::Bit8,
                     TMappingMethod::mmQuantize, &important);
    EXPECT_EQ(important, 1);
    // All three pixels share cells 12, 6 and 0, so there is one box. Its colour is 12 * 16 + 15 =
    // 207, 6 * 16 + 15 = 111 and 15.
    EXPECT_EQ(one.Palette()[0], Quad(207, 111, 15));

    // A box whose average is at most 16 in every channel is black.
    const gdi::Bitmap dark = ReduceBitmap(Picture(1, {{5, 5, 5}}), TPixelFormat::Bit8,
                                          TMappingMethod::mmQuantize, &important);
    // The single cell gives (15, 15, 15), at most 16 in every channel, so it becomes black.
    EXPECT_EQ(dark.Palette()[0], Quad(0, 0, 0));

    // Three black pixels against one of red 32: the split leaves one cell per box, black and
    // (2 * 16 + 15, 15, 15).
    const gdi::Bitmap many =
        ReduceBitmap(Picture(4, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {32, 0, 0}}), TPixelFormat::Bit8,
                     TMappingMethod::mmQuantize, &important);
    EXPECT_EQ(important, 2);
    EXPECT_EQ(Indices(many), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(many.Palette()[0], Quad(0, 0, 0));
    EXPECT_EQ(many.Palette()[1], Quad(47, 15, 15));
}

TEST(ColorReduce, FixedPalettesTripelAndGrey) {
    const Rgb pixel{42, 128, 200};
    int important = 0;
    const gdi::Bitmap t784 = ReduceBitmap(Picture(1, {pixel}), TPixelFormat::Bit8,
                                          TMappingMethod::mmTrunc784, &important);
    // 224 is 7 * 8 * 4. The pixel maps to red level 1, green 4 and blue 2, giving index 1 * 32 + 4
    // * 4 + 2 = 50. Its colour is (43, 146, 170), that is 255 * 1 / 6, 255 * 4 / 7 and 255 * 2 /
    // 3, rounded.
    EXPECT_EQ(important, 224);
    EXPECT_EQ(Indices(t784), std::vector<int>{50});
    EXPECT_EQ(t784.Palette()[50], Quad(43, 146, 170));
    EXPECT_EQ(t784.Palette()[224], Quad(128, 128, 128, 128));

    const gdi::Bitmap t666 = ReduceBitmap(Picture(1, {pixel}), TPixelFormat::Bit8,
                                          TMappingMethod::mmTrunc666, &important);
    // 216 is 6 * 6 * 6 with levels 51 apart. The pixel maps to levels 1, 3 and 4, giving index 1 *
    // 36 + 3 * 6 + 4 = 58 and colour (51, 153, 204).
    EXPECT_EQ(important, 216);
    EXPECT_EQ(Indices(t666), std::vector<int>{58});
    EXPECT_EQ(t666.Palette()[58], Quad(51, 153, 204));
    EXPECT_EQ(t666.Palette()[216], Quad(128, 128, 128, 128));

    // Tripel counts rows from the bottom one: the bottom-left pixel keeps red.
    const Rgb c{200, 100, 40};
    const gdi::Bitmap tripel =
        ReduceBitmap(Picture(3, {c, c, c, c, c, c}), TPixelFormat::Bit8, TMappingMethod::mmTripel);
    // The kept channel cycles with x plus the row counted from the bottom. The bottom row gives
    // red, green, blue as 50, 89, 138, and the top row is shifted by one, giving 89, 138, 50.
    EXPECT_EQ(Indices(tripel), (std::vector<int>{89, 138, 50, 50, 89, 138}));
    EXPECT_EQ(tripel.Palette()[50], Quad(200, 0, 0));
    EXPECT_EQ(tripel.Palette()[89], Quad(0, 100, 0));
    EXPECT_EQ(tripel.Palette()[138], Quad(0, 0, 40));
    EXPECT_EQ(tripel.Palette()[200], Quad(0, 0, 0));

    const gdi::Bitmap grey =
        ReduceBitmap(Picture(1, {c}), TPixelFormat::Bit8, TMappingMethod::mmGrayscale);
    // 123 matches the usual luma weighting: 0.299 * 200 + 0.587 * 100 + 0.114 * 40 ≈ 123.
    EXPECT_EQ(Indices(grey), std::vector<int>{123});
    EXPECT_EQ(grey.Palette()[123], Quad(123, 123, 123));
}

TEST(ColorReduce, SmallFormatsUseTheFixedPalettes) {
    // The histogram method is asked for, yet the one- and four-bit results follow fixed palettes.
    // The light grey becomes 1, while the dark grey and the pure red both become 0.
    const gdi::Bitmap mono = ReduceBitmap(Picture(3, {{200, 200, 200}, {20, 20, 20}, {250, 0, 0}}),
                                          TPixelFormat::Bit1, TMappingMethod::mmHistogram);
    EXPECT_EQ(Indices(mono), (std::vector<int>{1, 0, 0}));
    const gdi::Bitmap sixteen =
        ReduceBitmap(Picture(3, {{255, 0, 0}, {0, 0, 130}, {250, 250, 250}}), TPixelFormat::Bit4,
                     TMappingMethod::mmHistogram);
    EXPECT_EQ(Indices(sixteen), (std::vector<int>{9, 4, 15}));
}

TEST(ColorReduce, StreamLayoutAndFailures) {
    const gdi::Bitmap picture = Picture(3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    const auto stream =
        BitmapToMemoryStream(picture, TPixelFormat::Bit8, TMappingMethod::mmTrunc666);
    // The stream comes back rewound, ready to be read from the start.
    EXPECT_EQ(stream->Position(), 0);
    const auto bytes = stream->Bytes();
    auto le32 = [&](std::size_t at) {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The fields are read at the standard BMP header offsets: file size at 2, pixel data offset at
    // 10, info header size at 14, bit count at 28, image size at 34, and used and important
    // colours at 46 and 50. The pixel data starts after the 14 + 40 header bytes and the 256
    // four-byte palette entries.
    EXPECT_EQ(le32(2), bytes.size());
    EXPECT_EQ(le32(10), 14u + 40u + 1024u);
    EXPECT_EQ(le32(14), 40u);
    EXPECT_EQ(bytes[28], 8);
    EXPECT_EQ(le32(34), 4u); // one row of 3 bytes padded to 4
    EXPECT_EQ(le32(46), 0u); // used colours untouched
    // The important-colours field carries the mapping's count of 216.
    EXPECT_EQ(le32(50), 216u);
    // The raster layer's reader takes the stream back to the reduced picture.
    const gdi::Bitmap read = gdi::ReadBmp(bytes);
    const gdi::Bitmap reduced =
        ReduceBitmap(picture, TPixelFormat::Bit8, TMappingMethod::mmTrunc666);
    EXPECT_EQ(Indices(read), Indices(reduced));
    EXPECT_EQ(read.Palette()[58], reduced.Palette()[58]);

    // Unsupported formats: the message, then the silent abort.
    plix::test::TakeMessages();
    EXPECT_THROW(BitmapToMemoryStream(picture, TPixelFormat::Bit16, TMappingMethod::mmHistogram),
                 core::EAbort);
    EXPECT_EQ(plix::test::TakeMessages(), std::vector<std::string>{"Function not yet implemented"});

    // A graphic built without a bitmap has no handle, which the stream conversion rejects with an
    // error rather than producing a stream.
    gdi::BitmapGraphic noHandle;
    try {
        BitmapToMemoryStream(noHandle, TPixelFormat::Bit8, TMappingMethod::mmHistogram);
        ADD_FAILURE() << "no error";
    } catch (const core::EInvalidGraphicOperation& error) {
        EXPECT_EQ(error.Message(), "Bitmap image is not valid");
    }

    // An 8-bit bitmap is left alone by GrayscaleBitmap; the same format is saved unchanged.
    gdi::Bitmap indexed(2, 2, 8);
    indexed.Row(0)[0] = 7;
    const gdi::Bitmap before = indexed;
    GrayscaleBitmap(indexed);
    EXPECT_EQ(Indices(indexed), Indices(before));
    // Reducing to the depth the bitmap already has keeps its indices, even with a different
    // method.
    EXPECT_EQ(Indices(ReduceBitmap(indexed, TPixelFormat::Bit8, TMappingMethod::mmQuantize)),
              Indices(before));
    gdi::Bitmap colour = picture;
    GrayscaleBitmap(colour);
    // A 24-bit picture does get converted, ending at 8 bits per pixel.
    EXPECT_EQ(colour.BitsPerPixel(), 8);
}

// An 8-bit bitmap whose palette holds colours, not greys.
gdi::Bitmap ColourIndexed() {
    gdi::Bitmap bitmap(3, 2, 8);
    std::vector<gdi::RGBQuad> palette(256);
    for (int i = 0; i < 256; ++i) {
        // Red and green run in opposite directions and blue wraps, so the palette is not grey.
        palette[static_cast<std::size_t>(i)] = Quad(i, 255 - i, (i * 7) & 0xFF);
    }
    bitmap.SetPalette(palette);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The values run from 5 to 185, so no index overflows a byte.
            bitmap.Row(y)[x] = static_cast<std::uint8_t>(40 * x + 90 * y + 5);
        }
    }
    return bitmap;
}

TEST(ColorReduce, SetBitmapPixelFormatConvertsOnlyWhenTheFormatDiffers) {
    struct Case {
        const char* name;
        gdi::Bitmap source;
        TPixelFormat format;
        TMappingMethod method;
        int bits; // depth afterwards
        bool unchanged;
    };
    const gdi::Bitmap colour = Picture(3, {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}});
    // A case counts as unchanged when the target format matches the source depth, whatever the
    // method, including grey for a 24-bit source. Only a different depth runs the reduction.
    const Case cases[] = {
        {"8-bit colour to 8-bit grey", ColourIndexed(), TPixelFormat::Bit8,
         TMappingMethod::mmGrayscale, 8, true},
        {"8-bit colour to 8 bits", ColourIndexed(), TPixelFormat::Bit8, TMappingMethod::mmHistogram,
         8, true},
        {"24-bit to 24-bit grey", colour, TPixelFormat::Bit24, TMappingMethod::mmGrayscale, 24,
         true},
        {"24-bit to 8-bit grey", colour, TPixelFormat::Bit8, TMappingMethod::mmGrayscale, 8, false},
        {"8-bit colour to 4 bits", ColourIndexed(), TPixelFormat::Bit4, TMappingMethod::mmHistogram,
         4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gdi::Bitmap expected =
            c.unchanged ? c.source : ReduceBitmap(c.source, c.format, c.method);
        gdi::Bitmap bitmap = c.source;
        SetBitmapPixelFormat(bitmap, c.format, c.method);
        // The same conversion goes through the graphic overload, whose handle must end up
        // identical to the plain bitmap result.
        gdi::BitmapGraphic graphic(c.source);
        SetBitmapPixelFormat(graphic, c.format, c.method);
        for (const gdi::Bitmap* result : {&bitmap, &graphic.Handle()}) {
            EXPECT_EQ(result->BitsPerPixel(), c.bits);
            EXPECT_EQ(Indices(*result), Indices(expected));
            ASSERT_EQ(result->Palette().size(), expected.Palette().size());
            EXPECT_TRUE(std::equal(result->Palette().begin(), result->Palette().end(),
                                   expected.Palette().begin()));
            // At 24 bits the raw pixel bytes must also match the source, not just the palette and
            // indices.
            if (c.bits == 24) {
                EXPECT_TRUE(std::equal(result->Bits().begin(), result->Bits().end(),
                                       c.source.Bits().begin()));
            }
        }
    }
    // Without a handle there is nothing to convert.
    gdi::BitmapGraphic empty;
    SetBitmapPixelFormat(empty, TPixelFormat::Bit8, TMappingMethod::mmGrayscale);
    // Converting an empty graphic does not create a bitmap for it.
    EXPECT_FALSE(empty.HandleAllocated());
}

} // namespace

TEST(ColorReduce, SixteenBitPicturesWidenAsThePlatformReadsThemBack) {
    // A 5-bit channel of 16 reads back as 132 ((c << 3) | (c >> 2)), not 131 (c * 255 / 31):
    // the mapping methods see what the raster layer gives at 24 bits.
    gdi::Bitmap picture(3, 2, 16);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // In the 5-5-5 layout this sets red 16, green 1 and blue 31. Widening by (c << 3) | (c
            // >> 2) gives 132, 8 and 255.
            gdi::SetPixelValue(picture, x, y, (16u << 10) | (1u << 5) | 31u);
        }
    }
    const gdi::Bitmap wide = ToTrueColor(picture);
    EXPECT_EQ(gdi::PixelColor(wide, 2, 1), gdi::RGB(132, 8, 255));
    const gdi::Bitmap reduced =
        ReduceBitmap(picture, TPixelFormat::Bit8, TMappingMethod::mmHistogram);
    // The single colour takes entry 0 with the widened values, so the histogram works from the
    // 24-bit form.
    EXPECT_EQ(reduced.Palette()[0].ToColor(), gdi::RGB(132, 8, 255));
}
