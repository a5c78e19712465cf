#pragma once
// A picture file as a layer stack: any picture the imaging layer reads becomes the one layer of
// a 24-bit stack (whatever the file's depth), named after the file. A picture of more than 8
// bits loads straight into the layer, through the union bitmap's tiles: copying a picture
// larger than memory from one union bitmap into another would double the load's time.
//
// Files whose rectangles are read without decoding the whole file (uncompressed BMP, RGB TIFF
// of 8-bit samples) load a tile row at a time: the next row decodes on a worker thread (into a
// bitmap of its own; the layer is only touched by the calling thread) while this one goes into
// the tiles with a progress report every few tiles, so that a window showing the progress
// keeps answering. Once a tile row is in the layer at every level (and in the layer's
// thumbnail), rowsLoaded is told how many rows from the top are complete, so that a view can
// show them while the rest loads. The pixels are those of TUnionBitmap::LoadFromFile.

#include "imaging/layers/QVLayerStack.h"
#include "imaging/storage/StorageProgress.h"

#include <functional>
#include <string>

namespace layers {

enum class PictureLoad {
    Loaded,
    Unreadable,  // the file cannot be read
    NotAPicture, // no reader knows it
    TooLarge,    // a side above QVLayerStack::kMaxLayerSide
    LoadFailed,  // a reader knows it but could not load it
    NoRoom,      // the layer cannot be made or hold it
};

struct PictureLayerResult {
    PictureLoad status = PictureLoad::LoadFailed;
    int width = 0; // the picture's size as the file gives it
    int height = 0;
};

// Told the number of complete rows from the top of the layer; the stack may be read and
// painted from inside the call (nothing of the load is in progress then).
using RowsLoaded = std::function<void(int rows)>;

// Makes the current layer of stack (a stack of that one layer, as a new one is) the picture at
// path, its thumbnail made. progress may be null; an exception it raises (a cancel) goes to the
// caller, as does one rowsLoaded raises. Unless it returns Loaded, the stack is to be dropped.
PictureLayerResult LoadPictureLayer(QVLayerStack& stack, const std::string& path,
                                    StorageProgress* progress, const RowsLoaded& rowsLoaded = {});

} // namespace layers
