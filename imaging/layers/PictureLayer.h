#pragma once
// A picture file as a layer stack: any picture the imaging layer reads becomes the one layer of
// a 24-bit stack (whatever the file's depth), named after the file. A picture of more than 8
// bits loads straight into the layer, through the union bitmap's tiles: copying a picture
// larger than memory from one union bitmap into another would double the load's time.

#include "imaging/layers/QVLayerStack.h"
#include "imaging/storage/StorageProgress.h"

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

// Makes the current layer of stack (a stack of that one layer, as a new one is) the picture at
// path. progress may be null; an exception it raises (a cancel) goes to the caller. Unless it
// returns Loaded, the stack is to be dropped.
PictureLayerResult LoadPictureLayer(QVLayerStack& stack, const std::string& path,
                                    StorageProgress* progress);

} // namespace layers
