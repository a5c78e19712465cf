// Feeds arbitrary bytes to QVLayerStack::LoadFromLayerFile over a stack that already holds two
// layers. A failed load must leave that stack exactly as it was; a successful one must compose,
// write out again and account for every layer the file names.
//
// Byte 0 chooses the version (bit 0: 299, the flat form, or 300, the tiled form) and whether a
// palette is passed (bit 1); the rest is the layer file. Layers of more than 2^18 pixels (still
// three tiles wide) are refused before they are allocated, so that small inputs cannot ask for
// huge pictures and every input is loaded, composed and written in a few milliseconds.
// Seeds: make_corpus.sh.

#include "imaging/layers/QVLayerStack.h"

#include "core/MemoryStream.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMaxLayerPixels = std::int64_t{1} << 18;

// What a failed load must not change: the layers, their names, visibility and pixels, the
// current layer and the palette.
struct Snapshot {
    int count = 0;
    int index = 0;
    const TUnionBitmap* current = nullptr;
    std::vector<std::string> names;
    std::vector<const TUnionBitmap*> images;
    std::vector<std::uint8_t> visible;
    std::vector<std::uint8_t> pixels;
    QVLayerStack::PaletteArray palette{};

    static Snapshot Of(QVLayerStack& stack) {
        Snapshot s;
        s.count = stack.LayerCount();
        s.index = stack.Index;
        s.current = stack.CurrentBitmap;
        s.palette = stack.Palette;
        for (int k = 0; k < stack.LayerCount(); ++k) {
            QVLayer& layer = stack.Layer(k);
            s.names.push_back(layer.Name);
            s.images.push_back(layer.Image.get());
            s.visible.push_back(layer.Visible);
            TUnionBitmap& image = *layer.Image;
            image.BeginLineAccess();
            for (int y = 0; y < image.Height; ++y) {
                const std::uint8_t* row = image.GetLine(y);
                s.pixels.insert(s.pixels.end(), row, row + image.Width * 3);
            }
            image.EndLineAccess();
        }
        return s;
    }

    bool operator==(const Snapshot& other) const {
        return count == other.count && index == other.index && current == other.current &&
               names == other.names && images == other.images && visible == other.visible &&
               pixels == other.pixels && palette == other.palette;
    }
};

} // namespace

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
    if (!stack.Create(7, 5, 24, 0, {}) || !stack.AddLayer("top", 7, 5, 24, 0, {})) {
        return 0;
    }
    stack.CurrentBitmap->FillRect(0x123456, 1, 1, 4, 3);
    const Snapshot before = Snapshot::Of(stack);

    core::MemoryStream file(bytes.subspan(1));
    LayerFileReport report;
    LayerFileOptions limits;
    limits.maxLayerPixels = kMaxLayerPixels;
    if (stack.LoadFromLayerFile(file, version, given, &report, limits)) {
        // Every layer named is either loaded or missing, and damage names loaded layers only.
        if (stack.LayerCount() + report.missingLayers != report.storedLayers ||
            static_cast<int>(report.names.size()) != stack.LayerCount() ||
            stack.CurrentBitmap != stack.Layer(stack.Index).Image.get()) {
            __builtin_trap();
        }
        for (const LayerFileDamage& damage : report.damaged) {
            if (damage.layer < 0 || damage.layer >= stack.LayerCount()) {
                __builtin_trap();
            }
        }
        DamageLines(report);
        // Whatever was read composes and writes out again.
        stack.Composition();
        core::MemoryStream out;
        stack.SaveToLayerFile(out, version < QVLayerStack::kTiledVersion);
    } else if (stack.LastError().empty() || !(Snapshot::Of(stack) == before)) {
        __builtin_trap(); // a failed load must say why and leave the stack as it was
    }
    return 0;
}
