/*
 * Shows a QVLayerImage's layer stack in a list widget with the top layer in row 0, and runs the
 * stack operations behind eight buttons. Each operation calls the view, then finish, which shows a
 * message if the call failed, invalidates the view, rebuilds or resyncs the list, and emits
 * layersChanged. While the panel fills the list itself, filling_ stops the list's own signals from
 * being taken as user edits. While layersChanged is out, announcing_ stops a Layers change that
 * comes back from rebuilding the list a second time.
 */
#include "viewer/LayersPanel.h"

#include "imaging/views/QVLayerImage.h"

#include "core/Application.h"

#include "platform/gdi/QtImage.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace viewer {

namespace {

constexpr int kThumbnailSide = 48;

// Reuses the layer's stored thumbnail only when Kept is asked for and one is allocated. Otherwise
// it remakes the thumbnail with the view's palette and returns an empty icon if that fails. The
// result is stretched to 48 by 48 without keeping the aspect ratio.
QIcon ThumbnailIcon(QVLayerImage& view, int index, LayersPanel::Thumbnails thumbnails) {
    QVLayer& layer = view.Layer(index);
    // Remaking reads every tile of the layer, which for a large picture means reading it back
    // from the swap file.
    const bool current =
        thumbnails == LayersPanel::Thumbnails::Kept && layer.Thumbnail->Allocated();
    if (!current && !layer.MakeThumbnail(view.Palette)) {
        return {};
    }
    const QImage image = gdi::ToQImage(layer.Thumbnail->Handle.pixels);
    return QIcon(QPixmap::fromImage(image.scaled(kThumbnailSide, kThumbnailSide,
                                                 Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

} // namespace

// Buttons fill a four-column grid in creation order, slot / 4 giving the row and slot % 4 the
// column, so Add to Delete form the first row and Up to Flatten the second. The closing
// updateButtons disables all eight while there is no view.
LayersPanel::LayersPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("layersPanel"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("layerList"));
    list_->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    layout->addWidget(list_);
    auto* buttons = new QGridLayout;
    layout->addLayout(buttons);
    int slot = 0;
    // slot is captured by reference so that each call takes the next grid cell. A click calls the
    // member through its pointer, and the bool result is dropped.
    const auto button = [&](const char* name, const QString& text, const QString& tip,
                            bool (LayersPanel::*action)()) {
        auto* made = new QToolButton(this);
        made->setObjectName(QString::fromLatin1(name));
        made->setText(text);
        made->setToolTip(tip);
        made->setToolButtonStyle(Qt::ToolButtonTextOnly);
        made->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(made, &QToolButton::clicked, this, [this, action] { (this->*action)(); });
        buttons->addWidget(made, slot / 4, slot % 4);
        ++slot;
        return made;
    };
    addButton_ =
        button("addLayerButton", tr("Add"), tr("Add a layer on top"), &LayersPanel::addLayer);
    insertButton_ = button("insertLayerButton", tr("Insert"),
                           tr("Insert a layer below the current one"), &LayersPanel::insertLayer);
    copyButton_ = button("copyLayerButton", tr("Copy"), tr("Copy the current layer"),
                         &LayersPanel::copyLayer);
    deleteButton_ = button("deleteLayerButton", tr("Delete"), tr("Delete the current layer"),
                           &LayersPanel::deleteLayer);
    upButton_ =
        button("layerUpButton", tr("Up"), tr("Move the current layer up"), &LayersPanel::moveUp);
    downButton_ = button("layerDownButton", tr("Down"), tr("Move the current layer down"),
                         &LayersPanel::moveDown);
    mergeButton_ = button("mergeVisibleButton", tr("Merge"), tr("Merge the visible layers"),
                          &LayersPanel::mergeVisible);
    flattenButton_ = button("flattenButton", tr("Flatten"), tr("Flatten all layers into one"),
                            &LayersPanel::flatten);
    connect(list_, &QListWidget::itemChanged, this, &LayersPanel::itemChanged);
    connect(list_, &QListWidget::currentRowChanged, this, &LayersPanel::rowSelected);
    updateButtons();
}

void LayersPanel::setView(QVLayerImage* view) {
    view_ = view;
    refresh();
}

// Rows run top layer first, so index = count - 1 - row. With three layers, row 0 is index 2 and
// row 2 is index 0. The mapping is its own inverse, which is why rowOfIndex uses the same formula.
// Both return -1 with no view.
int LayersPanel::indexOfRow(int row) const {
    return view_ != nullptr ? view_->LayerCount() - 1 - row : -1;
}

int LayersPanel::rowOfIndex(int index) const {
    return view_ != nullptr ? view_->LayerCount() - 1 - index : -1;
}

// Rows are added from the highest index down so that their order matches indexOfRow. The signal
// blocker and filling_ together keep clear, setCheckState and setCurrentRow from reaching
// itemChanged or rowSelected.
void LayersPanel::refresh(Thumbnails thumbnails) {
    filling_ = true;
    {
        const QSignalBlocker blocker(list_);
        list_->clear();
        if (view_ != nullptr) {
            for (int index = view_->LayerCount() - 1; index >= 0; --index) {
                QVLayer& layer = view_->Layer(index);
                auto* item = new QListWidgetItem(ThumbnailIcon(*view_, index, thumbnails),
                                                 QString::fromStdString(layer.Name), list_);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(layer.Visible != 0 ? Qt::Checked : Qt::Unchecked);
            }
            list_->setCurrentRow(rowOfIndex(view_->Index));
        }
    }
    filling_ = false;
    updateButtons();
}

// Touches only check states and the selection, so it relies on the row count still matching the
// layer count. finish checks this before choosing sync over refresh.
void LayersPanel::sync() {
    if (view_ == nullptr) {
        return;
    }
    filling_ = true;
    {
        const QSignalBlocker blocker(list_);
        for (int row = 0; row < list_->count(); ++row) {
            const bool visible = view_->Layer(indexOfRow(row)).Visible != 0;
            list_->item(row)->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
        }
        list_->setCurrentRow(rowOfIndex(view_->Index));
    }
    filling_ = false;
    updateButtons();
}

// Remakes only the current layer's icon and returns when there is no current layer. list_->item
// gives null for a row out of range, which is then skipped.
void LayersPanel::refreshCurrentThumbnail() {
    if (view_ == nullptr || view_->Index < 0) {
        return;
    }
    if (QListWidgetItem* item = list_->item(rowOfIndex(view_->Index))) {
        const QSignalBlocker blocker(list_);
        item->setIcon(ThumbnailIcon(*view_, view_->Index, Thumbnails::Remade));
    }
}

// Opened sets view_ directly instead of calling setView so that the rebuild keeps the existing
// thumbnails. A Layers change is skipped while announcing_, since finish has already updated the
// list. Undone rebuilds with remade thumbnails because a layer's pixels and the current layer both
// changed.
void LayersPanel::documentChanged(QVLayerImage* view, DocumentChange change) {
    switch (change) {
    case DocumentChange::Closed:
        setView(nullptr);
        break;
    case DocumentChange::Opened:
        // A document just opened comes with its thumbnails made.
        view_ = view;
        refresh(Thumbnails::Kept);
        break;
    case DocumentChange::Layers:
        if (!announcing_) {
            refresh();
        }
        break;
    case DocumentChange::Pixels:
        refreshCurrentThumbnail();
        break;
    case DocumentChange::Undone:
        refresh();
        break;
    }
}

// Add, Insert and Copy need room below kMaxLayers. Delete, Merge and Flatten need at least two
// layers. Up needs index < count - 1 and Down needs index > 0. For example, with three layers and
// index 2, Up is disabled and Down is enabled.
void LayersPanel::updateButtons() {
    const bool any = view_ != nullptr && view_->LayerCount() > 0;
    const int count = any ? view_->LayerCount() : 0;
    const int index = any ? view_->Index : -1;
    addButton_->setEnabled(any && count < QVLayerStack::kMaxLayers);
    insertButton_->setEnabled(any && count < QVLayerStack::kMaxLayers);
    copyButton_->setEnabled(any && count < QVLayerStack::kMaxLayers);
    deleteButton_->setEnabled(count > 1);
    upButton_->setEnabled(any && index < count - 1);
    downButton_->setEnabled(any && index > 0);
    mergeButton_->setEnabled(count > 1);
    flattenButton_->setEnabled(count > 1);
}

QString LayersPanel::newLayerName() const {
    return tr("Layer %1").arg(view_ != nullptr ? view_->LayerNumber + 1 : 1);
}

// Runs on failure too: the view is still marked changed and repainted, the list updated and
// layersChanged emitted. The list is rebuilt when the change is structural or the row count
// differs from the layer count, and synced otherwise. failure goes through tr, so the call sites'
// literals are the translation source texts.
bool LayersPanel::finish(bool ok, const char* failure, bool structural) {
    if (!ok) {
        core::Application::ShowMessage(tr(failure).toStdString());
    }
    if (view_ != nullptr) {
        view_->LayerChanged = true;
        view_->RepaintAll = true;
        view_->Invalidate();
    }
    if (structural || list_->count() != (view_ != nullptr ? view_->LayerCount() : 0)) {
        refresh();
    } else {
        sync();
    }
    announcing_ = true;
    emit layersChanged(structural);
    announcing_ = false;
    return ok;
}

bool LayersPanel::addLayer() {
    if (view_ == nullptr) {
        return false;
    }
    return finish(view_->AddLayer(newLayerName().toStdString(), view_->CurrentWidth(),
                                  view_->CurrentHeight(), view_->CurrentDepth(), 0xFFFFFF,
                                  view_->Palette),
                  "The layer cannot be added.", true);
}

bool LayersPanel::insertLayer() {
    if (view_ == nullptr) {
        return false;
    }
    return finish(view_->InsertLayer(newLayerName().toStdString(), view_->CurrentWidth(),
                                     view_->CurrentHeight(), view_->CurrentDepth(), 0xFFFFFF,
                                     view_->Palette),
                  "The layer cannot be inserted.", true);
}

// Checks the layer limit itself before calling CopyLayer. A refusal here is reported as
// non-structural, so the list is only synced. The copy takes the current layer's name with " copy"
// appended.
bool LayersPanel::copyLayer() {
    if (view_ == nullptr || view_->Index < 0) {
        return false;
    }
    if (view_->LayerCount() >= QVLayerStack::kMaxLayers) {
        return finish(false, "The layer cannot be copied.", false);
    }
    const std::string name = view_->Layer(view_->Index).Name + " copy";
    return finish(view_->CopyLayer(name), "The layer cannot be copied.", true);
}

bool LayersPanel::deleteLayer() {
    if (view_ == nullptr) {
        return false;
    }
    return finish(view_->DeleteLayer(), "The only layer cannot be deleted.", true);
}

// Stack indexes grow upward, so moving up swaps with Index + 1. At the top the call returns false
// without a message.
bool LayersPanel::moveUp() {
    if (view_ == nullptr || view_->Index >= view_->LayerCount() - 1) {
        return false;
    }
    return finish(view_->ExchangeLayer(view_->Index, view_->Index + 1),
                  "The layer cannot be moved up.", true);
}

bool LayersPanel::moveDown() {
    if (view_ == nullptr || view_->Index <= 0) {
        return false;
    }
    return finish(view_->ExchangeLayer(view_->Index, view_->Index - 1),
                  "The layer cannot be moved down.", true);
}

bool LayersPanel::mergeVisible() {
    if (view_ == nullptr) {
        return false;
    }
    return finish(view_->MergeVisibleLayer(), "The visible layers cannot be merged.", true);
}

bool LayersPanel::flatten() {
    if (view_ == nullptr) {
        return false;
    }
    return finish(view_->FlattenLayer(), "The layers cannot be flattened.", true);
}

// LayerVisibleChange is called only when StartLayerVisibleChange succeeded, because &&
// short-circuits. The change is non-structural, so the list is synced rather than rebuilt.
bool LayersPanel::setLayerVisible(int index, bool visible) {
    if (view_ == nullptr || index < 0 || index >= view_->LayerCount()) {
        return false;
    }
    const bool ok =
        view_->StartLayerVisibleChange(index, visible) && view_->LayerVisibleChange(index, visible);
    return finish(ok, "The layer cannot be shown or hidden.", false);
}

// Selecting the layer that is already current returns true without calling finish, so there is no
// repaint and no signal.
bool LayersPanel::selectLayer(int index) {
    if (view_ == nullptr || index < 0 || index >= view_->LayerCount()) {
        return false;
    }
    if (index == view_->Index) {
        return true;
    }
    return finish(view_->SetIndex(index), "The layer cannot be selected.", false);
}

// itemChanged fires for any change to an item's data, so the panel acts only when the check state
// differs from the layer's Visible. The sync inside finish blocks the list's signals, so updating
// the check box does not call back here.
void LayersPanel::itemChanged(QListWidgetItem* item) {
    if (filling_ || view_ == nullptr) {
        return;
    }
    const int index = indexOfRow(list_->row(item));
    const bool visible = item->checkState() == Qt::Checked;
    if (index >= 0 && index < view_->LayerCount() &&
        (view_->Layer(index).Visible != 0) != visible) {
        setLayerVisible(index, visible);
    }
}

// A row of -1, which Qt reports when the list is left with no current row, is ignored.
void LayersPanel::rowSelected(int row) {
    if (filling_ || view_ == nullptr || row < 0) {
        return;
    }
    selectLayer(indexOfRow(row));
}

} // namespace viewer
