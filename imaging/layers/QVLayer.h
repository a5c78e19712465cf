#pragma once
// One layer of a layered view: its pixels, its mask (every layer but the bottom one), a
// 500 x 500 preview, the bitmaps kept while auto repeat is in force, and its private
// temporary file.
//
// The temporary file is made as the swap files are: "QVL%05X.TMP" with a random number in the
// temporary directory, created exclusively with mode 0600, and removed with the layer.

#include "core/PrivateFile.h"
#include "imaging/storage/TQuordaBitmap.h"
#include "imaging/storage/TUnionBitmap.h"

#include "core/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

class QVLayer {
public:
    // kind 0: the bottom layer (no mask); 1: an ordinary layer with a mask. Creates empty
    // bitmaps and claims the temporary file.
    QVLayer(std::uint8_t kind, std::string name);
    ~QVLayer();
    QVLayer(const QVLayer&) = delete;
    QVLayer& operator=(const QVLayer&) = delete;

    // A fresh temporary file name that no file has yet, with the file made exclusively (null
    // when no name could be claimed).
    static std::unique_ptr<core::PrivateFile> ClaimTemporaryFile();

    // Writes every tile of the image and the mask out of memory.
    void Unload();
    // Redraws the preview from the whole image; palette for 8-bit images.
    bool MakeThumbnail(std::span<const gdi::RGBQuad> palette);
    // Redraws only the preview pixels that show the image rectangle (right and bottom
    // exclusive), at the same scale, so that a small edit of a large image costs little; the
    // whole preview when it has not been made yet.
    bool MakeThumbnail(std::span<const gdi::RGBQuad> palette, const gdi::Rect& area);

    std::uint8_t Kind = 1;
    std::string Name;
    std::string TempFileName;
    std::uint8_t Visible = 1;
    std::unique_ptr<TQuordaBitmap> Thumbnail;
    std::unique_ptr<TUnionBitmap> Image;
    std::unique_ptr<TUnionBitmap> LayerMask;
    std::unique_ptr<TUnionBitmap> SavedImage;
    std::unique_ptr<TUnionBitmap> SavedMask;
    // The layer's number as the view handed it out (-1: none).
    std::int32_t Number = -1;

    static constexpr int kThumbnailSize = 500;

private:
    std::unique_ptr<core::PrivateFile> tempFile_;
};
