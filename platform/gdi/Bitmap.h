#pragma once
// Device-independent bitmap: rows top-down in memory, each row padded to a multiple of
// 4 bytes; 1-bit pixels most significant bit first; 16-bit pixels 5-5-5 (x, red, green, blue
// from the top bit); 24-bit blue, green, red; 32-bit blue, green, red, unused.
// Indexed depths (1, 4, 8) carry a palette of 2, 16 or 256 entries.

#include "platform/gdi/BitmapView.h"
#include "platform/gdi/Color.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace gdi {

namespace detail {
// std::allocator, except that elements made without a value are left unset rather than
// zeroed: a buffer about to be overwritten whole is then written once, not twice.
template <typename T> struct DefaultInitAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U> struct rebind { using other = DefaultInitAllocator<U>; };
    DefaultInitAllocator() = default;
    template <typename U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <typename U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <typename U, typename... Args> void construct(U* place, Args&&... args) {
        std::construct_at(place, std::forward<Args>(args)...);
    }
};
} // namespace detail

class Bitmap {
public:
    // An empty bitmap: no pixels, all sizes 0.
    Bitmap() = default;
    // Zero-filled pixels. Raises core::EInvalidGraphicOperation for an unsupported depth,
    // a negative size or a size whose buffer would not fit in memory.
    Bitmap(int width, int height, int bitsPerPixel);
    // For readers that write every pixel at once: the pixel bytes are left unset (only the
    // padding at the end of each row is zeroed), so a large picture is not cleared first.
    // The caller must write every byte of every row up to (width * bitsPerPixel + 7) / 8.
    // Raises as the constructor does.
    static Bitmap ForOverwrite(int width, int height, int bitsPerPixel);
    // An owned copy of the pixels and colour table a view shows (rows packed to this class's
    // stride). Raises as the constructor does.
    static Bitmap CopyOf(ConstBitmapView view);

    bool Empty() const { return width_ == 0 || height_ == 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    int Stride() const { return stride_; }
    std::size_t ByteSize() const { return bits_.size(); }

    std::uint8_t* Row(int y) { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* Row(int y) const {
        return bits_.data() + static_cast<std::size_t>(y) * stride_;
    }
    std::span<std::uint8_t> Bits() { return bits_; }
    std::span<const std::uint8_t> Bits() const { return bits_; }

    // 2, 16 or 256 entries for indexed depths (black/white, the 16 standard colours, or
    // a grey ramp until set); empty for 16, 24 and 32 bits.
    std::span<RGBQuad> Palette() { return palette_; }
    std::span<const RGBQuad> Palette() const { return palette_; }
    // Copies up to the palette's size from colors; the rest keeps its entries.
    void SetPalette(std::span<const RGBQuad> colors);

    // Bytes per row for a width and depth, or -1 when it would overflow.
    static std::int64_t StrideFor(std::int64_t width, int bitsPerPixel);
    static bool IsSupportedDepth(int bitsPerPixel);
    static int PaletteSizeFor(int bitsPerPixel);

private:
    enum class Fill { Zero, Unset };
    Bitmap(int width, int height, int bitsPerPixel, Fill fill);

    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 0;
    int stride_ = 0;
    std::vector<std::uint8_t, detail::DefaultInitAllocator<std::uint8_t>> bits_;
    std::vector<RGBQuad> palette_;
};

template <typename Byte, typename Entry>
BasicBitmapView<Byte, Entry>::BasicBitmapView(
    std::conditional_t<std::is_const_v<Byte>, const Bitmap&, Bitmap&> bitmap)
    : bits_(bitmap.Bits().data()), width_(bitmap.Width()), height_(bitmap.Height()),
      bitsPerPixel_(bitmap.BitsPerPixel()), stride_(bitmap.Stride()), palette_(bitmap.Palette()) {}

} // namespace gdi
