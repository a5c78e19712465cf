/*
 * Estimates the swap room a picture or open document may need and hands that byte count to
 * swap_space::SwapSpaceWarning, which decides whether to warn. It also builds the About text
 * naming the swap directory, and finds the first storage error recorded on any layer's image or
 * mask. Every size comes from TUnionBitmap::SwapFileSizeFor for the bitmap's width, height and
 * depth.
 */
#include "viewer/SwapNotice.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/storage/SwapSpace.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <QCoreApplication>

namespace viewer {

namespace {

// A null bitmap, or one without levels, counts as zero bytes, so a layer without a mask adds
// nothing.
std::int64_t SwapSizeOf(const TUnionBitmap* bitmap) {
    return bitmap != nullptr && bitmap->LevelCount > 0
               ? TUnionBitmap::SwapFileSizeFor(bitmap->Width, bitmap->Height, bitmap->BitsPerPixel)
               : 0;
}

} // namespace

QString AboutText() {
    return QCoreApplication::translate(
               "viewer", "Quorda Viewer shows and edits layered pictures of any size.\n\n"
                         "Tiles that do not fit in memory go to the swap directory %1 "
                         "(QUORDA_SWAP_DIR chooses another).")
        .arg(QString::fromStdString(swap_space::Directory()));
}

std::optional<std::string> SwapWarningForPicture(const std::string& path) {
    imagelib::FileInfo info;
    // A layer file, or a file whose header cannot be queried, gives no warning.
    if (qvl::IsLayerFile(path) || imagelib::QueryFileInfo(path, info) != imagelib::kSuccess) {
        return std::nullopt;
    }
    // Pictures of up to 8 bits are loaded at their own depth and then copied into the layer.
    std::int64_t bytes = TUnionBitmap::SwapFileSizeFor(info.width, info.height, 24);
    if (info.bitsPerPixel <= 8) {
        bytes +=
            TUnionBitmap::SwapFileSizeFor(info.width, info.height, info.bitsPerPixel <= 1 ? 1 : 8);
    }
    return swap_space::SwapSpaceWarning(bytes);
}

std::optional<std::string> SwapWarningForStack(QVLayerStack& stack) {
    std::int64_t bytes = 0;
    for (int k = 0; k < stack.LayerCount(); ++k) {
        TUnionBitmap* mask = nullptr;
        bytes += SwapSizeOf(stack.GetLayerBitmap(k, &mask));
        bytes += SwapSizeOf(mask);
    }
    return swap_space::SwapSpaceWarning(bytes);
}

std::optional<std::string> StorageFaultOf(QVLayerStack& stack) {
    const auto faultOf = [](const TUnionBitmap* bitmap) -> std::optional<std::string> {
        if (bitmap == nullptr || bitmap->LastStorageError().empty()) {
            return std::nullopt;
        }
        return bitmap->LastStorageError();
    };
    // Layers are scanned from index 0, the image before its mask, and only the first error found
    // is returned.
    for (int k = 0; k < stack.LayerCount(); ++k) {
        TUnionBitmap* mask = nullptr;
        const TUnionBitmap* image = stack.GetLayerBitmap(k, &mask);
        if (auto fault = faultOf(image)) {
            return fault;
        }
        if (auto fault = faultOf(mask)) {
            return fault;
        }
    }
    return std::nullopt;
}

} // namespace viewer
