#pragma once
// The base of picture controls: a lock for drawing from a timer thread, painting that fills
// the control with its colour before the picture, the copy of the parent beneath a
// transparent picture, and the reaction to picture changes.

#include "platform/gdi/Graphic.h"
#include "platform/widgets/GraphicControl.h"

#include <atomic>
#include <mutex>

// Holds a canvas's drawing lock for a scope.
class CanvasLock {
public:
    explicit CanvasLock(gdi::Canvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
    ~CanvasLock() { canvas_.Unlock(); }
    CanvasLock(const CanvasLock&) = delete;
    CanvasLock& operator=(const CanvasLock&) = delete;

private:
    gdi::Canvas& canvas_;
};

class TImageControl : public widgets::GraphicControl {
    Q_OBJECT

public:
    explicit TImageControl(QWidget* parent = nullptr);
    ~TImageControl() override;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    // Set while the control paints its picture.
    bool Drawing() const { return drawing_; }

protected:
    // Fills the client area with the control's colour, then DoPaintImage.
    void PaintImage();
    // Draws the picture; the base draws nothing.
    virtual void DoPaintImage() {}
    // The dashed outline shown while designing; there is no design time here.
    void PaintDesignRect() {}
    // Paints from a timer tick: at once on the user-interface thread; from another thread
    // onto the off-screen surface under the canvas lock, then the screen copy is queued.
    void DoPaintControl();
    // Our surfaces are true colour: a changed palette only needs its flag cleared.
    bool DoPaletteChange();
    // Adjusts the size, handles the palette and repaints (unless already painting).
    void PictureChanged();
    virtual void AdjustSize() {}
    // Copies what the parent shows beneath the control onto the canvas.
    void CopyParentImage(gdi::Canvas& canvas);

    void Paint() override;
    // Both take the canvas lock: a tick may be drawing on the surface from the timer thread.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    gdi::Graphic* graphic_ = nullptr;
    bool destroying_ = false;

private:
    std::recursive_mutex lock_;
    // The parent's picture beneath the control, as last copied on the user-interface thread.
    gdi::Bitmap parentImage_;
    std::atomic<bool> drawing_ = false;
};
