#include "imaging/layers/PictureLayer.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <filesystem>

namespace layers {

namespace {

constexpr gdi::ColorRef kWhite = 0xFFFFFF;

PictureLayerResult Loaded(QVLayerStack& stack, const std::string& path, PictureLayerResult result) {
    stack.Layer(stack.Index).Name = std::filesystem::path(path).stem().string();
    result.status = PictureLoad::Loaded;
    return result;
}

} // namespace

PictureLayerResult LoadPictureLayer(QVLayerStack& stack, const std::string& path,
                                    StorageProgress* progress) {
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
    if (info.bitsPerPixel > 8 && stack.Create(info.width, info.height, 24, kWhite, {})) {
        TUnionBitmap& layer = *stack.CurrentBitmap;
        if (!layer.LoadFromFile(path, progress)) {
            result.status = PictureLoad::LoadFailed;
            return result;
        }
        if (layer.BitsPerPixel == 24 && layer.Width == info.width && layer.Height == info.height) {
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
    return Loaded(stack, path, result);
}

} // namespace layers
