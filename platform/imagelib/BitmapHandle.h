#pragma once
// The bitmap handle record of the imaging layer: one picture's size, depth, palette count,
// resolution and pixel storage, plus an optional region that limits fills and frames.
// A default-constructed handle is all zeros: no storage, no region.

#include "platform/gdi/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace imagelib {

// Where storage lives. Both kinds are ordinary heap memory here; the kind is recorded so
// that callers asking for the tile kind (Large) can be told apart.
enum class MemoryKind : int { Conventional = 1, Large = 128 };

// Resolution given to pictures that carry none, in dots per inch.
constexpr int kDefaultResolution = 96;

struct BitmapHandle {
    BitmapHandle();
    ~BitmapHandle();
    BitmapHandle(const BitmapHandle&) = delete;
    BitmapHandle& operator=(const BitmapHandle&) = delete;

    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int bytesPerLine = 0; // a multiple of 4
    bool allocated = false;
    int colorCount = 0; // palette entries in use (indexed depths only)
    int xResolution = 0;
    int yResolution = 0;
    // Set by the file loads when the file carried no resolution; CompleteLoadedBitmap then
    // gives the picture the default resolution and clears it.
    std::uint32_t loadFixups = 0;
    MemoryKind memoryKind = MemoryKind::Conventional;
    int rowAccessCount = 0;

    gdi::Bitmap pixels; // the storage; rows top-down
    struct Private;     // region and device contexts
    std::unique_ptr<Private> state;
};

// Load fix-up bits of BitmapHandle::loadFixups.
constexpr std::uint32_t kFixupResolution = 1;

} // namespace imagelib
