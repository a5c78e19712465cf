/*
 * Paints picture controls and keeps Qt's paint and resize handling under the canvas lock, so they
 * cannot overlap drawing from a timer thread that takes the same lock. PaintImage fills the
 * control with its colour and then calls DoPaintImage. DoPaintControl renders under the lock, then
 * shows the result directly or through a queued update, depending on the calling thread.
 * CopyParentImage keeps what lies beneath the control as seen on the user-interface thread, so
 * ticks from other threads can reuse it.
 */
#include "gif/Animate.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/QtImage.h"
#include "platform/gdi/Raster.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

TImageControl::TImageControl(QWidget* parent) : widgets::GraphicControl(parent) {
    resize(105, 105);
    // Takes on the parent's colour only when the parent is a GraphicControl.
    if (auto* parentControl = qobject_cast<widgets::GraphicControl*>(parent)) {
        SetColor(parentControl->Color());
    }
}

TImageControl::~TImageControl() {
    // From here on PictureChanged returns at once, so teardown triggers no resize or repaint.
    destroying_ = true;
}

void TImageControl::Paint() {
    PaintImage();
}

void TImageControl::PaintImage() {
    // Raised across DoPaintImage, so a picture change caused while painting does not invalidate
    // the control again.
    drawing_ = true;
    gdi::FillRect(Canvas().Handle(), gdi::Rect{0, 0, width(), height()},
                  gdi::Brush::Solid(Color()));
    DoPaintImage();
    drawing_ = false;
}

void TImageControl::paintEvent(QPaintEvent* event) {
    const CanvasLock lock(Canvas());
    widgets::GraphicControl::paintEvent(event);
}

void TImageControl::resizeEvent(QResizeEvent* event) {
    const CanvasLock lock(Canvas());
    widgets::GraphicControl::resizeEvent(event);
}

void TImageControl::DoPaintControl() {
    {
        const CanvasLock lock(Canvas());
        Repaint();
    }
    // The screen copy must run on the widget's thread: directly here, otherwise as a queued update
    // there.
    if (QThread::currentThread() == thread()) {
        repaint();
    } else {
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    }
}

bool TImageControl::DoPaletteChange() {
    if (graphic_ == nullptr || !isVisible() || !graphic_->PaletteModified()) {
        return false;
    }
    graphic_->SetPaletteModified(false);
    return true;
}

void TImageControl::PictureChanged() {
    if (destroying_) {
        return;
    }
    AdjustSize();
    DoPaletteChange();
    if (!drawing_) {
        Invalidate();
    }
}

void TImageControl::CopyParentImage(gdi::Canvas& canvas) {
    QWidget* parent = parentWidget();
    if (parent == nullptr || width() <= 0 || height() <= 0) {
        return;
    }
    if (QThread::currentThread() != thread()) {
        // A tick drawing in the timer thread cannot render widgets: it uses what the last
        // paint on the user-interface thread saw beneath the control.
        if (parentImage_.Width() == width() && parentImage_.Height() == height()) {
            const auto source = gdi::DeviceContext::ForReading(parentImage_);
            gdi::BitBlt(canvas.Handle(), 0, 0, width(), height(), &source, 0, 0, gdi::SRCCOPY);
        }
        return;
    }
    // A reference, so both branches refresh parentImage_ for later ticks from the timer thread.
    gdi::Bitmap& beneath = parentImage_;
    if (auto* parentControl = qobject_cast<widgets::GraphicControl*>(parent)) {
        beneath = gdi::Bitmap(width(), height(), 24);
        gdi::DeviceContext target(beneath);
        const auto source = gdi::DeviceContext::ForReading(parentControl->Surface());
        // The parent's surface is read at this control's own position.
        gdi::BitBlt(target, 0, 0, width(), height(), &source, x(), y(), gdi::SRCCOPY);
    } else {
        // The parent's own painting beneath us, without its children (ourselves included).
        QImage image(size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        parent->render(&image, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        beneath = gdi::FromQImage(image);
    }
    const auto source = gdi::DeviceContext::ForReading(beneath);
    gdi::BitBlt(canvas.Handle(), 0, 0, width(), height(), &source, 0, 0, gdi::SRCCOPY);
}
