/*
 * Builds the panel's weave view and its Repeat check box, and keeps the view in step with the
 * window's document. showLayerOf copies the current layer's top-left corner into the weave view's
 * picture and repaints it. documentChanged decides when that copy happens: a freshly opened
 * document is copied later, from the event loop, and every other change is copied at once.
 */
#include "viewer/RepeatPanel.h"

#include "imaging/views/QVLayerImage.h"
#include "imaging/views/QVWeaveImage.h"

#include <QCheckBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace viewer {

RepeatPanel::RepeatPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("repeatPanel"));
    auto* layout = new QVBoxLayout(this);
    weave_ = new QVWeaveImage(this);
    weave_->setObjectName(QStringLiteral("repeatView"));
    weave_->setMinimumSize(160, 160);
    weave_->SetRepeat(true);
    repeat_ = new QCheckBox(tr("Repeat"), this);
    repeat_->setObjectName(QStringLiteral("repeatCheck"));
    repeat_->setChecked(true);
    // Both the check box and the view's repeat setting start on, so passing each toggle through
    // keeps them matched.
    connect(repeat_, &QCheckBox::toggled, this, [this](bool on) { weave_->SetRepeat(on); });
    layout->addWidget(weave_, 1);
    layout->addWidget(repeat_);
}

void RepeatPanel::showLayerOf(QVLayerImage* view) {
    TUnionBitmap* layer = view != nullptr ? view->CurrentBitmap : nullptr;
    if (layer == nullptr || layer->LevelCount == 0) {
        weave_->Invalidate();
        return;
    }
    // Clipped on each side, so a 5000 × 300 layer yields a 2048 × 300 copy taken from its top-left
    // corner.
    const int width = std::min(layer->Width, kMaxSide);
    const int height = std::min(layer->Height, kMaxSide);
    if (!weave_->Create(width, height)) {
        return;
    }
    gdi::DeviceContext* dc = weave_->Picture().GetDC();
    if (dc == nullptr) {
        return;
    }
    layer->DrawToDC(*dc, 0, 0, width, height, 0, 0, gdi::SRCCOPY);
    weave_->Picture().ReleaseDC(dc);
    weave_->PositionChange();
    static_cast<widgets::GraphicControl*>(weave_)->Repaint();
}

void RepeatPanel::documentChanged(QVLayerImage* view, DocumentChange change) {
    if (change == DocumentChange::Opened) {
        opened_ = view;
        // Only the last opened view is copied. A later change clears opened_ before the timer
        // fires, and the QPointer turns null if the view is deleted in between.
        QTimer::singleShot(0, this, [this] {
            if (opened_ != nullptr) {
                showLayerOf(opened_);
                opened_ = nullptr;
            }
        });
        return;
    }
    opened_ = nullptr;
    showLayerOf(change == DocumentChange::Closed ? nullptr : view);
}

} // namespace viewer
