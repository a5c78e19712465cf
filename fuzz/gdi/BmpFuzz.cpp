// Any byte string handed to the BMP reader either gives a bitmap or raises the framework's
// invalid-graphic error; a bitmap it gives survives a round trip and a transfer.
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Raster.h"
#include "core/Exception.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const gdi::Bitmap bitmap = gdi::ReadBmp(std::span<const std::uint8_t>(data, size));
        if (bitmap.Width() * static_cast<std::int64_t>(bitmap.Height()) <= (1 << 20)) {
            const gdi::Bitmap again = gdi::ReadBmp(gdi::EncodeBmp(bitmap));
            gdi::Bitmap target(16, 16, 24);
            gdi::DeviceContext dst(target);
            const gdi::DeviceContext src = gdi::DeviceContext::ForReading(again);
            dst.SetStretchBltMode(gdi::HALFTONE);
            gdi::StretchBlt(dst, 0, 0, 16, 16, &src, 0, 0, again.Width(), again.Height(),
                            gdi::SRCCOPY);
        }
    } catch (const core::EInvalidGraphicOperation&) {
    }
    return 0;
}
