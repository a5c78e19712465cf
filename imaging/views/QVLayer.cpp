/*
 * A layer owns a thumbnail, an image and, for a nonzero kind, a mask image. On construction it
 * also claims a new temporary file under a random name in the private temporary directory. Unload
 * swaps both images out. MakeThumbnail fills the thumbnail from the image by nearest-pixel
 * sampling, with the palette for 8-bit images.
 */
#include "imaging/views/QVLayer.h"

#include <algorithm>

#include <cstdio>

namespace {
// Names tried before giving up: the 20-bit name space is large, collisions are rare.
constexpr int kNameAttempts = 64;

// Only the low 20 bits of value are used, as five hex digits: 0x123456789 gives QVL56789.TMP.
std::string TemporaryName(unsigned value) {
    char name[16];
    std::snprintf(name, sizeof name, "QVL%05X.TMP", value & 0xFFFFFu);
    return core::PrivateFile::TemporaryDirectory() + "/" + name;
}
} // namespace

QVLayer::QVLayer(std::uint8_t kind, std::string name)
    : Kind(kind), Name(std::move(name)), Thumbnail(std::make_unique<TQuordaBitmap>()),
      Image(std::make_unique<TUnionBitmap>()) {
    if (kind != 0) {
        LayerMask = std::make_unique<TUnionBitmap>(LevelReduction::Mask);
    }
    tempFile_ = ClaimTemporaryFile();
    if (tempFile_) {
        TempFileName = tempFile_->FileName();
    }
}

QVLayer::~QVLayer() = default;

// A name that already exists is skipped without trying to create it. After kNameAttempts names the
// result is null, and the constructor then leaves TempFileName unset.
std::unique_ptr<core::PrivateFile> QVLayer::ClaimTemporaryFile() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = TemporaryName(core::PrivateFile::RandomNameValue());
        if (core::PrivateFile::Exists(name)) {
            continue;
        }
        if (auto file = core::PrivateFile::CreateExclusive(name)) {
            return file;
        }
    }
    return nullptr;
}

void QVLayer::Unload() {
    if (LayerMask) {
        LayerMask->SwapOutAll();
    }
    Image->SwapOutAll();
}

// False when the image has no levels. The thumbnail takes the image's depth only when first
// created; later calls just reload the palette, and only when it has at least 256 entries.
bool QVLayer::MakeThumbnail(std::span<const gdi::RGBQuad> palette) {
    if (Image->LevelCount == 0) {
        return false;
    }
    const bool indexed = Image->BitsPerPixel == 8;
    if (!Thumbnail->Allocated()) {
        if (!Thumbnail->Create(kThumbnailSize, kThumbnailSize, indexed ? 8 : 24,
                               indexed ? palette : std::span<const gdi::RGBQuad>{})) {
            return false;
        }
    } else if (indexed && palette.size() >= 256) {
        Thumbnail->SetPalette(0, 256, palette);
    }
    // Nearest-pixel sampling (colour on colour): stored values are copied, never matched.
    TUnionBitmap& image = *Image;
    gdi::Bitmap& pixels = Thumbnail->Handle.pixels;
    const int bytes = indexed ? 1 : 3;
    if (!image.BeginLineAccess()) {
        return false;
    }
    for (int y = 0; y < kThumbnailSize; ++y) {
        // The 64-bit product keeps y * Height from overflowing. For a 1000-row image and 100
        // thumbnail rows, row 37 samples source row 370.
        const auto sourceY = static_cast<int>(std::int64_t{y} * image.Height / kThumbnailSize);
        const std::uint8_t* source = image.GetLine(sourceY);
        if (source == nullptr) {
            // Line access is ended on this early return too, so every BeginLineAccess stays
            // paired.
            image.EndLineAccess();
            return false;
        }
        std::uint8_t* target = pixels.Row(y);
        for (int x = 0; x < kThumbnailSize; ++x) {
            const auto sourceX = static_cast<int>(std::int64_t{x} * image.Width / kThumbnailSize);
            std::copy_n(source + sourceX * bytes, bytes, target + x * bytes);
        }
    }
    image.EndLineAccess();
    return true;
}
