/*
 * Runs the fill command. It parses the seed and the colour, loads the picture, and copies it into
 * the bottom layer of a new 24-bit layer stack. It then flood-fills from the seed at tolerance 0
 * and writes that layer as PNG. The loaded picture is freed before the fill, so only the layer's
 * copy stays alive while filling and writing.
 */
#include "tools/quorda/FillCommand.h"

#include "tools/quorda/Cli.h"

#include "imaging/layers/ColourFill.h"
#include "imaging/layers/CompositionWriter.h"
#include "imaging/layers/QVLayerStack.h"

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
    // Base 16 takes no "0x" prefix, so "0x12AB" stops at 'x' and is refused. The size check also
    // refuses shorter forms like "FFF".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 6 || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // "FF8000" gives the value 0xFF8000, stored as the bytes 0x00, 0x80, 0xFF, which is blue
    // first.
    return std::array{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value >> 16)};
}

} // namespace

int Fill(const std::vector<std::string>& arguments, std::ostream& err) {
    if (arguments.size() != 5) {
        return UsageError(err, "fill takes IMAGE X Y RRGGBB OUT.png");
    }
    const std::string& input = arguments[0];
    // The default range accepts any int, including negative ones. Whether the seed lies inside the
    // picture is checked only after loading, when the size is known.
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
    // The valid seeds run from 0 to Width - 1 and 0 to Height - 1. A seed of 640,0 on a 640-wide
    // picture is refused.
    if (*x < 0 || *x >= loaded.Width || *y < 0 || *y >= loaded.Height) {
        return Fail(err, "the seed " + arguments[1] + "," + arguments[2] + " lies outside the " +
                             std::to_string(loaded.Width) + " x " + std::to_string(loaded.Height) +
                             " picture");
    }
    // The bottom layer holds 24-bit colours whatever the file's depth.
    QVLayerStack stack;
    // The 0xFFFFFF background is white. No palette is passed, which fits a 24-bit layer. The ||
    // stops at the first failure, so a failed Create skips the copy.
    if (!stack.Create(loaded.Width, loaded.Height, 24, 0xFFFFFF, {}) ||
        !stack.CurrentBitmap->CopyUnionFrom(loaded, gdi::SRCCOPY)) {
        return Fail(err, "cannot hold " + input + " as a layer" +
                             (stack.LastError().empty() ? "" : ": " + stack.LastError()));
    }
    // Frees the loaded picture now that the layer holds its own copy.
    loaded.Free();
    // The viewer's fill at tolerance 0: the area of the seed's exact colour. Nothing to undo.
    layers::ColourFill fill(layers::ColourFill::Undo::None);
    const layers::FillResult filled =
        fill.Fill(stack, {*x, *y}, gdi::RGB((*colour)[2], (*colour)[1], (*colour)[0]), 0);
    if (!filled.error.empty()) {
        return Fail(err, "cannot fill " + input + ": " + filled.error);
    }
    // The layer that was filled is the one that is written.
    TUnionBitmap& image = *stack.CurrentBitmap;
    std::string reason;
    if (!WritePng(image, arguments[4], reason)) {
        return Fail(err, "cannot write " + arguments[4] + ": " + reason);
    }
    return kExitOk;
}

} // namespace quorda
