/*
 * Shows a GIF image as an animated control: a frame timer advances frameIndex_, and each tick
 * reports the frame change and paints. Painting composes the frames up to the current one onto a
 * cached 24-bit bitmap the size of the screen, following each frame's disposal method. The result
 * is then copied to the canvas stretched, centred or at the top left, with or without a
 * transparent key colour. The index, the cache and the settings change under the control's lock.
 * Ticks may come from the timer's thread, so the events they raise are queued to the control's
 * thread.
 */
#include "gif/Gifctrl.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdint>

namespace {
// Delays are clamped into this range, so an interval of 0 becomes 50 and 20000 becomes 10000.
constexpr int kMinimumDelay = 50;
constexpr int kMaximumDelay = 10000;
// Largest screen the animator composes: 64 M pixels, 192 MB at 24 bits.
constexpr std::int64_t kMaximumScreenPixels = std::int64_t{1} << 26;

// Holds the control's lock for a scope.
class ControlLock {
public:
    explicit ControlLock(TImageControl& control) : control_(control) { control_.Lock(); }
    ~ControlLock() { control_.Unlock(); }
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

private:
    TImageControl& control_;
};
} // namespace

TGIFAnimator::TGIFAnimator(QWidget* parent)
    : TImageControl(parent), image_(std::make_unique<TGIFImage>()),
      timer_(std::make_unique<TFrameTimer>()) {
    graphic_ = image_.get();
    image_->OnChange = [this](gdi::Graphic&) { ImageChanged(); };
}

TGIFAnimator::~TGIFAnimator() {
    // The handlers are cleared before SetAnimate(false) below runs Stop and PictureChanged.
    OnChange = nullptr;
    OnFrameChanged = nullptr;
    OnStart = nullptr;
    OnStop = nullptr;
    destroying_ = true;
    // A tick drawing in the timer thread may still be using this control: let it finish.
    timer_->Shutdown();
    SetAnimate(false);
    // This is cleared last so that the image no longer calls back into this control.
    image_->OnChange = nullptr;
}

// An image with a single frame, or an index out of range, gives 0; otherwise the result is the
// frame's interval clamped to kMinimumDelay..kMaximumDelay.
int TGIFAnimator::GetDelayTime(int index) const {
    if (index < 0 || index >= image_->GetCount() || image_->GetCount() < 2) {
        return 0;
    }
    const int interval = image_->GetFrame(index).AnimateInterval();
    return std::clamp(interval, kMinimumDelay, kMaximumDelay);
}

void TGIFAnimator::SetTimerInterval(int index) {
    timer_->SetInterval(static_cast<std::uint32_t>(GetDelayTime(index)));
}

// Enabling sets the tick handler before the timer starts, and animate_ follows what the timer then
// reports. Disabling stops the timer before it removes the handler, then calls Stop and
// PictureChanged.
void TGIFAnimator::SetAnimate(bool value) {
    if (value == animate_) {
        return;
    }
    if (value) {
        timer_->SetOnTimer([this](QObject*) { TimerExpired(); });
        timer_->SetEnabled(true);
        animate_ = timer_->Enabled();
        Start();
    } else {
        timer_->SetEnabled(false);
        timer_->SetOnTimer(nullptr);
        animate_ = false;
        Stop();
        PictureChanged();
    }
}

// Each tick moves to the next frame, wrapping so that with 3 frames index 2 becomes 0. It then
// draws that frame under the control's lock and the canvas lock, with timerDrawing_ set. Ticks are
// ignored while the control is hidden, has no parent, or the image has fewer than two frames.
void TGIFAnimator::TimerExpired() {
    if (!isVisible() || image_->GetCount() <= 1 || parentWidget() == nullptr) {
        return;
    }
    const ControlLock lock(*this);
    frameIndex_ = frameIndex_ + 1 >= image_->GetCount() ? 0 : frameIndex_ + 1;
    const bool inTimerThread = QThread::currentThread() != thread();
    {
        const CanvasLock canvasLock(Canvas());
        timerDrawing_ = true;
        // From the timer thread the event is handed to the user-interface thread without
        // waiting for it: waiting while holding the locks would deadlock with a paint there.
        if (inTimerThread && OnFrameChanged) {
            QMetaObject::invokeMethod(
                this, [this] { FrameChanged(); }, Qt::QueuedConnection);
        } else {
            FrameChanged();
        }
        DoPaintControl();
        timerDrawing_ = false;
    }
    SetTimerInterval(frameIndex_);
    // Without looping, animation stops once the index has wrapped to frame 0 and that frame has
    // been drawn. From the timer thread, this stop is queued to the control's thread like the
    // frame event.
    if (!loop_ && frameIndex_ == 0) {
        if (inTimerThread) {
            QMetaObject::invokeMethod(
                this, [this] { TimerDeactivate(); }, Qt::QueuedConnection);
        } else {
            TimerDeactivate();
        }
    }
}

void TGIFAnimator::TimerDeactivate() {
    SetAnimate(false);
}

void TGIFAnimator::SetFrameIndex(int index) {
    if (index == frameIndex_ || index < 0 || index >= image_->GetCount()) {
        return;
    }
    {
        const ControlLock lock(*this);
        frameIndex_ = index;
        SetTimerInterval(index);
    }
    FrameChanged();
    PictureChanged();
}

void TGIFAnimator::SetImage(const TGIFImage& image) {
    image_->Assign(&image);
}

// Drops the composed cache and takes the image's own frame index, resetting the timer interval for
// it when the index is valid.
void TGIFAnimator::ImageChanged() {
    {
        const ControlLock lock(*this);
        cache_.reset();
        cacheIndex_ = -1;
        cacheColor_ = gdi::clNone;
        frameIndex_ = image_->FrameIndex();
        if (frameIndex_ >= 0 && frameIndex_ < image_->GetCount()) {
            SetTimerInterval(frameIndex_);
        }
    }
    PictureChanged();
    Change();
}

void TGIFAnimator::RepaintWhileAnimating() {
    PictureChanged();
    if (animate_) {
        Repaint();
        update();
    }
}

void TGIFAnimator::SetCenter(bool value) {
    if (value == center_) {
        return;
    }
    {
        const ControlLock lock(*this);
        center_ = value;
    }
    RepaintWhileAnimating();
}

void TGIFAnimator::SetStretch(bool value) {
    if (value == stretch_) {
        return;
    }
    {
        const ControlLock lock(*this);
        stretch_ = value;
    }
    RepaintWhileAnimating();
}

void TGIFAnimator::SetTransparent(bool value) {
    if (value == transparent_) {
        return;
    }
    {
        const ControlLock lock(*this);
        transparent_ = value;
        // The composition depends on it: build it anew.
        cache_.reset();
        cacheIndex_ = -1;
    }
    RepaintWhileAnimating();
}

void TGIFAnimator::SetAsyncDrawing(bool value) {
    const ControlLock lock(*this);
    timer_->SetSyncEvent(!value);
    asyncDrawing_ = value;
}

void TGIFAnimator::SetAutoSize(bool value) {
    if (value != autoSize_) {
        autoSize_ = value;
        AdjustSize();
    }
}

// The control is resized only when autoSize_ is on and the image is not empty, and it takes the
// logical screen size rather than a frame's size.
void TGIFAnimator::AdjustSize() {
    if (autoSize_ && !image_->Empty()) {
        resize(image_->GetScreenWidth(), image_->GetScreenHeight());
    }
}

// Returns the screen as it looks once frame index is drawn. It returns nullptr when there are no
// frames, the index is negative or the screen is too large; an index past the end is taken as the
// last frame. transparentColor receives the composition's key colour, or clNone when there is
// none.
const gdi::Bitmap* TGIFAnimator::GetFrameBitmap(int index, gdi::ColorRef& transparentColor) {
    const int count = image_->GetCount();
    // A file may announce a screen far larger than its frames (65535 x 65535 costs 12 GB at
    // true colour): such a screen is not composed.
    const std::int64_t screenArea =
        std::int64_t{image_->GetScreenWidth()} * image_->GetScreenHeight();
    // A screen of 8192 x 8192 is exactly at the limit and is still composed; 8193 x 8192 is not.
    if (count == 0 || index < 0 || screenArea > kMaximumScreenPixels) {
        transparentColor = gdi::clNone;
        return nullptr;
    }
    index = std::min(index, count - 1);
    // The cache is reused only when it holds the previous frame and that frame does not restore
    // what lay under it, since the cache no longer has that picture.
    const bool reuse =
        cache_ && cacheIndex_ >= 0 && index == cacheIndex_ + 1 &&
        image_->GetFrame(cacheIndex_).DisposalMethod() != TDisposalMethod::dmRestorePrevious;
    gdi::Canvas canvas;
    if (reuse) {
        transparentColor = cacheColor_;
        canvas.Attach(cache_.get());
        canvas.Brush() = gdi::Brush::Solid(cacheBackground_);
        const TGIFFrame& previous = image_->GetFrame(cacheIndex_);
        // Before the next frame is drawn, the previous frame's area is cleared to the cached
        // background if its disposal asks for that.
        if (previous.DisposalMethod() == TDisposalMethod::dmRestoreBackground) {
            canvas.FillRect(gdi::Rect::FromSize(previous.Left(), previous.Top(),
                                                previous.GetWidth(), previous.GetHeight()));
        }
    } else {
        cache_ =
            std::make_unique<gdi::Bitmap>(image_->GetScreenWidth(), image_->GetScreenHeight(), 24);
        canvas.Attach(cache_.get());
        // The background comes from the image's current frame. If that frame has a transparent
        // colour, the background is the nearest device colour, which then also serves as the key.
        // Otherwise it is the image's background colour when the image is transparent, and
        // clWindow in all other cases.
        const TGIFFrame& current =
            image_->GetFrame(image_->FrameIndex() >= 0 ? image_->FrameIndex() : 0);
        gdi::ColorRef background = gdi::clWindow;
        transparentColor = gdi::clNone;
        if (current.TransparentColor() != gdi::clNone) {
            background = canvas.Handle().NearestColor(current.TransparentColor());
            transparentColor = background;
        } else if (image_->GetBackgroundColor() != gdi::clNone && image_->GetTransparent()) {
            background = image_->GetBackgroundColor();
        }
        cacheBackground_ = canvas.Handle().ToRGB(background);
        canvas.Brush() = gdi::Brush::Solid(cacheBackground_);
        canvas.FillRect(gdi::Rect{0, 0, cache_->Width(), cache_->Height()});

        // The latest frame at or before index that paints the whole screen needs nothing
        // under it.
        const int screenWidth = image_->GetScreenWidth();
        const int screenHeight = image_->GetScreenHeight();
        int start = 0;
        // For example, when drawing frame 5 where frame 3 covers the whole screen and is opaque,
        // start is 3, so only frames 3 and 4 are drawn beneath frame 5.
        for (int i = index; i >= 1; --i) {
            const TGIFFrame& frame = image_->GetFrame(i);
            const bool coversScreen = frame.Left() == 0 && frame.Top() == 0 &&
                                      frame.GetWidth() == screenWidth &&
                                      frame.GetHeight() == screenHeight;
            const bool opaque = frame.TransparentColor() == gdi::clNone;
            const bool clearsItself =
                frame.DisposalMethod() == TDisposalMethod::dmRestoreBackground && i < index;
            if (coversScreen && (opaque || clearsItself)) {
                start = i;
                break;
            }
        }
        // An earlier frame is drawn only when its disposal leaves it in place. A
        // restore-background frame instead leaves its rectangle filled with background; at start
        // this is skipped because nothing lies under it. A restore-previous frame leaves no trace.
        for (int i = start; i < index; ++i) {
            TGIFFrame& frame = image_->GetFrame(i);
            const auto rect =
                gdi::Rect::FromSize(frame.Left(), frame.Top(), frame.GetWidth(), frame.GetHeight());
            switch (frame.DisposalMethod()) {
            case TDisposalMethod::dmUndefined:
            case TDisposalMethod::dmLeave:
                frame.Draw(canvas, rect, true);
                break;
            case TDisposalMethod::dmRestoreBackground:
                if (i > start) {
                    canvas.FillRect(rect);
                }
                break;
            default:
                break;
            }
        }
    }
    TGIFFrame& frame = image_->GetFrame(index);
    frame.Draw(canvas,
               gdi::Rect::FromSize(frame.Left(), frame.Top(), frame.GetWidth(), frame.GetHeight()),
               true);
    // Whether the composition may be drawn transparently is decided only when it is built, so a
    // reused cache keeps its first answer.
    if (!reuse) {
        cacheTransparent_ = transparentColor != gdi::clNone && transparent_;
    }
    cacheIndex_ = index;
    cacheColor_ = transparentColor;
    return cache_.get();
}

void TGIFAnimator::DoPaintImage() {
    if (image_->GetTransparent() || image_->Empty()) {
        CopyParentImage(Canvas());
    }
    if (image_->Empty() || image_->GetScreenWidth() < 1 || image_->GetScreenHeight() < 1) {
        return;
    }
    gdi::ColorRef transparentColor = gdi::clNone;
    const gdi::Bitmap* composed = nullptr;
    try {
        composed = GetFrameBitmap(frameIndex_, transparentColor);
    } catch (const std::exception&) {
        // A frame that cannot be decoded (damaged, or too large) shows nothing; the cache is
        // dropped so that the next paint starts afresh.
        cache_.reset();
        cacheIndex_ = -1;
        return;
    }
    if (composed == nullptr) {
        return;
    }
    gdi::Rect target;
    // Stretching fills the control. Centring offsets the picture by half the difference, so a
    // 100-pixel picture in a 300-pixel control starts at 100. Otherwise the picture sits at the
    // top left.
    if (stretch_) {
        target = gdi::Rect{0, 0, width(), height()};
    } else if (center_) {
        target = gdi::Rect::FromSize((width() - composed->Width()) / 2,
                                     (height() - composed->Height()) / 2, composed->Width(),
                                     composed->Height());
    } else {
        target = gdi::Rect::FromSize(0, 0, composed->Width(), composed->Height());
    }
    const auto source = gdi::DeviceContext::ForReading(*composed);
    // A key colour is used only when one exists, transparent_ is on and the cached composition was
    // built for transparency; otherwise the picture is copied as it is.
    if (transparentColor != gdi::clNone && transparent_ && cacheTransparent_) {
        gdi::TransparentBlt(Canvas().Handle(), target.left, target.top, target.Width(),
                            target.Height(), source, 0, 0, composed->Width(), composed->Height(),
                            transparentColor);
    } else {
        Canvas().Handle().SetStretchBltMode(gdi::StretchMode::ColorOnColor);
        gdi::StretchBlt(Canvas().Handle(), target.left, target.top, target.Width(), target.Height(),
                        &source, 0, 0, composed->Width(), composed->Height(), gdi::SRCCOPY);
    }
}
