/*
 * ConvertBitmap allocates a bitmap at the target depth, fills in its colour table, and then runs a
 * detail::Converter over every row. PixelValue and SetPixelValue read and write raw stored values
 * and ignore coordinates outside the bitmap. PixelColor turns a raw value into plain RGB, either
 * through the colour table or by unpacking the direct-colour layout. Brush::Pattern tiles a bitmap
 * into an 8x8 pattern with those raw accessors.
 */
#include "platform/gdi/Convert.h"

#include "core/Exception.h"
#include "platform/gdi/Objects.h"
#include "platform/gdi/Palette.h"
#include "platform/gdi/PixelRows_p.h"

#include <string>

namespace gdi {

Bitmap ConvertBitmap(ConstBitmapView source, int bitsPerPixel, std::span<const RGBQuad> palette) {
    if (!Bitmap::IsSupportedDepth(bitsPerPixel)) {
        throw core::EInvalidGraphicOperation("Unsupported bits per pixel: " +
                                             std::to_string(bitsPerPixel));
    }
    Bitmap result(source.Width(), source.Height(), bitsPerPixel);
    // Only an 8-bit target with no palette given switches to the halftone table; other depths keep
    // the colour table the Bitmap constructor gave them.
    if (bitsPerPixel == 8 && palette.empty()) {
        const Palette halftone = Palette::Halftone();
        result.SetPalette(halftone.Entries());
    } else if (!palette.empty()) {
        result.SetPalette(palette);
        // Entries the given palette does not cover repeat its last one, so that nearest-colour
        // search never picks a default entry the caller did not ask for.
        auto table = result.Palette();
        // Example: given 3 entries for a 16-entry table, entries 3 to 15 all become copies of
        // entry 2.
        for (std::size_t i = palette.size(); i < table.size(); ++i) {
            table[i] = palette.back();
        }
    }
    detail::ConversionRules rules;
    rules.keepIndices = false;
    // The converter receives the result's table after the padding above, so colour matching sees
    // only the colours the caller supplied.
    detail::Converter converter({source.BitsPerPixel(), source.Palette()},
                                {bitsPerPixel, result.Palette()}, rules);
    for (int y = 0; y < source.Height(); ++y) {
        converter.ConvertRow(source.Row(y), 0, nullptr, source.Width(), result.Row(y), 0);
    }
    return result;
}

std::uint32_t PixelValue(ConstBitmapView bitmap, int x, int y) {
    if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) {
        // A pixel outside the bitmap reads as 0, which cannot be told apart from a stored 0.
        return 0;
    }
    return ReadPixelAny(bitmap.BitsPerPixel(), bitmap.Row(y), x);
}

ColorRef PixelColor(ConstBitmapView bitmap, int x, int y) {
    if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) {
        return clNone;
    }
    const std::uint32_t value = ReadPixelAny(bitmap.BitsPerPixel(), bitmap.Row(y), x);
    if (bitmap.BitsPerPixel() <= 8) {
        const auto palette = bitmap.Palette();
        // An index past the end of the colour table reads as black.
        return value < palette.size() ? palette[value].ToColor() : RGB(0, 0, 0);
    }
    if (bitmap.BitsPerPixel() == 16) {
        // A stored 16-bit value is 5-5-5 with red in the high bits; Expand555 widens it and SwapRB
        // moves red into the low byte that ColorRef expects.
        return SwapRB(Expand555(value));
    }
    return SwapRB(value);
}

void SetPixelValue(BitmapView bitmap, int x, int y, std::uint32_t value) {
    if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) {
        return;
    }
    WritePixelAny(bitmap.BitsPerPixel(), bitmap.Row(y), x, value);
}

Brush Brush::Pattern(const Bitmap& bitmap) {
    // An empty source would make the modulo below divide by zero, so it yields a solid black brush
    // instead.
    if (bitmap.Empty()) {
        return Solid(RGB(0, 0, 0));
    }
    // The pattern shares the source's depth and palette, so raw values are copied without any
    // colour matching.
    auto pattern = std::make_shared<Bitmap>(8, 8, bitmap.BitsPerPixel());
    pattern->SetPalette(bitmap.Palette());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The source is tiled: from a 3x2 source, pattern pixel (7, 5) takes source pixel (1,
            // 1).
            SetPixelValue(*pattern, x, y,
                          PixelValue(bitmap, x % bitmap.Width(), y % bitmap.Height()));
        }
    }
    return {BrushStyle::Pattern, RGB(0, 0, 0), std::move(pattern)};
}

} // namespace gdi
