#pragma once
// What the viewer tells about the swap directory, where the tiles of open pictures go when
// they leave memory: its place in the About box, and a warning when a document may need more
// room there than is free.

#include "imaging/layers/QVLayerStack.h"

#include <QString>

#include <optional>
#include <string>

namespace viewer {

// The About box's text.
QString AboutText();

// Before a picture file is opened: the warning for the pictures opening it makes (the bottom
// layer, and the picture as loaded when it is converted). Nothing when they fit, for a layer
// file (its sizes are known only once read), or for a file that cannot be read.
std::optional<std::string> SwapWarningForPicture(const std::string& path);

// The same for an open document: every layer's image and mask.
std::optional<std::string> SwapWarningForStack(QVLayerStack& stack);

// The reason of a failed swap or undo write of any layer's image or mask, or nothing when none
// failed. A refused write loses nothing (the tile stays in memory), but memory then grows and
// undo may be incomplete: the user must hear of it.
std::optional<std::string> StorageFaultOf(QVLayerStack& stack);

} // namespace viewer
