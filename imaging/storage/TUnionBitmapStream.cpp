// The tiled and flat stream forms of the union bitmap.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/TiledStream.h"
#include "imaging/storage/UnionTile_p.h"

#include <array>
#include <vector>

bool TUnionBitmap::SaveToStream(core::Stream& file, int mode, StorageProgress* progress,
                                bool flat) {
    if (LevelCount == 0) {
        return false;
    }
    const ScopedProgress report(progress);
    if (!flat) {
        // The tiled form is written by TiledStream. The flat form renders the whole picture into
        // one bitmap and writes its pixels.
        return TiledStream::Save(*this, file, mode, report);
    }
    TQuordaBitmap whole;
    std::span<const gdi::RGBQuad> palette;
    if (BitsPerPixel == 8 && Palette) {
        // Only 8-bit bitmaps pass a palette to the flat bitmap; other depths create it with an
        // empty span.
        palette = *Palette;
    }
    if (!whole.Create(Width, Height, BitsPerPixel, palette)) {
        return false;
    }
    {
        // The block ends the TileDC before SavePixels reads the bitmap.
        const TileDC to(whole);
        if (!to) {
            return false;
        }
        DrawToDC(*to, 0, 0, Width, Height, 0, 0, gdi::SRCCOPY);
    }
    return whole.SavePixels(file, mode);
}

bool TUnionBitmap::LoadFromStream(core::Stream& file, int mode, StorageProgress* progress,
                                  std::vector<DamagedTile>* damaged) {
    // Loading fills levels that already exist, so the bitmap has to be created first. Damaged
    // tiles are reported through damaged when it is given.
    if (LevelCount == 0) {
        return false;
    }
    const ScopedProgress report(progress);
    return TiledStream::Load(*this, file, mode, report, OtherTiling::LoadsNothing, damaged);
}

bool TUnionBitmap::SaveRectToStream(core::Stream& file, int mode, bool flat, int left, int top,
                                    int right, int bottom) {
    // The sizes are computed in 64 bits, so right INT32_MAX with left -1 gives 2^31, which is
    // rejected instead of wrapping.
    const std::int64_t width = std::int64_t{right} - left;
    const std::int64_t height = std::int64_t{bottom} - top;
    if (LevelCount == 0 || width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const std::array<gdi::RGBQuad, 256> palette = PaletteCopy();
    std::span<const gdi::RGBQuad> given;
    if (BitsPerPixel == 8) {
        given = palette;
    }
    TUnionBitmap part;
    if (!part.Create(static_cast<int>(width), static_cast<int>(height), BitsPerPixel, given)) {
        return false;
    }
    // The copy keeps the background and level reduction, so blank tiles and reduced levels match
    // the source. It is then saved with no progress report.
    part.BackgroundColor = BackgroundColor;
    part.SetLevelReduction(reduction_);
    part.CopyRectFrom(*this, 0, 0, left, top, static_cast<int>(width), static_cast<int>(height),
                      gdi::SRCCOPY);
    return part.SaveToStream(file, mode, nullptr, flat);
}
