#include "platform/gdi/Bitmap.h"

#include "core/Exception.h"

#include <algorithm>
#include <limits>
#include <string>

namespace gdi {

namespace {
// The sixteen colours of the standard 4-bit palette, in their usual order.
constexpr RGBQuad kStandard16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};
// Largest pixel buffer we agree to allocate: a picture beyond this is refused, not attempted.
constexpr std::int64_t kMaxBitmapBytes = std::int64_t{1} << 34;
} // namespace

bool Bitmap::IsSupportedDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

int Bitmap::PaletteSizeFor(int bitsPerPixel) {
    return bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;
}

std::int64_t Bitmap::StrideFor(std::int64_t width, int bitsPerPixel) {
    if (width < 0 || width > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel)
    : Bitmap(width, height, bitsPerPixel, Fill::Zero) {}

Bitmap Bitmap::ForOverwrite(int width, int height, int bitsPerPixel) {
    return Bitmap(width, height, bitsPerPixel, Fill::Unset);
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel, Fill fill) {
    if (!IsSupportedDepth(bitsPerPixel)) {
        throw core::EInvalidGraphicOperation("Unsupported bits per pixel: " +
                                             std::to_string(bitsPerPixel));
    }
    const std::int64_t stride = StrideFor(width, bitsPerPixel);
    if (width < 0 || height < 0 || stride < 0 ||
        (height > 0 && stride > kMaxBitmapBytes / height)) {
        throw core::EInvalidGraphicOperation("Invalid bitmap size " + std::to_string(width) +
                                             " x " + std::to_string(height));
    }
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    stride_ = static_cast<int>(stride);
    const auto bytes = static_cast<std::size_t>(stride * height);
    if (fill == Fill::Zero) {
        bits_.assign(bytes, 0);
    } else {
        bits_.resize(bytes);
        // The padding is never a pixel, so no reader writes it; it is zero as in any bitmap,
        // so that rows written out whole (files, swap blocks) stay the same bytes.
        const auto used = static_cast<std::size_t>((std::int64_t{width} * bitsPerPixel + 7) / 8);
        if (used < static_cast<std::size_t>(stride)) {
            for (int y = 0; y < height; ++y) {
                std::fill(Row(y) + used, Row(y) + stride_, std::uint8_t{0});
            }
        }
    }

    const int paletteSize = PaletteSizeFor(bitsPerPixel);
    palette_.resize(static_cast<std::size_t>(paletteSize));
    if (paletteSize == 2) {
        palette_[1] = {255, 255, 255, 0};
    } else if (paletteSize == 16) {
        std::copy(std::begin(kStandard16), std::end(kStandard16), palette_.begin());
    } else if (paletteSize == 256) {
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            palette_[static_cast<std::size_t>(i)] = {level, level, level, 0};
        }
    }
}

Bitmap Bitmap::CopyOf(ConstBitmapView view) {
    Bitmap copy(std::max(view.Width(), 0), std::max(view.Height(), 0), view.BitsPerPixel());
    // Only the bytes that hold pixels: a view's rows may be packed tighter than ours.
    const auto rowBytes =
        static_cast<std::size_t>((std::int64_t{copy.width_} * copy.bitsPerPixel_ + 7) / 8);
    for (int y = 0; y < copy.height_; ++y) {
        std::copy_n(view.Row(y), rowBytes, copy.Row(y));
    }
    copy.SetPalette(view.Palette());
    return copy;
}

void Bitmap::SetPalette(std::span<const RGBQuad> colors) {
    const std::size_t count = std::min(colors.size(), palette_.size());
    std::copy_n(colors.begin(), count, palette_.begin());
}

} // namespace gdi
