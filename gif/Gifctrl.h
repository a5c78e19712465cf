#pragma once
// A control that shows a GIF picture and, when animated, steps through its frames on a timer,
// composing each frame onto the ones before it as the frames' disposal methods ask.

#include "core/Events.h"
#include "gif/Animate.h"
#include "gif/FrameTimer.h"
#include "gif/GifImage.h"

#include <memory>

class TGIFAnimator : public TImageControl {
    Q_OBJECT

public:
    explicit TGIFAnimator(QWidget* parent = nullptr);
    ~TGIFAnimator() override;

    bool Animate() const { return animate_; }
    void SetAnimate(bool value);
    bool AsyncDrawing() const { return asyncDrawing_; }
    void SetAsyncDrawing(bool value);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    bool Center() const { return center_; }
    void SetCenter(bool value);
    int FrameIndex() const { return frameIndex_; }
    void SetFrameIndex(int index);
    TGIFImage& Image() { return *image_; }
    // Copies image into the control's own picture.
    void SetImage(const TGIFImage& image);
    bool Loop() const { return loop_; }
    void SetLoop(bool value) { loop_ = value; }
    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);

    TFrameTimer& Timer() { return *timer_; }

    // The delay before the frame after index, in milliseconds: the frame's interval clamped
    // to 50 … 10 000, or 0 (no ticks) for an index outside the frames or a still picture.
    int GetDelayTime(int index) const;
    // The picture as it looks at frame index, composed from the frames before it; the
    // transparent colour of the composition is stored in transparentColor (clNone: none).
    const gdi::Bitmap* GetFrameBitmap(int index, gdi::ColorRef& transparentColor);

    core::NotifyEvent OnChange;
    core::NotifyEvent OnFrameChanged;
    core::NotifyEvent OnStart;
    core::NotifyEvent OnStop;

protected:
    void DoPaintImage() override;
    void AdjustSize() override;
    void ImageChanged();
    void TimerExpired();
    void TimerDeactivate();

    void Change() { core::Fire(OnChange, this); }
    void FrameChanged() { core::Fire(OnFrameChanged, this); }
    void Start() { core::Fire(OnStart, this); }
    void Stop() { core::Fire(OnStop, this); }

private:
    void SetTimerInterval(int index);
    void RepaintWhileAnimating();

    bool animate_ = false;
    std::unique_ptr<TGIFImage> image_;
    std::unique_ptr<TFrameTimer> timer_;
    int frameIndex_ = 0;
    bool stretch_ = false;
    bool loop_ = true;
    bool center_ = false;
    bool transparent_ = true;
    bool autoSize_ = true;
    bool timerDrawing_ = false;
    std::unique_ptr<gdi::Bitmap> cache_;
    int cacheIndex_ = -1;
    gdi::ColorRef cacheColor_ = gdi::clNone;
    bool cacheTransparent_ = false;
    // The background the cached composition was built on, for restoring frame rectangles.
    gdi::ColorRef cacheBackground_ = gdi::clNone;
    bool asyncDrawing_ = false;
};
