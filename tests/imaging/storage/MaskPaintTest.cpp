// Masks painted on true-colour contexts at scales other than 1:1: every screen pixel shows
// either the layer or what lay below, never a mix of the two made by an averaged mask.

#include "imaging/storage/TUnionBitmap.h"

#include "UnionTestSupport.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 600; // two tile columns, the second one narrow
constexpr int kHeight = 400;

// A mask of the given depth whose pixel (x, y) covers where covers(x, y) holds.
void DrawMask(TUnionBitmap& mask, int depth, const std::function<bool(int, int)>& covers) {
    // Only the 8-bit mask gets the grey palette; the 1-bit mask is created with an empty span.
    const auto greys = union_test::Greys();
    ASSERT_TRUE(mask.Create(kWidth, kHeight, depth,
                            depth == 8 ? std::span<const gdi::RGBQuad>(greys)
                                       : std::span<const gdi::RGBQuad>()));
    // Rows start as zeros, meaning covering. Pixels that covers rejects are set to 0xFF at 8 bits,
    // or have their bit set at 1 bit, highest bit first. For example, x = 10 sets 0x20 in byte 1.
    std::vector<std::vector<std::uint8_t>> rows(
        kHeight, std::vector<std::uint8_t>(union_test::RowBytes(mask)));
    for (int y = 0; y < kHeight; ++y) {
        auto& row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < kWidth; ++x) {
            if (covers(x, y)) {
                continue;
            }
            if (depth == 8) {
                row[static_cast<std::size_t>(x)] = 0xFF;
            } else {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    union_test::WriteRows(mask, rows);
}

// The context's pixels as 0x00BBGGRR values.
std::vector<gdi::ColorRef> Pixels(const gdi::DeviceContext& dc, int width, int height) {
    // Row by row, index y * width + x, so the vectors of the three contexts line up pixel for
    // pixel.
    std::vector<gdi::ColorRef> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(gdi::GetPixel(dc, x, y));
        }
    }
    return pixels;
}

// Fills only the 3 * width pixel bytes of each row. Every case uses seed 11, so the pixels below
// are the same for each pattern and depth.
void FillRandom(gdi::Bitmap& bitmap, unsigned seed) {
    std::mt19937 random(seed);
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.Row(y);
        for (int i = 0; i < 3 * bitmap.Width(); ++i) {
            row[i] = static_cast<std::uint8_t>(random());
        }
    }
}

struct Pattern {
    const char* name;
    std::function<bool(int, int)> covers;
};

// A target size for the 600 x 400 picture, e.g. 1:3 gives 200 x 133 and 37% gives 222 x 148.
struct Scale {
    const char* name;
    int width;
    int height;
};

} // namespace

// For each mask depth, pattern and scale, the image is painted alone into layer. Then it is
// painted through the mask onto a copy of below. Every shown pixel must equal either layer or
// below.
TEST(MaskPaint, MaskedPaintShowsLayerOrBelowOnTrueColour) {
    TUnionBitmap image;
    ASSERT_TRUE(image.Create(kWidth, kHeight, 24, {}));
    union_test::WriteRows(image, union_test::RandomRows(image, 7));

    const Pattern patterns[] = {
        {"checker1", [](int x, int y) { return ((x + y) & 1) == 0; }},
        {"checker3", [](int x, int y) { return ((x / 3 + y / 3) & 1) == 0; }},
        {"stripes5", [](int x, int) { return (x / 5) % 2 == 0; }},
        {"rows2", [](int, int y) { return (y / 2) % 2 == 1; }},
    };
    const Scale scales[] = {{"1:2", 300, 200},
                            {"1:3", 200, 133},
                            {"2:3", 400, 267},
                            {"37%", 222, 148},
                            {"1:5", 120, 80}};
    for (const int depth : {1, 8}) {
        for (const Pattern& pattern : patterns) {
            // One mask per pattern, reused at every scale.
            TUnionBitmap mask(LevelReduction::Mask);
            DrawMask(mask, depth, pattern.covers);
            for (const Scale& scale : scales) {
                SCOPED_TRACE(std::to_string(depth) + "-bit " + pattern.name + " at " + scale.name);
                gdi::Bitmap below(scale.width, scale.height, 24);
                FillRandom(below, 11);
                gdi::Bitmap layer(scale.width, scale.height, 24);
                gdi::DeviceContext layerDC(layer);
                ASSERT_EQ(image.PaintRect(layerDC, scale.width, nullptr, true, kHeight, kWidth, 0,
                                          0, scale.height),
                          1);
                // The screen starts as below, so uncovered pixels must keep below's values after
                // the masked paint.
                gdi::Bitmap screen = gdi::Bitmap::CopyOf(below);
                gdi::DeviceContext screenDC(screen);
                ASSERT_EQ(image.PaintMaskedRect(screenDC, scale.width, nullptr, true, kHeight,
                                                kWidth, 0, 0, mask, image, scale.height),
                          1);
                const gdi::DeviceContext belowDC(below);
                const auto shown = Pixels(screenDC, scale.width, scale.height);
                const auto under = Pixels(belowDC, scale.width, scale.height);
                const auto over = Pixels(layerDC, scale.width, scale.height);
                // A pixel that differs from both layer and below counts as third. One that equals
                // layer but not below counts as covered. Where layer and below agree, the pixel
                // counts toward neither.
                int third = 0;
                int covered = 0;
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    covered += shown[i] == over[i] && shown[i] != under[i] ? 1 : 0;
                    third += shown[i] != over[i] && shown[i] != under[i] ? 1 : 0;
                }
                EXPECT_EQ(third, 0);
                // Ensures the mask let the layer through somewhere, not merely left the screen as
                // below.
                EXPECT_GT(covered, 0);
            }
        }
    }
}

// A mask stretched on its own onto a true-colour context stays black and white.
TEST(MaskPaint, MaskStretchedAloneIsSampled) {
    // Draws a 3 x 3 checker mask, stretches it onto a 200 x 133 true-colour context, then paints
    // it there again.
    for (const int depth : {1, 8}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit");
        TUnionBitmap mask(LevelReduction::Mask);
        DrawMask(mask, depth, [](int x, int y) { return ((x / 3 + y / 3) & 1) == 0; });
        gdi::Bitmap screen(200, 133, 24);
        gdi::DeviceContext dc(screen);
        ASSERT_TRUE(mask.StretchToDC(dc, 0, gdi::SRCCOPY, kHeight, kWidth, 0, 0, 133, 200, 0));
        ASSERT_EQ(mask.PaintRect(dc, 100, nullptr, true, kHeight, kWidth, 0, 0, 67), 1);
        // The mask holds only two values, so any other colour, such as a grey, can only come from
        // averaging mask pixels.
        for (const gdi::ColorRef pixel : Pixels(dc, 200, 133)) {
            ASSERT_TRUE(pixel == gdi::RGB(0, 0, 0) || pixel == gdi::RGB(255, 255, 255)) << pixel;
        }
    }
}
