// The layer file of QVLayerStack (format in QVLayerStack.h).

#include "imaging/views/QVLayerStack.h"

#include "imaging/views/TiledStream.h"

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Raster.h"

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

bool WriteBytes(core::Stream& file, const void* data, std::int64_t count) {
    return file.Write(data, count) == count;
}

bool WriteU32(core::Stream& file, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return WriteBytes(file, bytes.data(), 4);
}

bool WriteU8(core::Stream& file, std::uint8_t value) {
    return WriteBytes(file, &value, 1);
}

bool ReadBytes(core::Stream& file, void* data, std::int64_t count) {
    return file.Read(data, count) == count;
}

bool ReadU32(core::Stream& file, std::uint32_t& value) {
    std::array<std::uint8_t, 4> bytes{};
    if (!ReadBytes(file, bytes.data(), 4)) {
        return false;
    }
    value = bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
            (std::uint32_t{bytes[3]} << 24);
    return true;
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

// Reads one picture's pixels into a created bitmap.
bool ReadPixels(core::Stream& file, TUnionBitmap& bitmap, bool tiled,
                std::span<const gdi::RGBQuad> palette) {
    if (tiled) {
        return views::LoadTiled(bitmap, file);
    }
    const std::int64_t stride = gdi::Bitmap::StrideFor(bitmap.Width, bitmap.BitsPerPixel);
    if (stride * bitmap.Height > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    TQuordaBitmap flat;
    return flat.Create(bitmap.Width, bitmap.Height, bitmap.BitsPerPixel, palette) &&
           flat.LoadPixels(file, kBlockMode) && bitmap.CopyFromBitmap(flat, gdi::SRCCOPY);
}

} // namespace

bool QVLayerStack::SaveToLayerFile(core::Stream& file, bool asPaged) {
    return SaveLayers(file, nullptr, asPaged);
}

bool QVLayerStack::SaveToLayerFile(core::Stream& file, gdi::Rect rect, bool asPaged) {
    if (rect.IsEmpty()) {
        return false;
    }
    return SaveLayers(file, &rect, asPaged);
}

bool QVLayerStack::SaveLayers(core::Stream& file, const gdi::Rect* rect, bool asPaged) {
    if (!WriteU32(file, static_cast<std::uint32_t>(LayerCount())) ||
        !WriteU32(file, static_cast<std::uint32_t>(Index))) {
        return false;
    }
    const auto savePixels = [&](TUnionBitmap& bitmap) {
        if (rect != nullptr) {
            return bitmap.SaveRectToStream(file, kBlockMode, asPaged, rect->left, rect->top,
                                           rect->right, rect->bottom);
        }
        return asPaged ? bitmap.SaveToStream(file, kBlockMode, nullptr, true)
                       : views::SaveTiled(bitmap, file);
    };
    for (int i = 0; i < LayerCount(); ++i) {
        QVLayer& layer = Layer(i);
        TUnionBitmap& image = *layer.Image;
        if (image.LevelCount == 0) {
            return false;
        }
        const int width = rect != nullptr ? rect->Width() : image.Width;
        const int height = rect != nullptr ? rect->Height() : image.Height;
        if (!WriteU32(file, static_cast<std::uint32_t>(layer.Name.size())) ||
            !WriteBytes(file, layer.Name.data(), static_cast<std::int64_t>(layer.Name.size())) ||
            !WriteU8(file, layer.Visible != 0 ? 1 : 0) || !WriteU8(file, layer.Kind) ||
            !WriteU32(file, static_cast<std::uint32_t>(width)) ||
            !WriteU32(file, static_cast<std::uint32_t>(height)) ||
            !WriteU8(file, static_cast<std::uint8_t>(image.BitsPerPixel)) || !savePixels(image)) {
            return false;
        }
        // Readers take a mask for every layer but the bottom one: a bottom layer's mask (left by
        // deleting the layer below it) is not written, and an upper layer without one (a former
        // bottom layer moved up) gets a covering mask, which is how it composes.
        if (i > 0) {
            if (layer.LayerMask && layer.LayerMask->LevelCount > 0) {
                if (!savePixels(*layer.LayerMask)) {
                    return false;
                }
            } else {
                const bool indexed = image.BitsPerPixel == 8;
                TUnionBitmap covering;
                if (!covering.Create(image.Width, image.Height, indexed ? 8 : 1,
                                     indexed ? std::span<const gdi::RGBQuad>(Palette)
                                             : std::span<const gdi::RGBQuad>{})) {
                    return false;
                }
                covering.FillRect(0, 0, 0, image.Width, image.Height);
                if (!savePixels(covering)) {
                    return false;
                }
            }
        }
        if (i != Index) {
            layer.Unload();
        }
    }
    return true;
}

bool QVLayerStack::LoadFromLayerFile(core::Stream& file, int version,
                                     std::span<const gdi::RGBQuad> palette) {
    DeleteBefore();
    DeleteAfter();
    BackGround().reset();
    CurrentBitmap = nullptr;
    CurrentMask = nullptr;
    LayerList.clear();
    Index = -1;
    if (palette.size() >= 256) {
        std::copy_n(palette.begin(), 256, Palette.begin());
    }
    const auto fail = [this] {
        ResetToEmptyLayer();
        return false;
    };
    std::uint32_t count = 0;
    std::uint32_t storedIndex = 0;
    if (!ReadU32(file, count) || !ReadU32(file, storedIndex)) {
        return fail();
    }
    const auto current = static_cast<std::int32_t>(storedIndex);
    if (count == 0 || current < 0 || static_cast<std::uint32_t>(current) >= count ||
        static_cast<std::int64_t>(count) * kRecordFixedBytes > Remaining(file)) {
        return fail();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!LoadLayer(file, static_cast<int>(i), version, current)) {
            return fail();
        }
    }
    MakeBeforeBitmap();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::LoadLayer(core::Stream& file, int i, int version, std::int32_t storedIndex) {
    const bool tiled = version >= kTiledVersion;
    std::uint32_t nameLength = 0;
    if (!ReadU32(file, nameLength) ||
        static_cast<std::int64_t>(nameLength) + kRecordFixedBytes - 4 > Remaining(file)) {
        return false;
    }
    std::string name(nameLength, '\0');
    std::uint8_t visible = 0;
    std::uint8_t kind = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    if (!ReadBytes(file, name.data(), nameLength) || !ReadU8(file, visible) ||
        !ReadU8(file, kind) || !ReadU32(file, width) || !ReadU32(file, height) ||
        !ReadU8(file, depth)) {
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxLayerSide || height > kMaxLayerSide ||
        (depth != 8 && depth != 24)) {
        return false;
    }
    // Every layer of a stack has the bottom layer's size and depth.
    if (i > 0) {
        const TUnionBitmap& bottom = *Layer(0).Image;
        if (static_cast<int>(width) != bottom.Width || static_cast<int>(height) != bottom.Height ||
            depth != bottom.BitsPerPixel) {
            return false;
        }
    }
    const bool indexed = depth == 8;
    const int maskDepth = indexed ? 8 : 1;
    // A flat block holds at most 4 GiB - 1 bytes.
    if (!tiled &&
        gdi::Bitmap::StrideFor(width, depth) * height > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    std::int64_t needed = MinimumPixelBytes(width, height, depth, tiled);
    if (i > 0) {
        needed += MinimumPixelBytes(width, height, maskDepth, tiled);
    }
    if (needed > Remaining(file)) {
        return false;
    }

    auto layer = std::make_unique<QVLayer>(i > 0 ? 1 : 0, std::move(name));
    layer->Kind = kind;
    layer->Visible = visible != 0 ? 1 : 0;
    const std::span<const gdi::RGBQuad> palette =
        indexed ? std::span<const gdi::RGBQuad>(Palette) : std::span<const gdi::RGBQuad>{};
    if (!layer->Image->Create(static_cast<int>(width), static_cast<int>(height), depth, palette)) {
        return false;
    }
    layer->Image->SetBackgroundColor(indexed ? BackgroundColor : 0xFFFFFF);
    if (!ReadPixels(file, *layer->Image, tiled, palette)) {
        return false;
    }
    if (layer->LayerMask) {
        if (!layer->LayerMask->Create(static_cast<int>(width), static_cast<int>(height), maskDepth,
                                      palette)) {
            return false;
        }
        layer->LayerMask->SetBackgroundColor(indexed ? kMaskClear8 : kMaskClear1);
        if (!ReadPixels(file, *layer->LayerMask, tiled, palette)) {
            return false;
        }
    }
    layer->MakeThumbnail(palette);
    layer->Number = LayerNumber++;
    LayerList.push_back(std::move(layer));
    QVLayer& added = *LayerList.back();
    if (i == storedIndex) {
        Index = i;
        ChangeBitmap(&added);
    } else {
        added.Unload();
    }
    return true;
}
