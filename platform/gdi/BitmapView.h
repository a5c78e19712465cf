#pragma once
// Non-owning views of device-independent pixels laid out as gdi::Bitmap lays them out (rows
// top-down, each row Stride() bytes apart), so that contexts and transfers can work on memory
// owned elsewhere: a tile of a tiled picture, a band of rows, a bitmap.
//
// Lifetime: a view holds plain pointers. The pixels and the palette it was made from must
// outlive the view and every device context the view is selected into; resizing or freeing
// the owner invalidates the view. A view never frees anything.

#include "platform/gdi/Color.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace gdi {

class Bitmap;

template <typename Byte, typename Entry> class BasicBitmapView {
public:
    BasicBitmapView() = default;
    // stride is the distance between the starts of two rows (at least the packed row size);
    // palette holds the colour table of indexed depths (may be empty for 16, 24, 32 bits).
    BasicBitmapView(Byte* bits, int width, int height, int bitsPerPixel, int stride,
                    std::span<Entry> palette = {})
        : bits_(bits), width_(width), height_(height), bitsPerPixel_(bitsPerPixel), stride_(stride),
          palette_(palette) {}
    // A view of a bitmap (mutable bitmap for a mutable view, any bitmap for a read view).
    BasicBitmapView(std::conditional_t<std::is_const_v<Byte>, const Bitmap&, Bitmap&> bitmap);
    // A mutable view reads as a read view.
    template <typename OtherByte, typename OtherEntry>
    requires(std::is_const_v<Byte> && !std::is_const_v<OtherByte>)
        BasicBitmapView(const BasicBitmapView<OtherByte, OtherEntry>& other)
        : bits_(other.Bits()), width_(other.Width()), height_(other.Height()),
          bitsPerPixel_(other.BitsPerPixel()), stride_(other.Stride()), palette_(other.Palette()) {}

    bool Empty() const { return bits_ == nullptr || width_ <= 0 || height_ <= 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    int Stride() const { return stride_; }
    Byte* Bits() const { return bits_; }
    Byte* Row(int y) const { return bits_ + static_cast<std::ptrdiff_t>(y) * stride_; }
    std::span<Entry> Palette() const { return palette_; }
    // True when the byte ranges of the two views' rows meet.
    template <typename OtherByte, typename OtherEntry>
    bool Overlaps(const BasicBitmapView<OtherByte, OtherEntry>& other) const {
        if (Empty() || other.Empty()) {
            return false;
        }
        const auto* first = reinterpret_cast<const std::uint8_t*>(bits_);
        const auto* otherFirst = reinterpret_cast<const std::uint8_t*>(other.Bits());
        return first < otherFirst + other.ByteSpan() && otherFirst < first + ByteSpan();
    }
    // Bytes from the first pixel to the end of the last row's pixels.
    std::ptrdiff_t ByteSpan() const {
        return static_cast<std::ptrdiff_t>(height_ - 1) * stride_ +
               (static_cast<std::ptrdiff_t>(width_) * bitsPerPixel_ + 7) / 8;
    }
    // True when both views start at the same pixel memory with the same row layout, so that
    // row y of one is row y of the other.
    template <typename OtherByte, typename OtherEntry>
    bool SameBits(const BasicBitmapView<OtherByte, OtherEntry>& other) const {
        return bits_ != nullptr && static_cast<const void*>(bits_) == other.Bits() &&
               stride_ == other.Stride() && bitsPerPixel_ == other.BitsPerPixel();
    }

private:
    Byte* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 0;
    int stride_ = 0;
    std::span<Entry> palette_;
};

using BitmapView = BasicBitmapView<std::uint8_t, RGBQuad>;
using ConstBitmapView = BasicBitmapView<const std::uint8_t, const RGBQuad>;

} // namespace gdi
