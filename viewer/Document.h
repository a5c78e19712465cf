#pragma once
// Opening and writing the viewer's documents: any picture the imaging layer reads becomes the
// bottom layer of a fresh layered view (24 bits, loaded through the union bitmap with progress),
// a layer file (.qvl) becomes the view's whole stack, damaged parts shown blank and listed. Saving
// writes a layer file (tiled form) through a temporary file beside the target, so that a failed
// save leaves the old file alone; exporting writes the composed layers band by band from the
// tiles as TIFF, PNG or BMP, so that a design larger than memory can be exported.

#include "imaging/storage/StorageProgress.h"
#include "imaging/views/QVLayerImage.h"

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viewer {

enum class LoadStatus { Loaded, Failed, Cancelled };

struct LoadOutcome {
    LoadStatus status = LoadStatus::Failed;
    std::unique_ptr<QVLayerImage> view;
    std::string error; // why it failed, for the user
    // A layer file read with damaged parts: what was lost, one line per damaged layer, for the
    // user (the view shows damaged tiles blank).
    std::vector<std::string> damage;
};

// The message telling the user which parts of path were damaged.
std::string DamageMessage(const std::string& path, const std::vector<std::string>& damage);

// Told, while a picture loads in bands, the view being loaded and how many rows from its top are
// complete; the view may be shown and painted from inside the call. The view is destroyed
// when the load fails or is cancelled.
using LoadShown = std::function<void(QVLayerImage& view, int rows)>;

// Loads path into a new view (no parent). progress may be null; raising core::EAbort from it
// cancels the load. shown (may be empty) sees the picture as it comes in.
LoadOutcome LoadDocument(const std::string& path, StorageProgress* progress,
                         const LoadShown& shown = {});

bool SaveLayerFile(QVLayerStack& stack, const std::string& path, std::string& error);

// The composed layers as an RGB image (null when the picture cannot be composed or is too
// large for one image).
QImage ComposedImage(QVLayerStack& stack);

// Writes the composed layers in the format the name's extension says (.tif, .tiff, .png, .bmp;
// 8-bit designs as palette pictures), never through one buffer of the whole picture. A failed
// export leaves no file (and an existing one as it was). progress may be null; raising
// core::EAbort from it cancels the export.
bool ExportPicture(QVLayerStack& stack, const std::string& path, StorageProgress* progress,
                   std::string& error);

} // namespace viewer
