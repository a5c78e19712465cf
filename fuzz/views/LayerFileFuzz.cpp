// Feeds arbitrary bytes to QVLayerStack::LoadFromLayerFile and, when a stack was read, composes
// it and writes it out again.
//
// Byte 0 chooses the version (bit 0: 299, the flat form, or 300, the tiled form) and whether a
// palette is passed (bit 1); the rest is the layer file. Seeds: make_corpus.sh.

#include "imaging/views/QVLayerStack.h"

#include "core/MemoryStream.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data, size);
    const int version = (bytes[0] & 1) != 0 ? 299 : 300;
    QVLayerStack::PaletteArray palette{};
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(i)] =
            gdi::RGBQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 0, 0};
    }
    const std::span<const gdi::RGBQuad> given = (bytes[0] & 2) != 0
                                                    ? std::span<const gdi::RGBQuad>(palette)
                                                    : std::span<const gdi::RGBQuad>{};

    QVLayerStack stack;
    core::MemoryStream file(bytes.subspan(1));
    if (stack.LoadFromLayerFile(file, version, given)) {
        // Whatever was read composes and writes out again.
        stack.Composition();
        core::MemoryStream out;
        stack.SaveToLayerFile(out, version < QVLayerStack::kTiledVersion);
    } else if (stack.LayerCount() != 1 || stack.CurrentBitmap == nullptr) {
        __builtin_trap(); // a failed load must leave an empty bottom layer current
    }
    return 0;
}
