#pragma once
// The layers panel: the view's layers top first, each with its thumbnail, name and a check box
// for its visibility; the selected row is the current layer. Buttons add a layer on top,
// insert one below the current, copy, delete, move the current layer up or down, merge the
// visible layers and flatten the stack. Every change keeps the list and the stack in step and
// is announced through layersChanged; the panel follows the document through documentChanged.

#include "viewer/DocumentChange.h"

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QToolButton;
class QVLayerImage;

namespace viewer {

class LayersPanel : public QWidget {
    Q_OBJECT
public:
    // Whether a rebuild remakes the thumbnails or keeps those the layers have.
    enum class Thumbnails { Remade, Kept };

    explicit LayersPanel(QWidget* parent = nullptr);

    // The view whose stack the panel shows (null: none); rebuilds the list.
    void setView(QVLayerImage* view);
    // Rebuilds the list from the stack (names, visibility, thumbnails, selection).
    void refresh(Thumbnails thumbnails = Thumbnails::Remade);
    // Redraws the current layer's thumbnail only.
    void refreshCurrentThumbnail();
    // Follows the window's document (changes the panel made itself are shown already).
    void documentChanged(QVLayerImage* view, DocumentChange change);

    // The operations of the buttons; false (with a message shown) when the stack refused.
    bool addLayer();
    bool insertLayer();
    bool copyLayer();
    bool deleteLayer();
    bool moveUp();
    bool moveDown();
    bool mergeVisible();
    bool flatten();
    bool setLayerVisible(int index, bool visible);
    bool selectLayer(int index);

    QListWidget* list() const { return list_; }
    // The stack index a list row shows, and the row of a stack index.
    int indexOfRow(int row) const;
    int rowOfIndex(int index) const;

signals:
    // The stack changed; structural: layers were added, removed or reordered (the undo steps
    // of fills no longer apply) rather than only shown or hidden or selected.
    void layersChanged(bool structural);

private:
    bool finish(bool ok, const char* failure, bool structural);
    // Check boxes and selection from the stack, without rebuilding the rows.
    void sync();
    QString newLayerName() const;
    void itemChanged(QListWidgetItem* item);
    void rowSelected(int row);
    void updateButtons();

    QVLayerImage* view_ = nullptr;
    QListWidget* list_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* insertButton_ = nullptr;
    QToolButton* copyButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QToolButton* downButton_ = nullptr;
    QToolButton* mergeButton_ = nullptr;
    QToolButton* flattenButton_ = nullptr;
    bool filling_ = false;    // the list is being rebuilt: its signals are not user actions
    bool announcing_ = false; // layersChanged is out: the change comes back as shown
};

} // namespace viewer
