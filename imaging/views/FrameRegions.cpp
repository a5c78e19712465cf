#include "imaging/views/FrameRegions.h"

#include "platform/gdi/Pixels.h"

#include <array>
#include <charconv>

namespace views {

namespace {
// Frame 0 as stored: bottom row first, one hexadecimal digit per pixel (0 black, f white).
constexpr std::array<std::string_view, kFrameRegionSize> kFrame0Stored = {
    "f0000fff", "ff0000ff", "fff0000f", "ffff0000", "0ffff000", "00ffff00", "000ffff0", "0000ffff"};
constexpr std::string_view kPrefix = "FRAMERGN";
} // namespace

std::optional<gdi::Bitmap> LoadFrameRegionResource(std::string_view name) {
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 1) {
        return std::nullopt;
    }
    int frame = -1;
    const char* digits = name.data() + kPrefix.size();
    std::from_chars(digits, digits + 1, frame);
    if (frame < 0 || frame >= kFrameRegionCount) {
        return std::nullopt;
    }
    gdi::Bitmap bitmap(kFrameRegionSize, kFrameRegionSize, 4);
    std::array<gdi::RGBQuad, 16> palette{};
    palette[15] = gdi::RGBQuad{255, 255, 255, 0};
    bitmap.SetPalette(palette);
    for (int y = 0; y < kFrameRegionSize; ++y) {
        // Top-down row y of frame k is top-down row y - k of frame 0, cyclically.
        const int topDown = (y - frame + kFrameRegionSize) % kFrameRegionSize;
        const std::string_view row =
            kFrame0Stored[static_cast<std::size_t>(kFrameRegionSize - 1 - topDown)];
        for (int x = 0; x < kFrameRegionSize; ++x) {
            gdi::WritePixel<4>(bitmap.Row(y), x, row[static_cast<std::size_t>(x)] == 'f' ? 15 : 0);
        }
    }
    return bitmap;
}

} // namespace views
