#pragma once
// One bitmap whose pixels are held by the imaging layer: create, convert, flip, resize, copy
// with raster operations, regions, row transfer, pixel blocks in files, and file loading.
// Every operation reports failure by its result only.

#include "imaging/storage/PelvarBitmap.h"

#include "platform/imagelib/Display.h"
#include "platform/imagelib/Files.h"

#include "core/Stream.h"

#include "platform/gdi/Region.h"

#include <optional>

class TQuordaBitmap : public PelvarBitmap {
public:
    TQuordaBitmap() = default;
    ~TQuordaBitmap() override;

    void SetFlipped(bool value) override;
    void SetBitsPerPixel(std::uint16_t bitsPerPixel) override;
    bool Create(int width, int height, int bitsPerPixel,
                std::span<const gdi::RGBQuad> palette) override;
    void GetPalette(int start, int count, std::span<gdi::RGBQuad> entries) override;
    void SetPalette(int start, int count, std::span<const gdi::RGBQuad> entries) override;
    bool LoadFromFile(const std::string& fileName) override;
    gdi::DeviceContext* GetDC() override;
    void ReleaseDC(gdi::DeviceContext* dc) override;
    imagelib::BitmapHandle* GetHandle() override;

    void Free();
    bool CreateInMemory(int width, int height, int bitsPerPixel, imagelib::MemoryKind kind,
                        std::span<const gdi::RGBQuad> palette);
    bool Resize(int width, int height, bool resample);
    // Copies the whole source picture into this bitmap with the raster operation.
    bool CopyFrom(TQuordaBitmap* source, std::uint32_t rop);
    // Fills the rectangle; for 8 bits or less the colour is a palette index.
    void FillRect(gdi::ColorRef color, int left, int top, int right, int bottom);
    // The bitmap's region, optionally removed from it; nothing when it has none.
    std::optional<gdi::Region> GetRegion(bool remove);
    // Combines a region into the bitmap's region (imagelib::RegionMode numbering, 1 replaces).
    void SetRegion(const gdi::Region& region, int combineMode);
    // Transfer Height rows of bytesPerRow bytes; bottomUp starts at the last row.
    void PutRows(const void* data, int bytesPerRow, bool bottomUp);
    void GetRows(void* data, int bytesPerRow, bool bottomUp);
    // The whole pixel array (bytes per line x Height) as one block at the file's position.
    bool LoadPixels(core::Stream& file, int mode);
    bool SavePixels(core::Stream& file, int mode);
    // Loads a picture file. 8-bit pictures keep their palette, white entries included; other
    // depths above 8 become 24 bits. keepHandle: load into the handle as it is prepared.
    bool LoadFromFileEx(const std::string& fileName, bool keepHandle);
    // Loads the rectangle of a file into this bitmap; info is the file's information.
    bool LoadTileFromFile(const std::string& fileName, int left, int top, int width, int height,
                          const imagelib::FileInfo& info);

    bool Allocated() const { return Handle.allocated; }

    std::uint8_t Tag = 0;
    bool NeedsRedraw = true;

    // Resolution given to bitmaps made by CreateInMemory, in dots per inch.
    static inline int DefaultResolution = imagelib::kDefaultResolution;

private:
    enum class PaletteRefresh { Keep, Reread };
    bool CreateStorage(int width, int height, int bitsPerPixel, imagelib::MemoryKind kind,
                       std::span<const gdi::RGBQuad> palette, bool defaultResolution);
    bool FinishLoad(bool lockPalette, PaletteRefresh refresh);
    void TakeSizeFromHandle();
};
