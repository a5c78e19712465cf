// The layer file of QVLayerStack (format in QVLayerStack.h).

#include "imaging/layers/QVLayerStack.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/storage/TiledStream.h"

#include "core/LittleEndian.h"

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr int kBlockMode = 2;
// Bytes of a layer record besides the name and the pixels.
constexpr std::int64_t kRecordFixedBytes = 4 + 1 + 1 + 4 + 4 + 1;
// Deflate cannot shrink data by more than 1032 to 1: a compressed block of n bytes holds at most
// this many times n bytes of pixels (with a margin).
constexpr std::int64_t kMaxInflateRatio = 1100;
constexpr std::uint32_t kTileSize = 480;
// Begins the blank colours that may follow the last layer (format in QVLayerStack.h).
constexpr std::array<char, 4> kBlankColoursMagic = {'Q', 'V', 'L', 'B'};

// The palette index an 8-bit picture's colour value selects, as its tiles are filled.
std::uint8_t IndexOf(gdi::ColorRef colour) {
    return static_cast<std::uint8_t>((colour >> 24) == 0x01 ? (colour & 0xFFFF) : (colour & 0xFF));
}

bool WriteBytes(core::Stream& file, const void* data, std::int64_t count) {
    return file.Write(data, count) == count;
}

bool WriteU32(core::Stream& file, std::uint32_t value) {
    return core::WriteUInt32LE(file, value);
}

bool WriteU8(core::Stream& file, std::uint8_t value) {
    return WriteBytes(file, &value, 1);
}

bool ReadBytes(core::Stream& file, void* data, std::int64_t count) {
    return file.Read(data, count) == count;
}

bool ReadU32(core::Stream& file, std::uint32_t& value) {
    return core::ReadUInt32LE(file, value);
}

bool ReadU8(core::Stream& file, std::uint8_t& value) {
    return ReadBytes(file, &value, 1);
}

std::int64_t Remaining(core::Stream& file) {
    return file.Size() - file.Position();
}

// The fewest bytes the pixels of a picture can take in the file.
std::int64_t MinimumPixelBytes(std::int64_t width, std::int64_t height, int bitsPerPixel,
                               bool tiled) {
    if (tiled) {
        const std::int64_t cols = (width + kTileSize - 1) / kTileSize;
        const std::int64_t rows = (height + kTileSize - 1) / kTileSize;
        return 8 + cols * rows;
    }
    const std::int64_t stride = gdi::Bitmap::StrideFor(static_cast<int>(width), bitsPerPixel);
    return 4 + stride * height / kMaxInflateRatio;
}

// How far a picture's pixels could be read.
enum class Pixels { Read, Lost };

// Reads one picture's pixels into a created bitmap, listing what could not be read.
Pixels ReadPixels(core::Stream& file, TUnionBitmap& bitmap, bool tiled,
                  std::span<const gdi::RGBQuad> palette,
                  std::vector<TUnionBitmap::DamagedTile>& damaged) {
    if (tiled) {
        return LoadTiled(bitmap, file, &damaged) ? Pixels::Read : Pixels::Lost;
    }
    // One block: its stored length is checked first, so that a block that fails to inflate is
    // skipped whole and the next record found.
    constexpr TUnionBitmap::DamagedTile kWhole{0, -1};
    const std::int64_t stride = gdi::Bitmap::StrideFor(bitmap.Width, bitmap.BitsPerPixel);
    const std::int64_t start = file.Position();
    std::uint32_t stored = 0;
    if (!ReadU32(file, stored) || stored > stride * bitmap.Height || stored > Remaining(file)) {
        damaged.push_back(kWhole);
        return Pixels::Lost;
    }
    file.SetPosition(start);
    TQuordaBitmap flat;
    if (!flat.Create(bitmap.Width, bitmap.Height, bitmap.BitsPerPixel, palette) ||
        !flat.LoadPixels(file, kBlockMode) || !bitmap.CopyFromBitmap(flat, gdi::SRCCOPY)) {
        damaged.push_back(kWhole);
    }
    file.SetPosition(start + 4 + stored);
    return Pixels::Read;
}

// Gives each 8-bit layer the blank colour the extension after the last layer stores, when it
// is there, whole and for these layers; otherwise the file is left where the layers end.
void ReadBlankColours(core::Stream& file, std::vector<std::unique_ptr<QVLayer>>& layers,
                      std::span<const gdi::RGBQuad> palette, int current) {
    const std::int64_t start = file.Position();
    std::array<char, 4> magic{};
    std::uint32_t count = 0;
    if (Remaining(file) < 8 || !ReadBytes(file, magic.data(), 4) || magic != kBlankColoursMagic ||
        !ReadU32(file, count) || count != layers.size() || count > Remaining(file)) {
        file.SetPosition(start);
        return;
    }
    std::vector<std::uint8_t> blanks(count);
    if (!ReadBytes(file, blanks.data(), count)) {
        file.SetPosition(start);
        return;
    }
    for (std::size_t k = 0; k < layers.size(); ++k) {
        QVLayer& layer = *layers[k];
        TUnionBitmap& image = *layer.Image;
        if (image.BitsPerPixel != 8 || IndexOf(image.BackgroundColor) == blanks[k]) {
            continue;
        }
        image.SetBackgroundColor(blanks[k]);
        // Tiles the file left blank (or lost) stand for the colour now, in memory and in the
        // preview.
        image.RefillBlankTiles();
        bool anyBlank = false;
        for (int tile = 0; tile < image.Cols * image.Rows && !anyBlank; ++tile) {
            anyBlank = image.TileRecordAt(tile, 0).Blank != 0;
        }
        if (anyBlank) {
            layer.MakeThumbnail(palette);
            if (static_cast<int>(k) != current) {
                layer.Unload();
            }
        }
    }
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The blank colours that follow the last layer of an 8-bit stack: a layer whose never-drawn
// tiles stand for another index than the file's has its tiles stored drawn, and its blank
// colour, which tiles made later take, is kept here. Empty when every layer has the file's.
std::vector<std::uint8_t> BlankColourExtension(QVLayerStack& stack, gdi::ColorRef fileBlankColour) {
    if (stack.LayerCount() == 0 || stack.Layer(0).Image->BitsPerPixel != 8) {
        return {};
    }
    const std::uint8_t fileBlank = IndexOf(fileBlankColour);
    std::vector<std::uint8_t> blanks;
    for (int i = 0; i < stack.LayerCount(); ++i) {
        blanks.push_back(IndexOf(stack.Layer(i).Image->BackgroundColor));
    }
    if (std::all_of(blanks.begin(), blanks.end(),
                    [fileBlank](std::uint8_t blank) { return blank == fileBlank; })) {
        return {};
    }
    const auto count = static_cast<std::uint32_t>(blanks.size());
    std::vector<std::uint8_t> extension(kBlankColoursMagic.begin(), kBlankColoursMagic.end());
    for (int shift = 0; shift < 32; shift += 8) {
        extension.push_back(static_cast<std::uint8_t>(count >> shift));
    }
    extension.insert(extension.end(), blanks.begin(), blanks.end());
    return extension;
}

} // namespace

bool QVLayerStack::SaveToLayerFile(core::Stream& file, bool asPaged,
                                   const LayerFileOptions& options) {
    return SaveLayers(file, nullptr, asPaged, options);
}

bool QVLayerStack::SaveToLayerFile(core::Stream& file, gdi::Rect rect, bool asPaged) {
    if (rect.IsEmpty()) {
        return false;
    }
    return SaveLayers(file, &rect, asPaged, {});
}

bool QVLayerStack::SaveLayers(core::Stream& file, const gdi::Rect* rect, bool asPaged,
                              const LayerFileOptions& options) {
    if (!WriteU32(file, static_cast<std::uint32_t>(LayerCount())) ||
        !WriteU32(file, static_cast<std::uint32_t>(Index))) {
        return false;
    }
    // readerBlank: the colour a reader gives the picture's never-drawn tiles.
    const auto savePixels = [&](TUnionBitmap& bitmap, gdi::ColorRef readerBlank) {
        if (rect != nullptr) {
            return bitmap.SaveRectToStream(file, kBlockMode, asPaged, rect->left, rect->top,
                                           rect->right, rect->bottom);
        }
        return asPaged ? bitmap.SaveToStream(file, kBlockMode, nullptr, true)
                       : SaveTiled(bitmap, file, readerBlank);
    };
    for (int i = 0; i < LayerCount(); ++i) {
        QVLayer& layer = Layer(i);
        TUnionBitmap& image = *layer.Image;
        if (image.LevelCount == 0) {
            return false;
        }
        const int width = rect != nullptr ? rect->Width() : image.Width;
        const int height = rect != nullptr ? rect->Height() : image.Height;
        const bool indexed = image.BitsPerPixel == 8;
        if (!WriteU32(file, static_cast<std::uint32_t>(layer.Name.size())) ||
            !WriteBytes(file, layer.Name.data(), static_cast<std::int64_t>(layer.Name.size())) ||
            !WriteU8(file, layer.Visible != 0 ? 1 : 0) || !WriteU8(file, layer.Kind) ||
            !WriteU32(file, static_cast<std::uint32_t>(width)) ||
            !WriteU32(file, static_cast<std::uint32_t>(height)) ||
            !WriteU8(file, static_cast<std::uint8_t>(image.BitsPerPixel)) ||
            !savePixels(image, indexed ? options.blankIndex.value_or(BackgroundColor) : 0xFFFFFF)) {
            return false;
        }
        // Readers take a mask for every layer but the bottom one: a bottom layer's mask (left by
        // deleting the layer below it) is not written, and an upper layer without one (a former
        // bottom layer moved up) gets a covering mask, which is how it composes.
        if (i > 0) {
            const gdi::ColorRef maskClear = indexed ? kMaskClear8 : kMaskClear1;
            if (layer.LayerMask && layer.LayerMask->LevelCount > 0) {
                if (!savePixels(*layer.LayerMask, maskClear)) {
                    return false;
                }
            } else {
                TUnionBitmap covering(LevelReduction::Mask);
                if (!covering.Create(image.Width, image.Height, indexed ? 8 : 1,
                                     indexed ? std::span<const gdi::RGBQuad>(Palette)
                                             : std::span<const gdi::RGBQuad>{})) {
                    return false;
                }
                covering.FillRect(0, 0, 0, image.Width, image.Height);
                if (!savePixels(covering, maskClear)) {
                    return false;
                }
            }
        }
        if (i != Index) {
            layer.Unload();
        }
    }
    if (!options.blankColours || rect != nullptr) {
        return true;
    }
    const std::vector<std::uint8_t> extension =
        BlankColourExtension(*this, options.blankIndex.value_or(BackgroundColor));
    return extension.empty() ||
           WriteBytes(file, extension.data(), static_cast<std::int64_t>(extension.size()));
}

std::vector<std::uint8_t> qvl::BlankColours(QVLayerStack& stack) {
    return BlankColourExtension(stack, kBlankIndex);
}

namespace {

// The state of one load: the layers read so far, kept apart from the stack until the load is
// known to succeed.
class LayerFileReader {
public:
    LayerFileReader(core::Stream& file, bool tiled, const QVLayerStack::PaletteArray& palette,
                    gdi::ColorRef backgroundColour, const LayerFileOptions& limits,
                    LayerFileReport& report)
        : file_(file), tiled_(tiled), palette_(palette), backgroundColour_(backgroundColour),
          limits_(limits), report_(report) {}

    // What reading layer i came to.
    enum class Outcome {
        Read,    // the whole record was followed (damaged blocks listed)
        Lost,    // the layer was read in part; the file cannot be followed after it
        Missing, // the layer could not be read; the file cannot be followed from it on
        Failed,  // the load must fail (memory, or an unusable bottom layer)
    };
    Outcome ReadLayer(int i, int storedIndex);

    std::vector<std::unique_ptr<QVLayer>> layers;
    std::string error; // why the layer was missing or the load failed

private:
    Outcome Unreadable(int i, const std::string& reason) {
        error = "layer " + std::to_string(i) + ": " + reason;
        return i == 0 ? Outcome::Failed : Outcome::Missing;
    }
    void List(int i, bool mask, const std::vector<TUnionBitmap::DamagedTile>& tiles) {
        for (const auto& tile : tiles) {
            report_.damaged.push_back({i, mask, tile.level, tile.tile});
        }
    }

    core::Stream& file_;
    bool tiled_;
    const QVLayerStack::PaletteArray& palette_;
    gdi::ColorRef backgroundColour_;
    const LayerFileOptions& limits_;
    LayerFileReport& report_;
};

LayerFileReader::Outcome LayerFileReader::ReadLayer(int i, int storedIndex) {
    std::uint32_t nameLength = 0;
    if (!ReadU32(file_, nameLength) ||
        static_cast<std::int64_t>(nameLength) + kRecordFixedBytes - 4 > Remaining(file_)) {
        return Unreadable(i, "the file ends inside its record");
    }
    std::string name(nameLength, '\0');
    std::uint8_t visible = 0;
    std::uint8_t kind = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    if (!ReadBytes(file_, name.data(), nameLength) || !ReadU8(file_, visible) ||
        !ReadU8(file_, kind) || !ReadU32(file_, width) || !ReadU32(file_, height) ||
        !ReadU8(file_, depth)) {
        return Unreadable(i, "the file ends inside its record");
    }
    const std::string shape = std::to_string(width) + " x " + std::to_string(height) + ", " +
                              std::to_string(depth) + " bits per pixel";
    if (width < 1 || height < 1 || width > QVLayerStack::kMaxLayerSide ||
        height > QVLayerStack::kMaxLayerSide) {
        return Unreadable(i, "its size " + shape + " is not 1 to " +
                                 std::to_string(QVLayerStack::kMaxLayerSide) + " pixels a side");
    }
    if (depth != 8 && depth != 24) {
        return Unreadable(i, "it has " + shape + " (8 or 24 bits per pixel)");
    }
    if (limits_.depth != 0 && depth != limits_.depth) {
        return Unreadable(i, "it has " + shape + ", the file's layers " +
                                 std::to_string(limits_.depth));
    }
    if (limits_.maxLayerPixels > 0 && std::int64_t{width} * height > limits_.maxLayerPixels) {
        return Unreadable(i, "its size " + shape + " is more than the " +
                                 std::to_string(limits_.maxLayerPixels) + " pixels allowed");
    }
    // Every layer of a stack has the bottom layer's size and depth.
    if (i > 0) {
        const TUnionBitmap& bottom = *layers.front()->Image;
        if (static_cast<int>(width) != bottom.Width || static_cast<int>(height) != bottom.Height ||
            depth != bottom.BitsPerPixel) {
            return Unreadable(i, "it has " + shape + ", the bottom layer " +
                                     std::to_string(bottom.Width) + " x " +
                                     std::to_string(bottom.Height) + ", " +
                                     std::to_string(bottom.BitsPerPixel) + " bits per pixel");
        }
    }
    const bool indexed = depth == 8;
    const int maskDepth = indexed ? 8 : 1;
    // A flat block holds at most 4 GiB - 1 bytes.
    if (!tiled_ &&
        gdi::Bitmap::StrideFor(width, depth) * height > std::numeric_limits<std::uint32_t>::max()) {
        return Unreadable(i, "its size " + shape + " is too large for the flat form");
    }
    std::int64_t needed = MinimumPixelBytes(width, height, depth, tiled_);
    if (i > 0) {
        needed += MinimumPixelBytes(width, height, maskDepth, tiled_);
    }
    if (needed > Remaining(file_)) {
        return Unreadable(i, "its pixels cannot fit in the rest of the file");
    }

    auto layer = std::make_unique<QVLayer>(i > 0 ? 1 : 0, std::move(name));
    layer->Kind = kind;
    layer->Visible = visible != 0 ? 1 : 0;
    const std::span<const gdi::RGBQuad> palette =
        indexed ? std::span<const gdi::RGBQuad>(palette_) : std::span<const gdi::RGBQuad>{};
    const auto noMemory = [&] {
        error = "layer " + std::to_string(i) + ": there is not enough memory for " + shape;
        return Outcome::Failed;
    };
    if (!layer->Image->Create(static_cast<int>(width), static_cast<int>(height), depth, palette)) {
        return noMemory();
    }
    layer->Image->SetBackgroundColor(indexed ? backgroundColour_ : 0xFFFFFF);
    if (layer->LayerMask) {
        if (!layer->LayerMask->Create(static_cast<int>(width), static_cast<int>(height), maskDepth,
                                      palette)) {
            return noMemory();
        }
        layer->LayerMask->SetBackgroundColor(indexed ? QVLayerStack::kMaskClear8
                                                     : QVLayerStack::kMaskClear1);
    }
    Outcome outcome = Outcome::Read;
    std::vector<TUnionBitmap::DamagedTile> damaged;
    if (ReadPixels(file_, *layer->Image, tiled_, palette, damaged) == Pixels::Lost) {
        error = "layer " + std::to_string(i) + ": its pixels cannot be followed to their end";
        outcome = Outcome::Lost;
    }
    List(i, false, damaged);
    if (layer->LayerMask) {
        damaged.clear();
        if (outcome == Outcome::Lost) {
            // Never reached: transparent, so that what lies below stays visible.
            damaged.push_back({0, -1});
        } else if (ReadPixels(file_, *layer->LayerMask, tiled_, palette, damaged) == Pixels::Lost) {
            error = "layer " + std::to_string(i) + ": its mask cannot be followed to its end";
            outcome = Outcome::Lost;
        }
        List(i, true, damaged);
    }
    layer->MakeThumbnail(palette);
    if (i != storedIndex) {
        layer->Unload();
    }
    report_.names.push_back(layer->Name);
    layers.push_back(std::move(layer));
    return outcome;
}

} // namespace

bool QVLayerStack::LoadFromLayerFile(core::Stream& file, int version,
                                     std::span<const gdi::RGBQuad> palette, LayerFileReport* report,
                                     const LayerFileOptions& options) {
    LayerFileReport local;
    LayerFileReport& result = report != nullptr ? *report : local;
    result = {};
    PaletteArray newPalette = Palette;
    if (palette.size() >= 256) {
        std::copy_n(palette.begin(), 256, newPalette.begin());
    }
    std::uint32_t count = 0;
    std::uint32_t storedIndex = 0;
    if (!ReadU32(file, count) || !ReadU32(file, storedIndex)) {
        return Refuse("the file ends before its layer count and current layer");
    }
    const auto current = static_cast<std::int32_t>(storedIndex);
    if (count == 0) {
        return Refuse("the file holds no layers");
    }
    if (current < 0 || static_cast<std::uint32_t>(current) >= count) {
        return Refuse("its current layer " + std::to_string(current) + " is not one of its " +
                      std::to_string(count) + " layers");
    }
    if (static_cast<std::int64_t>(count) * kRecordFixedBytes > Remaining(file)) {
        return Refuse("the file is too short for its " + std::to_string(count) + " layers");
    }
    result.storedLayers = static_cast<int>(std::min<std::uint32_t>(count, INT32_MAX));
    LayerFileReader reader(file, version >= kTiledVersion, newPalette,
                           options.blankIndex.value_or(BackgroundColor), options, result);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto outcome = reader.ReadLayer(static_cast<int>(i), current);
        if (outcome == LayerFileReader::Outcome::Failed) {
            result = {};
            return Refuse(reader.error);
        }
        if (outcome != LayerFileReader::Outcome::Read) {
            const auto read = static_cast<std::uint32_t>(reader.layers.size());
            result.missingLayers = static_cast<int>(count - read);
            result.missingReason = reader.error;
            break;
        }
    }
    if (result.missingLayers == 0) {
        ReadBlankColours(file, reader.layers, newPalette, current);
    }

    // Take the stack over.
    DeleteBefore();
    DeleteAfter();
    BackGround().reset();
    Palette = newPalette;
    LayerList = std::move(reader.layers);
    for (auto& layer : LayerList) {
        layer->Number = LayerNumber++;
    }
    // The stored current layer, or the top one read when it is missing.
    Index = std::min(current, LayerCount() - 1);
    ChangeBitmap(&Layer(Index));
    MakeBeforeBitmap();
    LayerChanged = true;
    lastError_.clear();
    return true;
}

std::vector<std::string> DamageLines(const LayerFileReport& report) {
    std::vector<std::string> lines;
    for (int k = 0; k < static_cast<int>(report.names.size()); ++k) {
        int blank = 0;
        int transparent = 0;
        int remade = 0;
        bool wholeImage = false;
        bool wholeMask = false;
        for (const LayerFileDamage& damage : report.damaged) {
            if (damage.layer != k) {
                continue;
            }
            if (damage.tile < 0) {
                (damage.mask ? wholeMask : wholeImage) = true;
            } else if (damage.level > 0) {
                ++remade;
            } else {
                ++(damage.mask ? transparent : blank);
            }
        }
        std::vector<std::string> parts;
        const auto tiles = [](int n) {
            return std::to_string(n) + (n == 1 ? " damaged tile" : " damaged tiles");
        };
        if (wholeImage) {
            parts.push_back("its pixels are damaged, shown blank");
        } else if (blank > 0) {
            parts.push_back(tiles(blank) + ", shown blank");
        }
        if (wholeMask) {
            parts.push_back("its mask is damaged, shown transparent");
        } else if (transparent > 0) {
            parts.push_back(tiles(transparent) + " of its mask, shown transparent");
        }
        if (remade > 0) {
            parts.push_back(std::to_string(remade) +
                            (remade == 1 ? " damaged reduced tile" : " damaged reduced tiles") +
                            ", remade from the full size");
        }
        if (parts.empty()) {
            continue;
        }
        std::string line = "layer " + std::to_string(k) + " " +
                           Quoted(report.names[static_cast<std::size_t>(k)]) + ": ";
        for (std::size_t p = 0; p < parts.size(); ++p) {
            line += (p == 0 ? "" : "; ") + parts[p];
        }
        lines.push_back(line);
    }
    if (report.missingLayers > 0) {
        const int first = report.storedLayers - report.missingLayers;
        const int last = report.storedLayers - 1;
        lines.push_back((first == last ? "layer " + std::to_string(first) + " is"
                                       : "layers " + std::to_string(first) + " to " +
                                             std::to_string(last) + " are") +
                        " missing (" + report.missingReason + ")");
    }
    return lines;
}
