/*
 * Implements the bitmap picture on top of an optional gdi::Bitmap. Most reads treat a missing
 * bitmap as empty, while Handle, ScanLine and SetPalette raise. Every replacement of the pixels
 * goes through SetHandle, which re-points the canvas (if one was made) and marks the palette
 * modified; the methods that change what is shown then call Changed themselves. Size and depth
 * changes build a new Bitmap and swap it in, and streaming goes through ReadBmp and WriteBmp.
 */
#include "platform/gdi/BitmapGraphic.h"

#include "core/Exception.h"
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Convert.h"

#include <algorithm>
#include <cstring>

namespace gdi {

int BitsPerPixelOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::Device:
        return kScreenBitsPerPixel;
    case PixelFormat::Bit1:
        return 1;
    case PixelFormat::Bit4:
        return 4;
    case PixelFormat::Bit8:
        return 8;
    case PixelFormat::Bit15:
    case PixelFormat::Bit16:
        return 16;
    case PixelFormat::Bit24:
        return 24;
    case PixelFormat::Bit32:
        return 32;
    case PixelFormat::Custom:
        break;
    }
    return 0;
}

// The mapping back is not exact: depth 16 always reads as Bit15, and any depth other than 1, 4, 8,
// 16, 24 or 32 reads as Custom.
PixelFormat PixelFormatOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return PixelFormat::Bit1;
    case 4:
        return PixelFormat::Bit4;
    case 8:
        return PixelFormat::Bit8;
    case 16:
        return PixelFormat::Bit15;
    case 24:
        return PixelFormat::Bit24;
    case 32:
        return PixelFormat::Bit32;
    default:
        return PixelFormat::Custom;
    }
}

BitmapGraphic::BitmapGraphic() = default;
BitmapGraphic::BitmapGraphic(Bitmap bitmap) : bitmap_(std::move(bitmap)) {}
BitmapGraphic::~BitmapGraphic() = default;

void BitmapGraphic::Assign(const BitmapGraphic& source) {
    if (&source == this) {
        return;
    }
    // SetHandle takes its argument by value, so the source's bitmap is copied and the two pictures
    // do not share pixels; a source without a handle leaves this one without one too.
    SetHandle(source.bitmap_);
    transparentColor_ = source.transparentColor_;
    transparentMode_ = source.transparentMode_;
    Graphic::SetTransparent(source.Transparent());
    Changed();
}

Bitmap& BitmapGraphic::Handle() {
    if (!bitmap_) {
        throw core::EInvalidGraphicOperation("Bitmap image is not valid");
    }
    return *bitmap_;
}

const Bitmap& BitmapGraphic::Handle() const {
    if (!bitmap_) {
        throw core::EInvalidGraphicOperation("Bitmap image is not valid");
    }
    return *bitmap_;
}

void BitmapGraphic::SetHandle(std::optional<Bitmap> bitmap) {
    bitmap_ = std::move(bitmap);
    if (canvas_) {
        // The canvas holds a pointer into bitmap_, so it is re-pointed after every replacement;
        // otherwise it would keep drawing on the old storage.
        canvas_->Attach(bitmap_ ? &*bitmap_ : nullptr);
    }
    SetPaletteModified(true);
}

std::optional<Bitmap> BitmapGraphic::ReleaseHandle() {
    std::optional<Bitmap> result = std::move(bitmap_);
    // A moved-from std::optional still holds a value, so it is reset explicitly to leave no
    // handle.
    bitmap_.reset();
    if (canvas_) {
        canvas_->Attach(nullptr);
    }
    return result;
}

Canvas& BitmapGraphic::Canvas() {
    if (!bitmap_) {
        // A canvas needs a target, so a picture without a handle gets a 0 x 0 bitmap at the screen
        // depth.
        bitmap_.emplace(0, 0, kScreenBitsPerPixel);
    }
    if (!canvas_) {
        canvas_ = std::make_unique<gdi::Canvas>();
    }
    canvas_->Attach(&*bitmap_);
    return *canvas_;
}

std::uint8_t* BitmapGraphic::ScanLine(int row) {
    Bitmap& bitmap = Handle();
    if (row < 0 || row >= bitmap.Height()) {
        throw core::ERangeError("Scan line index out of range");
    }
    return bitmap.Row(row);
}

const std::uint8_t* BitmapGraphic::ScanLine(int row) const {
    const Bitmap& bitmap = Handle();
    if (row < 0 || row >= bitmap.Height()) {
        throw core::ERangeError("Scan line index out of range");
    }
    return bitmap.Row(row);
}

PixelFormat BitmapGraphic::PixelFormat() const {
    return bitmap_ ? PixelFormatOf(bitmap_->BitsPerPixel()) : gdi::PixelFormat::Device;
}

void BitmapGraphic::SetPixelFormat(gdi::PixelFormat format) {
    const int depth = BitsPerPixelOf(format);
    if (depth == 0) {
        throw core::EInvalidGraphicOperation("Unsupported pixel format");
    }
    // Without pixels there is nothing to convert: an empty bitmap of the new depth is set, and no
    // Changed is raised.
    if (!bitmap_) {
        SetHandle(Bitmap(0, 0, depth));
        return;
    }
    if (bitmap_->BitsPerPixel() == depth) {
        return;
    }
    SetHandle(ConvertBitmap(*bitmap_, depth));
    Changed();
}

bool BitmapGraphic::Monochrome() const {
    // Only a 1-bit bitmap whose first entry is black and whose second is white counts; 1-bit
    // pixels with other colours read as not monochrome.
    if (!bitmap_ || bitmap_->BitsPerPixel() != 1) {
        return false;
    }
    const auto palette = bitmap_->Palette();
    return palette[0].ToColor() == RGB(0, 0, 0) && palette[1].ToColor() == RGB(255, 255, 255);
}

void BitmapGraphic::SetMonochrome(bool value) {
    if (value == Monochrome()) {
        return;
    }
    // Switching it off goes to the screen depth, not back to the depth used before.
    SetPixelFormat(value ? gdi::PixelFormat::Bit1 : gdi::PixelFormat::Device);
}

void BitmapGraphic::SetSize(int width, int height) {
    const int depth = bitmap_ ? bitmap_->BitsPerPixel() : kScreenBitsPerPixel;
    if (bitmap_ && bitmap_->Width() == width && bitmap_->Height() == height) {
        return;
    }
    // The constructor zero-fills, so rows and columns beyond the old size come out as 0.
    Bitmap resized(width, height, depth);
    if (bitmap_) {
        resized.SetPalette(bitmap_->Palette());
        const int rows = std::min(height, bitmap_->Height());
        const auto bytes = static_cast<std::size_t>(
            (static_cast<std::int64_t>(std::min(width, bitmap_->Width())) * depth + 7) / 8);
        for (int y = 0; y < rows; ++y) {
            std::memcpy(resized.Row(y), bitmap_->Row(y), bytes);
        }
        // A partial last byte of a narrower 1- or 4-bit row must not carry pixels beyond width.
        if (depth < 8 && width < bitmap_->Width() && (width * depth) % 8 != 0) {
            // Keeps the high bits of the last byte that hold pixels inside the new width: width 3
            // at 1 bit gives 0xFF00 >> 3 = 0x1FE0, whose low byte 0xE0 keeps the top three bits;
            // width 3 at 4 bits gives 0xF0, the high nibble.
            const auto keep = static_cast<std::uint8_t>(0xFF00 >> ((width * depth) % 8));
            for (int y = 0; y < rows; ++y) {
                resized.Row(y)[bytes - 1] &= keep;
            }
        }
    }
    SetHandle(std::move(resized));
    Changed();
}

std::span<const RGBQuad> BitmapGraphic::Palette() const {
    return bitmap_ ? bitmap_->Palette() : std::span<const RGBQuad>{};
}

void BitmapGraphic::SetPalette(std::span<const RGBQuad> colors) {
    Handle().SetPalette(colors);
    SetPaletteModified(true);
    Changed();
}

ColorRef BitmapGraphic::TransparentColor() const {
    // Fixed with clDefault falls through to the automatic choice, as after
    // SetTransparentMode(Fixed) with no colour set.
    if (transparentMode_ == gdi::TransparentMode::Fixed && transparentColor_ != clDefault) {
        return transparentColor_;
    }
    if (!bitmap_ || bitmap_->Empty()) {
        return clDefault;
    }
    // Rows are stored top-down, so row Height() - 1 is the bottom row and this is the bottom-left
    // pixel.
    return PixelColor(*bitmap_, 0, bitmap_->Height() - 1);
}

void BitmapGraphic::SetTransparentColor(ColorRef color) {
    transparentColor_ = color;
    transparentMode_ =
        color == clDefault ? gdi::TransparentMode::Auto : gdi::TransparentMode::Fixed;
    Changed();
}

void BitmapGraphic::SetTransparentMode(gdi::TransparentMode mode) {
    if (mode == transparentMode_) {
        return;
    }
    transparentMode_ = mode;
    // Switching to Fixed keeps the stored colour; switching to Auto drops it, so a later Fixed
    // does not bring it back.
    if (mode == gdi::TransparentMode::Auto) {
        transparentColor_ = clDefault;
    }
    Changed();
}

void BitmapGraphic::Draw(gdi::Canvas& canvas, const Rect& rect) const {
    if (!bitmap_ || bitmap_->Empty()) {
        return;
    }
    const DeviceContext source = DeviceContext::ForReading(*bitmap_);
    if (Transparent()) {
        TransparentBlt(canvas.Handle(), rect.left, rect.top, rect.Width(), rect.Height(), source, 0,
                       0, bitmap_->Width(), bitmap_->Height(), ColorToRGB(TransparentColor()));
    } else {
        StretchBlt(canvas.Handle(), rect.left, rect.top, rect.Width(), rect.Height(), &source, 0, 0,
                   bitmap_->Width(), bitmap_->Height(), canvas.CopyMode());
    }
}

bool BitmapGraphic::Empty() const {
    return !bitmap_ || bitmap_->Empty();
}
int BitmapGraphic::Width() const {
    return bitmap_ ? bitmap_->Width() : 0;
}
int BitmapGraphic::Height() const {
    return bitmap_ ? bitmap_->Height() : 0;
}
void BitmapGraphic::SetWidth(int width) {
    SetSize(width, Height());
}
void BitmapGraphic::SetHeight(int height) {
    SetSize(Width(), height);
}

void BitmapGraphic::LoadFromStream(core::Stream& stream) {
    // ReadBmp runs before SetHandle, so a stream it refuses leaves the current picture unchanged.
    SetHandle(ReadBmp(stream));
    Changed();
}

void BitmapGraphic::SaveToStream(core::Stream& stream) const {
    // An empty picture writes nothing, since EncodeBmp would raise for it.
    if (!bitmap_ || bitmap_->Empty()) {
        return;
    }
    WriteBmp(stream, *bitmap_);
}

} // namespace gdi
