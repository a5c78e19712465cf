#include "imaging/layers/PictureLayer.h"

#include "platform/gdi/Raster.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>

namespace layers {

namespace {

constexpr gdi::ColorRef kWhite = 0xFFFFFF;
// The most bytes a band decodes at once: small enough that a band reads in a few tens of
// milliseconds, large enough that a strip-organised file is read in few calls.
constexpr std::int64_t kBandBytes = std::int64_t{8} << 20;
// Tiles copied or reduced between two progress reports.
constexpr int kTilesPerReport = 4;

PictureLayerResult Loaded(QVLayerStack& stack, const std::string& path, PictureLayerResult result) {
    stack.Layer(stack.Index).Name = std::filesystem::path(path).stem().string();
    result.status = PictureLoad::Loaded;
    return result;
}

// Whether the reader gives a rectangle of the file without decoding all of it, in true colour:
// such files load band by band into the tiles.
bool LoadsInBands(const imagelib::FileInfo& info) {
    return info.bitsPerPixel > 8 &&
           (info.format == imagelib::kFormatBmp || info.format == imagelib::kFormatTiff);
}

// The context of a decoded band, released however the band's copy ends.
class BandContext {
public:
    explicit BandContext(TQuordaBitmap& band) : band_(band), dc_(band.GetDC()) {}
    ~BandContext() {
        if (dc_ != nullptr) {
            band_.ReleaseDC(dc_);
        }
    }
    BandContext(const BandContext&) = delete;
    BandContext& operator=(const BandContext&) = delete;
    gdi::DeviceContext* get() const { return dc_; }

private:
    TQuordaBitmap& band_;
    gdi::DeviceContext* dc_;
};

// Counts progress steps and reports them.
class Steps {
public:
    Steps(StorageProgress* progress, int total) : progress_(progress) {
        if (progress_ != nullptr) {
            progress_->SetMax(std::max(total - 1, 0));
        }
    }
    void Next() {
        if (progress_ != nullptr) {
            progress_->SetPosition(position_);
        }
        ++position_;
    }

private:
    StorageProgress* progress_;
    int position_ = 0;
};

// Loads the file into the 24-bit layer (made at the file's size) one tile row at a time, each
// row in bands of at most kBandBytes; every tile's smaller levels are made once its last band
// is in, while it is in memory, rather than read back from the swap file later.
bool LoadBands(QVLayer& layer, std::span<const gdi::RGBQuad> palette, const std::string& path,
               const imagelib::FileInfo& info, StorageProgress* progress,
               const RowsLoaded& rowsLoaded) {
    TUnionBitmap& image = *layer.Image;
    const int tileSize = image.TileSize;
    const std::int64_t rowBytes = std::int64_t{image.Width} * 4;
    const int bandsPerRow = static_cast<int>(
        std::clamp<std::int64_t>((rowBytes * tileSize + kBandBytes - 1) / kBandBytes, 1, tileSize));
    const int bandHeight = (tileSize + bandsPerRow - 1) / bandsPerRow;
    const int reportsPerBand = (image.Cols + kTilesPerReport - 1) / kTilesPerReport;
    // Each band: its read, then its copy (with the smaller levels after a row's last band).
    Steps steps(progress, image.Rows * bandsPerRow * (1 + reportsPerBand));
    // The thumbnail is filled row band by row band as the tiles come in.
    if (!layer.Thumbnail->Allocated() &&
        !layer.Thumbnail->Create(QVLayer::kThumbnailSize, QVLayer::kThumbnailSize, 24, {})) {
        return false;
    }
    for (int row = 0; row < image.Rows; ++row) {
        const int rowTop = row * tileSize;
        const int rowBottom = std::min(rowTop + tileSize, image.Height);
        for (int top = rowTop; top < rowBottom; top += bandHeight) {
            const int height = std::min(bandHeight, rowBottom - top);
            const bool lastBand = top + height >= rowBottom;
            TQuordaBitmap band;
            if (!band.LoadTileFromFile(path, 0, top, image.Width, height, info) ||
                band.BitsPerPixel != image.BitsPerPixel) {
                return false;
            }
            steps.Next();
            const BandContext from(band);
            if (from.get() == nullptr) {
                return false;
            }
            bool copied = true;
            for (int column = 0; column < image.Cols && copied; ++column) {
                const int tile = row * image.Cols + column;
                const int left = column * tileSize;
                const int width = std::min(tileSize, image.Width - left);
                // The context out keeps the tile in memory while its levels are made.
                gdi::DeviceContext* to = image.GetTileDC(tile, 0);
                copied = to != nullptr && gdi::BitBlt(*to, 0, top - rowTop, width, height,
                                                      from.get(), left, 0, gdi::SRCCOPY);
                if (copied && lastBand) {
                    image.RefreshLevels(tile, image.LevelCount - 1);
                }
                if (to != nullptr) {
                    image.ReleaseTileDC(to, tile, 0);
                }
                if (copied && ((column + 1) % kTilesPerReport == 0 || column + 1 == image.Cols)) {
                    steps.Next();
                }
            }
            if (!copied) {
                return false;
            }
        }
        layer.MakeThumbnail(palette, {0, rowTop, image.Width, rowBottom});
        if (rowsLoaded) {
            rowsLoaded(rowBottom);
        }
    }
    if (progress != nullptr) {
        progress->Close();
    }
    return true;
}

} // namespace

PictureLayerResult LoadPictureLayer(QVLayerStack& stack, const std::string& path,
                                    StorageProgress* progress, const RowsLoaded& rowsLoaded) {
    PictureLayerResult result;
    imagelib::FileInfo info;
    const int query = imagelib::QueryFileInfo(path, info);
    if (query == imagelib::kErrorFile) {
        result.status = PictureLoad::Unreadable;
        return result;
    }
    if (query != imagelib::kSuccess) {
        result.status = PictureLoad::NotAPicture;
        return result;
    }
    result.width = info.width;
    result.height = info.height;
    if (info.width > QVLayerStack::kMaxLayerSide || info.height > QVLayerStack::kMaxLayerSide) {
        result.status = PictureLoad::TooLarge;
        return result;
    }
    if (LoadsInBands(info) && info.width >= 1 && info.height >= 1) {
        // A header may claim a picture far larger than the file holds, and making the layer
        // costs memory in proportion to the claim: the last pixel must load first.
        TQuordaBitmap corner;
        if (info.format != imagelib::kFormatBmp &&
            !corner.LoadTileFromFile(path, info.width - 1, info.height - 1, 1, 1, info)) {
            result.status = PictureLoad::LoadFailed;
            return result;
        }
        if (!stack.Create(info.width, info.height, 24, kWhite, {})) {
            result.status = PictureLoad::NoRoom;
            return result;
        }
        QVLayer& layer = stack.Layer(stack.Index);
        if (!LoadBands(layer, stack.Palette, path, info, progress, rowsLoaded)) {
            result.status = PictureLoad::LoadFailed;
            return result;
        }
        return Loaded(stack, path, result);
    }
    if (info.bitsPerPixel > 8 && stack.Create(info.width, info.height, 24, kWhite, {})) {
        TUnionBitmap& layer = *stack.CurrentBitmap;
        if (!layer.LoadFromFile(path, progress)) {
            result.status = PictureLoad::LoadFailed;
            return result;
        }
        if (layer.BitsPerPixel == 24 && layer.Width == info.width && layer.Height == info.height) {
            stack.Layer(stack.Index).MakeThumbnail(stack.Palette);
            return Loaded(stack, path, result);
        }
        // Another depth or size than the file said: loaded apart and copied below.
    }
    TUnionBitmap loaded;
    if (!loaded.LoadFromFile(path, progress)) {
        result.status = PictureLoad::LoadFailed;
        return result;
    }
    if (!stack.Create(loaded.Width, loaded.Height, 24, kWhite, {}) ||
        !stack.CurrentBitmap->CopyUnionFrom(loaded, gdi::SRCCOPY)) {
        result.status = PictureLoad::NoRoom;
        return result;
    }
    stack.Layer(stack.Index).MakeThumbnail(stack.Palette);
    return Loaded(stack, path, result);
}

} // namespace layers
