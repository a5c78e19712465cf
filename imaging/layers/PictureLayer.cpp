#include "imaging/layers/PictureLayer.h"

#include "platform/gdi/Raster.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <span>

namespace layers {

namespace {

constexpr gdi::ColorRef kWhite = 0xFFFFFF;
// Tiles copied or reduced between two progress reports.
constexpr int kTilesPerReport = 2;
// How long a wait for the next decoded row goes between two progress reports.
constexpr std::chrono::milliseconds kDecodeWait{20};

PictureLayerResult Loaded(QVLayerStack& stack, const std::string& path, PictureLayerResult result) {
    stack.Layer(stack.Index).Name = std::filesystem::path(path).stem().string();
    result.status = PictureLoad::Loaded;
    return result;
}

// Whether the reader gives a rectangle of the file without decoding all of it, in true colour:
// such files load tile row by tile row. Rows read straight from the file qualify; of the
// decoded ones only TIFF files of 8-bit RGB samples, which are read strip by strip (other TIFF
// files are decoded whole for every rectangle and load through the union bitmap in few large
// stripes instead).
bool LoadsInBands(const imagelib::FileInfo& info) {
    return info.bitsPerPixel > 8 &&
           (info.rectangles == imagelib::RectReads::Direct ||
            (info.rectangles == imagelib::RectReads::Decoded &&
             info.format == imagelib::kFormatTiff && info.bitsPerPixel == 24));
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
    Steps(const ProgressReport& progress, int total) : progress_(progress) {
        progress_.SetMax(std::max(total - 1, 0));
    }
    // The position again, while waiting.
    void Again() const { progress_.SetPosition(std::max(position_ - 1, 0)); }
    void Next() {
        progress_.SetPosition(position_);
        ++position_;
    }

private:
    const ProgressReport& progress_;
    int position_ = 0;
};

// One tile row of the file, decoded into a bitmap of its own (null when it cannot be read).
// It touches nothing of the layer, so the next row decodes on a worker thread while this one
// goes into the tiles.
std::unique_ptr<TQuordaBitmap> DecodeRow(const std::string& path, const imagelib::FileInfo& info,
                                         int top, int width, int height) {
    auto band = std::make_unique<TQuordaBitmap>();
    if (!band->LoadTileFromFile(path, 0, top, width, height, info)) {
        return nullptr;
    }
    return band;
}

// Loads the file into the 24-bit layer (made at the file's size) one tile row at a time. Each
// tile is drawn whole, once, and its smaller levels are made while it is in memory, as the
// union bitmap's own load does: drawing a tile in several parts would write it to the swap
// file and read it back in between, the level-0 budget of a wide picture being a few tiles.
bool LoadBands(QVLayer& layer, std::span<const gdi::RGBQuad> palette, const std::string& path,
               const imagelib::FileInfo& info, StorageProgress* progress,
               const RowsLoaded& rowsLoaded) {
    TUnionBitmap& image = *layer.Image;
    const int tileSize = image.TileSize;
    const int width = image.Width;
    const auto rowHeight = [&](int row) {
        return std::min(tileSize, image.Height - row * tileSize);
    };
    const int reportsPerRow = (image.Cols + kTilesPerReport - 1) / kTilesPerReport;
    // Each row: its decode, then its tiles a few at a time. The progress is closed however the
    // load ends.
    const ScopedProgress report(progress);
    Steps steps(report, image.Rows * (1 + reportsPerRow));
    // The thumbnail is filled row by row as the tiles come in.
    if (!layer.Thumbnail->Allocated() &&
        !layer.Thumbnail->Create(QVLayer::kThumbnailSize, QVLayer::kThumbnailSize, 24, {})) {
        return false;
    }
    const auto decode = [&path, &info, width, tileSize](int row, int height) {
        return std::async(std::launch::async, DecodeRow, std::cref(path), std::cref(info),
                          row * tileSize, width, height);
    };
    // Waited for on every way out (a cancel included) before the file name goes.
    std::future<std::unique_ptr<TQuordaBitmap>> next = decode(0, rowHeight(0));
    for (int row = 0; row < image.Rows; ++row) {
        // The wait reports too: a cancel or a repaint need not wait for the decode.
        while (next.wait_for(kDecodeWait) != std::future_status::ready) {
            steps.Again();
        }
        const std::unique_ptr<TQuordaBitmap> band = next.get();
        if (row + 1 < image.Rows) {
            next = decode(row + 1, rowHeight(row + 1));
        }
        if (!band || band->BitsPerPixel != image.BitsPerPixel) {
            return false;
        }
        steps.Next();
        const BandContext from(*band);
        if (from.get() == nullptr) {
            return false;
        }
        for (int column = 0; column < image.Cols; ++column) {
            const int tile = row * image.Cols + column;
            const int left = column * tileSize;
            // The context out keeps the tile in memory while its levels are made.
            gdi::DeviceContext* to = image.GetTileDC(tile, 0);
            if (to == nullptr) {
                return false;
            }
            const bool copied = gdi::BitBlt(*to, 0, 0, std::min(tileSize, width - left),
                                            rowHeight(row), from.get(), left, 0, gdi::SRCCOPY);
            if (copied) {
                image.RefreshLevels(tile, image.LevelCount - 1);
            }
            image.ReleaseTileDC(to, tile, 0);
            if (!copied) {
                return false;
            }
            if ((column + 1) % kTilesPerReport == 0 || column + 1 == image.Cols) {
                steps.Next();
            }
        }
        const int rowTop = row * tileSize;
        layer.MakeThumbnail(palette, {0, rowTop, width, rowTop + rowHeight(row)});
        if (rowsLoaded) {
            rowsLoaded(rowTop + rowHeight(row));
        }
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
        if (info.rectangles != imagelib::RectReads::Direct &&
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
