#pragma once
// The abstract image storage every view draws on. The base class holds the fields all storage
// kinds share and gives each operation a harmless default; TQuordaBitmap (one bitmap) and
// the tiled union bitmap fill them in.

#include "platform/imagelib/BitmapHandle.h"

#include "platform/gdi/Color.h"
#include "platform/gdi/DeviceContext.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class PelvarBitmap;

// Fired with the bitmap that changed.
using BitmapNotifyEvent = std::function<void(PelvarBitmap* sender)>;

class PelvarBitmap {
public:
    PelvarBitmap() = default;
    // Virtual so that an owner holding a bitmap by its base frees it completely.
    virtual ~PelvarBitmap() = default;
    PelvarBitmap(const PelvarBitmap&) = delete;
    PelvarBitmap& operator=(const PelvarBitmap&) = delete;

    virtual void SetFlipped(bool /*value*/) {}
    virtual void SetBitsPerPixel(std::uint16_t /*bitsPerPixel*/) {}
    // palette: 256 entries for 8-bit pictures, or empty for none.
    virtual bool Create(int /*width*/, int /*height*/, int /*bitsPerPixel*/,
                        std::span<const gdi::RGBQuad> /*palette*/) {
        return false;
    }
    // Reads count entries, starting at palette index start, into entries[start] onward.
    virtual void GetPalette(int /*start*/, int /*count*/, std::span<gdi::RGBQuad> /*entries*/) {}
    // Writes entries[0 .. count - 1] to the palette from index start on.
    virtual void SetPalette(int /*start*/, int /*count*/,
                            std::span<const gdi::RGBQuad> /*entries*/) {}
    virtual bool LoadFromFile(const std::string& /*fileName*/) { return false; }
    // A device context drawing into the pixels, or null; give it back with ReleaseDC.
    virtual gdi::DeviceContext* GetDC() { return nullptr; }
    virtual void ReleaseDC(gdi::DeviceContext* /*dc*/) {}
    virtual imagelib::BitmapHandle* GetHandle() { return nullptr; }

    bool Flipped = false;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint16_t BitsPerPixel = 0; // 0: no storage
    BitmapNotifyEvent OnChange;
    imagelib::BitmapHandle Handle; // used by TQuordaBitmap only
    bool DCHeld = false;

protected:
    void Changed() {
        if (OnChange) {
            OnChange(this);
        }
    }
};
