#pragma once
// Scoped holds on union-bitmap tiles: while one lives, its tile counts as held and is never
// evicted, so a second tile can be made present safely.

#include "imaging/storage/TQuordaBitmap.h"

#include "platform/imagelib/Display.h"
#include "platform/imagelib/Kernel.h"

// Fills a whole tile with the colour a blank tile stands for: a palette index for 1 and 8 bits,
// RGB for 24 bits; row padding stays zero. Whole rows at a time, unlike the imaging layer's
// general fill.
void FillTile(TQuordaBitmap& tile, gdi::ColorRef color);

// Holds the tile through its row access.
class TilePin {
public:
    explicit TilePin(TQuordaBitmap& tile) : handle_(tile.Handle) {
        imagelib::OpenRowAccess(handle_);
    }
    ~TilePin() { imagelib::CloseRowAccess(handle_); }
    TilePin(const TilePin&) = delete;
    TilePin& operator=(const TilePin&) = delete;

private:
    imagelib::BitmapHandle& handle_;
};

// A context drawing into the tile, deleted at the end of the scope; an outstanding context
// also holds the tile.
class TileDC {
public:
    explicit TileDC(TQuordaBitmap& tile)
        : handle_(tile.Handle), dc_(imagelib::CreateBitmapDC(tile.Handle)) {}
    ~TileDC() {
        if (dc_ != nullptr) {
            imagelib::DeleteBitmapDC(handle_, dc_);
        }
    }
    TileDC(const TileDC&) = delete;
    TileDC& operator=(const TileDC&) = delete;

    gdi::DeviceContext* get() const { return dc_; }
    gdi::DeviceContext& operator*() const { return *dc_; }
    gdi::DeviceContext* operator->() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    imagelib::BitmapHandle& handle_;
    gdi::DeviceContext* dc_;
};
