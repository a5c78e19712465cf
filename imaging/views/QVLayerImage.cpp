/*
 * Sets up the layered view so that its Bitmap is the stack's current layer, and that layer's
 * OnChange triggers PropertyChange, which invalidates the view. The destructor clears OnChange on
 * every layer, because those handlers capture this view.
 */
#include "imaging/views/QVLayerImage.h"

QVLayerImage::QVLayerImage(QWidget* parent)
    : QVImage(parent), bmScreen(std::make_unique<TQuordaBitmap>()),
      bmFullView(std::make_unique<TQuordaBitmap>()) {
    // The stack made its bottom layer current before this view existed.
    CurrentChanged(true);
}

QVLayerImage::~QVLayerImage() {
    for (auto& layer : LayerList) {
        layer->Image->OnChange = nullptr;
    }
}

void QVLayerImage::CurrentChanged(bool notify) {
    Bitmap = CurrentBitmap;
    // Without notify, only Bitmap follows the current layer.
    if (notify && CurrentBitmap != nullptr) {
        CurrentBitmap->OnChange = [this](PelvarBitmap*) { PropertyChange(); };
    }
}

void QVLayerImage::Deactivated() {
    SubEnabled = false;
    SubVisible = false;
}

void QVLayerImage::SetBorderColor(gdi::ColorRef value) {
    BorderColor = value;
    Paint();
    Invalidate();
}
