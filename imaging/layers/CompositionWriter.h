#pragma once
// Pictures written to files band by band from their tiles, never through one buffer of the
// whole picture: a band is one row of tiles (480 rows), composed from the tiles it covers and
// handed to a band writer (platform/imagelib/BandWriter.h: TIFF, PNG or BMP) while the next
// band is composed. What stays in memory is the tile cache's budget plus a few bands.
//
// The composition is the stack's Composition() pixel for pixel: computed from the composition
// cache (bmBefore, the current layer through CurrentMask, bmAfter through bmAfterMask) with
// the same combine on the stored values, never-drawn tiles standing for their blank colour.
// 8-bit stacks are written as palette pictures with the stack's palette, 24-bit ones as RGB.
//
// A failed write leaves no file (and an existing file of that name as it was); error says why.
// A progress object gets the number of bands, the bands done and a close; an exception it
// raises (a cancel) stops the write, and the partial file is removed.

#include "imaging/layers/QVLayerStack.h"
#include "imaging/storage/StorageProgress.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/imagelib/BandWriter.h"

#include <string>

namespace views {

bool WriteComposition(QVLayerStack& stack, const std::string& fileName,
                      imagelib::PictureFormat format, StorageProgress* progress,
                      std::string& error);

// One union bitmap as it reads through its rows: 8 bits as a palette picture, 1 bit as a
// palette picture of its two colours, 24 bits as RGB.
bool WritePicture(TUnionBitmap& picture, const std::string& fileName,
                  imagelib::PictureFormat format, StorageProgress* progress, std::string& error);

} // namespace views
