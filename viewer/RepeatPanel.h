#pragma once
// The pattern repeat view of the current layer: a copy of the layer's picture (at most
// kMaxSide pixels on a side, from its top-left corner) tiled as it will be woven.

#include "viewer/DocumentChange.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QVLayerImage;
class QVWeaveImage;

namespace viewer {

class RepeatPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSide = 2048;

    explicit RepeatPanel(QWidget* parent = nullptr);

    // Copies the current layer of view (null: clears the panel).
    void showLayerOf(QVLayerImage* view);
    // Follows the window's document: the current layer again after every change (after
    // pending events when the document was just opened).
    void documentChanged(QVLayerImage* view, DocumentChange change);
    QVWeaveImage* weave() const { return weave_; }

private:
    QVWeaveImage* weave_ = nullptr;
    // A document just opened, copied once the window has painted it: the copy reads the
    // layer's top-left tiles, which a large picture has written to its swap file by then.
    QPointer<QVLayerImage> opened_;
    QCheckBox* repeat_ = nullptr;
};

} // namespace viewer
