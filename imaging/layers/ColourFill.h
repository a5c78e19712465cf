#pragma once
// Flood fill of a stack's current layer with one colour, and the undo of fills. A pixel joins
// the area when each of its red, green and blue values lies within the tolerance of the seed's
// (0: equal colours only); 8-bit layers compare the palette colours and are filled with the
// nearest palette entry. Filled pixels of an upper layer also become covering in its mask.
//
// With undo recorded, every fill is one undo step of the layer's undo recorder (image and mask
// together): the tiles a fill first changes are copied to the recorder's undo file, and Undo
// writes the newest step's copies back. Steps follow each other in the undo file, so several
// fills undo in turn.

#include "imaging/layers/QVLayerStack.h"
#include "imaging/storage/QVBitmap.h"

#include "platform/gdi/Geometry.h"

#include <string>
#include <vector>

namespace layers {

struct FillResult {
    bool filled = false; // false: nothing changed (error says why when it failed)
    gdi::Rect changed{}; // right and bottom exclusive
    std::string error;
};

class ColourFill {
public:
    enum class Undo { Recorded, None };

    explicit ColourFill(Undo undo = Undo::Recorded) : undo_(undo) {}

    FillResult Fill(QVLayerStack& stack, gdi::Point seed, gdi::ColorRef colour, int tolerance);
    bool CanUndo() const { return !steps_.empty(); }
    // Restores the layer as it was before the newest fill, making it the current layer; false
    // when there is none or the layer it filled is gone. changed receives the restored
    // rectangle.
    bool UndoLast(QVLayerStack& stack, gdi::Rect& changed);
    // Forgets every step (the layers were rearranged).
    void Clear() { steps_.clear(); }
    // The pixels of the newest fill, one bit each (see views::FloodFillMask); empty before it.
    const QVBitmap& LastArea() const { return area_; }
    const gdi::Rect& LastChanged() const { return lastChanged_; }

private:
    struct Step {
        TUnionBitmap* image = nullptr;
        TUnionBitmap* mask = nullptr; // null for the bottom layer
        gdi::Rect changed{};
    };
    Undo undo_;
    std::vector<Step> steps_;
    QVBitmap area_;
    gdi::Rect lastChanged_{};
};

} // namespace layers
