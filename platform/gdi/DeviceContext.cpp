/*
 * A device context holds drawing state (pen, brush, font, colours, modes, position, logical
 * palette, clip region) and, optionally, a writable target view and a read-only source view of the
 * pixels. When a Bitmap is selected by pointer, Target and Source rebuild their views from it on
 * every call, so the views follow the bitmap's current size and memory. Every setter returns the
 * previous value through std::exchange, which lets callers restore it afterwards. ToRGB,
 * PixelValue and ColorOfPixel translate between colour values and stored pixel values for the
 * depth of the source.
 */
#include "platform/gdi/DeviceContext.h"

#include "platform/gdi/Pixels.h"

#include <algorithm>
#include <utility>

namespace gdi {

DeviceContext::DeviceContext(Bitmap& bitmap) {
    SelectBitmap(&bitmap);
}

DeviceContext::DeviceContext(BitmapView view) {
    SelectView(view);
}

DeviceContext DeviceContext::ForReading(ConstBitmapView view) {
    DeviceContext dc;
    // A reading context gets a source but never a target, so SetColorTable on it returns 0.
    if (view.Bits() != nullptr || view.BitsPerPixel() != 0) {
        dc.source_ = view;
    }
    return dc;
}

DeviceContext DeviceContext::Screen() {
    return DeviceContext();
}

Bitmap* DeviceContext::SelectBitmap(Bitmap* bitmap) {
    Bitmap* previous = bitmap_;
    SelectView(bitmap ? BitmapView(*bitmap) : BitmapView());
    // SelectView clears bitmap_, so the pointer has to be stored after that call.
    bitmap_ = bitmap;
    return previous;
}

void DeviceContext::SelectView(BitmapView view) {
    bitmap_ = nullptr;
    // An empty bitmap is still selected (it has a depth and a colour table); only a view
    // without memory and size deselects.
    if (view.Bits() == nullptr && view.BitsPerPixel() == 0) {
        target_.reset();
        source_.reset();
        return;
    }
    target_ = view;
    source_ = ConstBitmapView(view);
}

const BitmapView* DeviceContext::Target() const {
    if (bitmap_) {
        // Rebuilt on each call, so a bitmap that was resized or reallocated since selection is
        // still described correctly.
        target_ = BitmapView(*bitmap_);
    }
    return target_ ? &*target_ : nullptr;
}

const ConstBitmapView* DeviceContext::Source() const {
    if (bitmap_) {
        source_ = ConstBitmapView(*bitmap_);
    }
    return source_ ? &*source_ : nullptr;
}

int DeviceContext::BitsPerPixel() const {
    // With no source, the depth falls back to kScreenBitsPerPixel and Bounds is an empty
    // rectangle.
    return Source() ? Source()->BitsPerPixel() : kScreenBitsPerPixel;
}

Rect DeviceContext::Bounds() const {
    return Source() ? Rect{0, 0, Source()->Width(), Source()->Height()} : Rect{};
}

Pen DeviceContext::SelectPen(const Pen& pen) {
    return std::exchange(pen_, pen);
}
Brush DeviceContext::SelectBrush(const Brush& brush) {
    return std::exchange(brush_, brush);
}
Font DeviceContext::SelectFont(const Font& font) {
    return std::exchange(font_, font);
}
ColorRef DeviceContext::SetTextColor(ColorRef color) {
    return std::exchange(textColor_, color);
}
ColorRef DeviceContext::SetBkColor(ColorRef color) {
    return std::exchange(bkColor_, color);
}
BackgroundMode DeviceContext::SetBkMode(BackgroundMode mode) {
    return std::exchange(bkMode_, mode);
}
DrawMode DeviceContext::SetROP2(DrawMode mode) {
    return std::exchange(rop2_, mode);
}
StretchMode DeviceContext::SetStretchBltMode(StretchMode mode) {
    return std::exchange(stretchMode_, mode);
}
Point DeviceContext::SetBrushOrigin(Point origin) {
    return std::exchange(brushOrigin_, origin);
}
Point DeviceContext::MoveTo(int x, int y) {
    return std::exchange(position_, Point{x, y});
}

std::shared_ptr<const Palette>
DeviceContext::SelectPalette(std::shared_ptr<const Palette> palette) {
    return std::exchange(palette_, std::move(palette));
}

int DeviceContext::RealizePalette() const {
    // No colour mapping happens here; the result is the number of entries in the selected palette,
    // or 0 when none is selected.
    return palette_ ? palette_->Count() : 0;
}

int DeviceContext::SetColorTable(int start, std::span<const RGBQuad> colors) {
    // Copying is clipped to the table: with 16 entries, start 14 and 5 colours, 2 entries are
    // written and 2 is returned. A negative start, or one past the end, writes nothing.
    if (!Target() || start < 0) {
        return 0;
    }
    auto table = Target()->Palette();
    const auto first = static_cast<std::size_t>(start);
    if (first >= table.size()) {
        return 0;
    }
    const std::size_t count = std::min(colors.size(), table.size() - first);
    std::copy_n(colors.begin(), count, table.begin() + static_cast<std::ptrdiff_t>(first));
    return static_cast<int>(count);
}

int DeviceContext::GetColorTable(int start, std::span<RGBQuad> colors) const {
    if (!Source() || start < 0) {
        return 0;
    }
    const auto table = Source()->Palette();
    const auto first = static_cast<std::size_t>(start);
    if (first >= table.size()) {
        return 0;
    }
    const std::size_t count = std::min(colors.size(), table.size() - first);
    std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(first), count, colors.begin());
    return static_cast<int>(count);
}

void DeviceContext::SelectClipRegion(const Region* region) {
    if (region) {
        // The region is stored by value; nullptr removes clipping.
        clip_ = *region;
    } else {
        clip_.reset();
    }
}

std::vector<Rect> DeviceContext::ClipRects(const Rect& bounds) const {
    // Bounds are first cut to the surface, so a context without a source always returns an empty
    // list.
    const Rect area = bounds.Intersect(Bounds());
    std::vector<Rect> result;
    if (area.IsEmpty()) {
        return result;
    }
    if (!clip_) {
        result.push_back(area);
        return result;
    }
    // Each clip rectangle is intersected with the area, and parts that come out empty are dropped.
    for (const Rect& rect : clip_->Rects()) {
        const Rect part = rect.Intersect(area);
        if (!part.IsEmpty()) {
            result.push_back(part);
        }
    }
    return result;
}

ColorRef DeviceContext::ToRGB(ColorRef color) const {
    if (IsPaletteIndexColor(color)) {
        // The low 16 bits index the selected logical palette if there is one, otherwise the
        // source's colour table. An index past the end gives black, for example PaletteIndex(5)
        // against a 4-entry table.
        const std::size_t index = color & 0xFFFF;
        std::span<const RGBQuad> table;
        if (palette_) {
            table = palette_->Entries();
        } else if (Source()) {
            table = Source()->Palette();
        }
        return index < table.size() ? table[index].ToColor() : RGB(0, 0, 0);
    }
    // Masking removes the flag byte: clNone becomes 0xFFFFFF (white) and clDefault becomes 0
    // (black).
    return ColorToRGB(color) & 0x00FFFFFF;
}

std::uint32_t DeviceContext::PixelValue(ColorRef color) const {
    const int depth = BitsPerPixel();
    if (depth <= 8) {
        const auto table = Source()->Palette();
        // Without a logical palette, a palette-index colour is used directly as the stored index,
        // or 0 when it is out of range. With a palette selected, the colour is first resolved to
        // RGB and then matched.
        if (IsPaletteIndexColor(color) && !palette_) {
            const std::uint32_t index = color & 0xFFFF;
            return index < table.size() ? index : 0;
        }
        const int nearest = NearestPaletteIndex(table, ToRGB(color));
        // A negative result from the nearest-colour search gives index 0.
        return nearest < 0 ? 0 : static_cast<std::uint32_t>(nearest);
    }
    const ColorRef rgb = ToRGB(color);
    const std::uint32_t red = GetRValue(rgb);
    const std::uint32_t green = GetGValue(rgb);
    const std::uint32_t blue = GetBValue(rgb);
    // Direct-colour pixels put red in bits 16 to 23: RGB(255, 128, 0) becomes 0xFF8000, and a
    // 16-bit target packs that value down to 5-5-5.
    const std::uint32_t pixel = (red << 16) | (green << 8) | blue;
    return depth == 16 ? Pack555(pixel) : pixel;
}

ColorRef DeviceContext::ColorOfPixel(std::uint32_t value) const {
    const int depth = BitsPerPixel();
    if (depth <= 8) {
        const auto table = Source()->Palette();
        return value < table.size() ? table[value].ToColor() : RGB(0, 0, 0);
    }
    // This reverses PixelValue: 16-bit values are expanded and swapped, and deeper values unpack
    // red from bits 16 to 23.
    if (depth == 16) {
        return SwapRB(Expand555(value));
    }
    return RGB(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value));
}

} // namespace gdi
