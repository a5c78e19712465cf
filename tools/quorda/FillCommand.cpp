#include "tools/quorda/FillCommand.h"

#include "tools/quorda/Cli.h"

#include "imaging/views/CompositionWriter.h"
#include "imaging/views/FloodFill.h"
#include "imaging/views/QVLayerStack.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <array>
#include <charconv>
#include <optional>

namespace quorda {

namespace {

// RRGGBB as the stored blue, green, red bytes.
std::optional<std::array<std::uint8_t, 3>> ParseColour(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 6 || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return std::array{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value >> 16)};
}

} // namespace

int Fill(const std::vector<std::string>& arguments, std::ostream& err) {
    if (arguments.size() != 5) {
        return UsageError(err, "fill takes IMAGE X Y RRGGBB OUT.png");
    }
    const std::string& input = arguments[0];
    const std::optional<int> x = ParseInt(arguments[1]);
    const std::optional<int> y = ParseInt(arguments[2]);
    if (!x || !y) {
        return UsageError(err, "X and Y must be whole numbers");
    }
    const auto colour = ParseColour(arguments[3]);
    if (!colour) {
        return UsageError(err, "the colour must be six hexadecimal digits RRGGBB");
    }
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(input, info) != imagelib::kSuccess) {
        return Fail(err, "cannot read " + input + " as a picture");
    }
    // The picture as loaded and the 24-bit layer it is copied into.
    WarnIfSwapShort(LoadedSwapSize(info.width, info.height, info.bitsPerPixel) +
                        TUnionBitmap::SwapFileSizeFor(info.width, info.height, 24),
                    err);
    TUnionBitmap loaded;
    if (!loaded.LoadFromFile(input, nullptr)) {
        return Fail(err, "cannot load " + input);
    }
    if (*x < 0 || *x >= loaded.Width || *y < 0 || *y >= loaded.Height) {
        return Fail(err, "the seed " + arguments[1] + "," + arguments[2] + " lies outside the " +
                             std::to_string(loaded.Width) + " x " + std::to_string(loaded.Height) +
                             " picture");
    }
    // The bottom layer holds 24-bit colours whatever the file's depth.
    QVLayerStack stack;
    if (!stack.Create(loaded.Width, loaded.Height, 24, 0xFFFFFF, {}) ||
        !stack.CurrentBitmap->CopyUnionFrom(loaded, gdi::SRCCOPY)) {
        return Fail(err, "cannot hold " + input + " as a layer" +
                             (stack.LastError().empty() ? "" : ": " + stack.LastError()));
    }
    loaded.Free();
    TUnionBitmap& image = *stack.CurrentBitmap;

    std::array<std::uint8_t, 3> old{};
    if (!image.BeginLineAccess()) {
        return Fail(err, "cannot read " + input);
    }
    const std::uint8_t* seedRow = image.GetLine(*y);
    if (seedRow == nullptr) {
        image.EndLineAccess();
        return Fail(err, "cannot read " + input);
    }
    std::copy_n(seedRow + 3 * static_cast<std::ptrdiff_t>(*x), 3, old.begin());
    image.EndLineAccess();
    // Filling with the seed's own colour changes nothing (and a test that stays true for
    // filled pixels would never end).
    if (old != *colour) {
        const views::FillTest test = [&old](std::uint8_t* row, std::uint8_t*, int px) {
            const std::uint8_t* pixel = row + 3 * static_cast<std::ptrdiff_t>(px);
            return pixel[0] == old[0] && pixel[1] == old[1] && pixel[2] == old[2];
        };
        const auto fill = *colour;
        const views::FillSet set = [&fill](std::uint8_t* row, int px) {
            std::copy(fill.begin(), fill.end(), row + 3 * static_cast<std::ptrdiff_t>(px));
        };
        gdi::Rect changed{};
        views::FloodFill(image, stack.CurrentMask, {*x, *y}, test, set, changed, nullptr);
    }
    std::string reason;
    if (!WritePng(image, arguments[4], reason)) {
        return Fail(err, "cannot write " + arguments[4] + ": " + reason);
    }
    return kExitOk;
}

} // namespace quorda
