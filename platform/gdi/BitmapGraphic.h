#pragma once
// The framework-level bitmap picture: a gdi::Bitmap that can be missing (no handle), with a
// canvas, pixel format, palette, scan lines, monochrome and transparent drawing, and BMP
// streaming.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"
#include "platform/gdi/Graphic.h"

#include <memory>
#include <optional>

namespace gdi {

// Device means "what the screen uses" (24 bits here); Custom is any other depth. Bit15 and
// Bit16 both give 16-bit pixels in the 5-5-5 layout of gdi::Bitmap.
enum class PixelFormat { Device, Bit1, Bit4, Bit8, Bit15, Bit16, Bit24, Bit32, Custom };

int BitsPerPixelOf(PixelFormat format); // Device: the screen depth; Custom: 0
PixelFormat PixelFormatOf(int bitsPerPixel);

// How the transparent colour is chosen: Auto takes the colour of the bottom-left pixel.
enum class TransparentMode { Auto, Fixed };

class BitmapGraphic : public Graphic {
public:
    // No handle: Empty, size 0.
    BitmapGraphic();
    explicit BitmapGraphic(Bitmap bitmap);
    ~BitmapGraphic() override;

    // Copies another bitmap picture (pixels, palette, transparency); the canvas stays ours.
    void Assign(const BitmapGraphic& source);

    bool HandleAllocated() const { return bitmap_.has_value(); }
    // The bitmap; raises core::EInvalidGraphicOperation "Bitmap image is not valid" when there
    // is none.
    Bitmap& Handle();
    const Bitmap& Handle() const;
    // Takes over bitmap (an empty optional frees the handle).
    void SetHandle(std::optional<Bitmap> bitmap);
    std::optional<Bitmap> ReleaseHandle();

    gdi::Canvas& Canvas(); // makes a 0 x 0 handle when there is none
    // Start of a row's pixels; raises core::ERangeError "Scan line index out of range".
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;

    gdi::PixelFormat PixelFormat() const; // Device when there is no handle
    // Converts the pixels to the new depth (nearest colours for indexed formats).
    void SetPixelFormat(gdi::PixelFormat format);
    bool Monochrome() const;
    void SetMonochrome(bool value);
    // Sets the size, keeping the top-left pixels; new pixels are 0.
    void SetSize(int width, int height);
    std::span<const RGBQuad> Palette() const override;
    void SetPalette(std::span<const RGBQuad> colors);

    // The colour left out when Transparent is set.
    ColorRef TransparentColor() const;
    void SetTransparentColor(ColorRef color); // sets the mode to Fixed (clDefault: Auto)
    gdi::TransparentMode TransparentMode() const { return transparentMode_; }
    void SetTransparentMode(gdi::TransparentMode mode);

    void Draw(gdi::Canvas& canvas, const Rect& rect) const override;
    bool Empty() const override;
    int Width() const override;
    int Height() const override;
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    // BMP files (ReadBmp / WriteBmp).
    void LoadFromStream(core::Stream& stream) override;
    void SaveToStream(core::Stream& stream) const override;

    // Tells listeners the pixels changed (after drawing through the canvas or scan lines).
    void Modified() { Changed(); }

private:
    std::optional<Bitmap> bitmap_;
    std::unique_ptr<gdi::Canvas> canvas_;
    ColorRef transparentColor_ = clDefault;
    gdi::TransparentMode transparentMode_ = gdi::TransparentMode::Auto;
};

} // namespace gdi
