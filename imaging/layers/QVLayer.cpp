#include "imaging/layers/QVLayer.h"

#include <algorithm>

#include <cstdio>

namespace {
// Names tried before giving up: the 20-bit name space is large, collisions are rare.
constexpr int kNameAttempts = 64;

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

bool QVLayer::MakeThumbnail(std::span<const gdi::RGBQuad> palette) {
    return MakeThumbnail(palette, {0, 0, Image->Width, Image->Height});
}

namespace {

// The first preview coordinate whose source coordinate (p * extent / size, truncated) is at
// least value.
int FirstShowing(std::int64_t value, int extent, int size) {
    if (value <= 0) {
        return 0;
    }
    return static_cast<int>(
        std::min<std::int64_t>((value * size + extent - 1) / extent, std::int64_t{size}));
}

} // namespace

bool QVLayer::MakeThumbnail(std::span<const gdi::RGBQuad> palette, const gdi::Rect& area) {
    if (Image->LevelCount == 0) {
        return false;
    }
    TUnionBitmap& image = *Image;
    const bool indexed = image.BitsPerPixel == 8;
    gdi::Rect source = area;
    if (!Thumbnail->Allocated()) {
        if (!Thumbnail->Create(kThumbnailSize, kThumbnailSize, indexed ? 8 : 24,
                               indexed ? palette : std::span<const gdi::RGBQuad>{})) {
            return false;
        }
        source = {0, 0, image.Width, image.Height};
    } else if (indexed && palette.size() >= 256) {
        Thumbnail->SetPalette(0, 256, palette);
    }
    // Preview pixel p shows source pixel p * extent / size; the pixels of the area are those
    // from the first p at or past its left (top) edge to the first p at or past its right
    // (bottom) edge.
    const int left = FirstShowing(source.left, image.Width, kThumbnailSize);
    const int right = FirstShowing(source.right, image.Width, kThumbnailSize);
    const int top = FirstShowing(source.top, image.Height, kThumbnailSize);
    const int bottom = FirstShowing(source.bottom, image.Height, kThumbnailSize);
    if (left >= right || top >= bottom) {
        return true;
    }
    // Nearest-pixel sampling (colour on colour): stored values are copied, never matched.
    gdi::Bitmap& pixels = Thumbnail->Handle.pixels;
    const int bytes = indexed ? 1 : 3;
    if (!image.BeginLineAccess()) {
        return false;
    }
    // Only the tiles under the area's columns are read (the row buffer keeps pixel x at its
    // own place).
    const auto sourceLeft = static_cast<int>(std::int64_t{left} * image.Width / kThumbnailSize);
    const auto sourceRight =
        static_cast<int>(std::int64_t{right - 1} * image.Width / kThumbnailSize) + 1;
    for (int y = top; y < bottom; ++y) {
        const auto sourceY = static_cast<int>(std::int64_t{y} * image.Height / kThumbnailSize);
        const std::uint8_t* row = image.GetLineSpan(sourceY, sourceLeft, sourceRight - sourceLeft);
        if (row == nullptr) {
            image.EndLineAccess();
            return false;
        }
        std::uint8_t* target = pixels.Row(y);
        for (int x = left; x < right; ++x) {
            const auto sourceX = static_cast<int>(std::int64_t{x} * image.Width / kThumbnailSize);
            std::copy_n(row + sourceX * bytes, bytes, target + x * bytes);
        }
    }
    image.EndLineAccess();
    return true;
}
