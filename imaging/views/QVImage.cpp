/*
 * An image view control. The first live instance loads the frame-region resources, shared by all
 * views, and the last one frees them. When a parent view is named, it is found by object name in
 * the same window, and zoom is read from it while grid and zoom setters stand down. Scroll
 * positions are clamped to the bitmap and aligned to multiples of the zoom-out factor. A zoom
 * change keeps the image point under a chosen screen point in place. Mouse, drag and drop events
 * are forwarded to the On… callback members.
 */
#include "imaging/views/QVImage.h"

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <string>

QVImage::QVImage(QWidget* parent) : widgets::GraphicControl(parent) {
    resize(kInitialSize, kInitialSize);
    setAcceptDrops(true);
    // FInstance counts live views. The post-increment loads the resources only when no other view
    // is alive.
    if (FInstance++ == 0) {
        for (int k = 0; k < views::kFrameRegionCount; ++k) {
            const std::string name = "FRAMERGN" + std::to_string(k);
            bmFrameRgn[static_cast<std::size_t>(k)] = views::LoadFrameRegionResource(name);
        }
    }
}

QVImage::~QVImage() {
    // When the last view goes, the shared regions are freed; a later view loads them again.
    if (--FInstance == 0) {
        for (auto& frame : bmFrameRgn) {
            frame.reset();
        }
    }
}

// Null for a phase outside the range or for a resource that failed to load.
const gdi::Bitmap* QVImage::FrameRegion(int phase) {
    if (phase < 0 || phase >= views::kFrameRegionCount) {
        return nullptr;
    }
    const auto& frame = bmFrameRgn[static_cast<std::size_t>(phase)];
    return frame ? &*frame : nullptr;
}

// With a parent, its zoom is copied into this view's own field, so a chain of views passes the
// parent's zoom down. The lookup runs first, so a parent named earlier but created later is still
// found.
int QVImage::GetZoomIn() {
    ResolveParentImage();
    if (ParentImage != nullptr) {
        ZoomIn = ParentImage->GetZoomIn();
    }
    return ZoomIn;
}

int QVImage::GetZoomOut() {
    ResolveParentImage();
    if (ParentImage != nullptr) {
        ZoomOut = ParentImage->GetZoomOut();
    }
    return ZoomOut;
}

void QVImage::FollowParentZoom() {
    GetZoomIn();
    GetZoomOut();
}

// Paint draws at once, and Invalidate schedules a further update in both cases.
void QVImage::Repaint(bool paint) {
    if (paint) {
        Paint();
    }
    Invalidate();
}

// Views that follow a parent ignore grid changes. An unchanged value causes no repaint.
template <typename T> void QVImage::SetGridValue(T& field, T value) {
    ResolveParentImage();
    if (ParentImage != nullptr || field == value) {
        return;
    }
    field = value;
    Repaint(true);
}

void QVImage::SetGrid(bool value) {
    SetGridValue(Grid, value);
}
void QVImage::SetGridColor(gdi::ColorRef value) {
    SetGridValue(GridColor, value);
}
void QVImage::SetGridGapX(double value) {
    SetGridValue(GridGapX, value);
}
void QVImage::SetGridGapY(double value) {
    SetGridValue(GridGapY, value);
}
void QVImage::SetGridMark(int value) {
    SetGridValue(GridMark, value);
}
void QVImage::SetGridMarkColor(gdi::ColorRef value) {
    SetGridValue(GridMarkColor, value);
}

void QVImage::SetMask(std::unique_ptr<TUnionBitmap> mask) {
    // Mask already owns this object, so the pointer is released without deleting it.
    if (mask.get() == Mask.get()) {
        // The same object handed in twice must not be freed by its own replacement.
        (void)mask.release();
        return;
    }
    Mask = std::move(mask);
    // Removing the mask also turns masking off; a new mask gets mask level reduction.
    if (!Mask) {
        MaskEnabled = false;
    } else {
        Mask->SetLevelReduction(LevelReduction::Mask);
    }
    Repaint(true);
}

void QVImage::SetMaskEnabled(bool value) {
    if (value == MaskEnabled) {
        return;
    }
    // Enabling without a mask leaves masking off, but it still repaints, because the value asked
    // for differed.
    MaskEnabled = value && Mask != nullptr;
    Repaint(true);
}

// Any change drops both sub bitmaps. Enabling creates empty ones, the mask with mask level
// reduction. Nothing is repainted.
void QVImage::SetSubEnabled(bool value) {
    if (value == SubEnabled) {
        return;
    }
    SubEnabled = value;
    SubBitmap.reset();
    SubMask.reset();
    if (value) {
        SubBitmap = std::make_unique<TUnionBitmap>();
        SubMask = std::make_unique<TUnionBitmap>(LevelReduction::Mask);
    }
}

void QVImage::SetSubVisible(bool value) {
    if (value == SubVisible) {
        return;
    }
    SubVisible = value;
    Invalidate();
}

void QVImage::SetCrossLine(bool value) {
    if (value == CrossLine) {
        return;
    }
    CrossLine = value;
    // Turning it off erases the line; turning it on leaves it to the next paint.
    if (!value) {
        Invalidate();
    }
}

// Without a parent, value is clamped to [0, bitmapExtent − visible]. With control 400, ZoomIn 1,
// ZoomOut 2, visible is 800; for a 1000-pixel bitmap the range is 0..200, so 350 becomes 200. Then
// it is rounded down to a multiple of ZoomOut, so with ZoomOut 3, 200 becomes 198.
int QVImage::Settle(int value, int controlExtent, int bitmapExtent) {
    ResolveParentImage();
    if (ParentImage != nullptr) {
        FollowParentZoom();
    } else {
        // Capping visible at the bitmap extent keeps the upper bound from going below 0.
        const int visible = std::min(
            static_cast<int>(std::int64_t{controlExtent} * ZoomOut / ZoomIn), bitmapExtent);
        if (value < 0) {
            value = 0;
        } else if (value > bitmapExtent - visible) {
            value = bitmapExtent - visible;
        }
    }
    if (ZoomOut > 1) {
        value -= value % ZoomOut;
    }
    return value;
}

void QVImage::SetPositionX(int x) {
    x = Settle(x, width(), BitmapWidth());
    if (x == PositionX) {
        return;
    }
    PositionX = x;
    if (OnPositionChange) {
        OnPositionChange(this);
    }
    Repaint(true);
}

// When y is unchanged, PositionChange's result alone decides whether to notify and repaint.
void QVImage::SetPositionY(int y) {
    y = Settle(y, height(), BitmapHeight());
    bool repaint = true;
    if (y != PositionY) {
        PositionY = y;
        PositionChange();
    } else {
        repaint = PositionChange();
    }
    if (repaint) {
        if (OnPositionChange) {
            OnPositionChange(this);
        }
        Repaint(true);
    }
}

// PositionChange is called when y changed or when nothing changed. When only x changed, the view
// repaints without calling it.
void QVImage::SetPosition(int x, int y) {
    x = Settle(x, width(), BitmapWidth());
    y = Settle(y, height(), BitmapHeight());
    bool repaint = true;
    if (y != PositionY) {
        PositionY = y;
        PositionX = x;
        PositionChange();
    } else if (x != PositionX) {
        PositionX = x;
    } else {
        repaint = PositionChange();
    }
    if (repaint) {
        if (OnPositionChange) {
            OnPositionChange(this);
        }
        Repaint(true);
    }
}

// Re-clamps the current positions, for instance after a size change, without zoom alignment. When
// the bitmap is narrower than the visible extent, a positive position goes to 0: with bitmap 500,
// visible 800, position 30 becomes 0. Otherwise only the upper bound is applied.
void QVImage::SetPosition() {
    const auto revalidate = [&](std::int32_t& position, int controlExtent, int bitmapExtent) {
        const int visible = static_cast<int>(std::int64_t{controlExtent} * ZoomOut / ZoomIn);
        if (bitmapExtent < visible) {
            if (position > 0) {
                position = 0;
            }
        } else if (position > bitmapExtent - visible) {
            position = bitmapExtent - visible;
        }
    };
    revalidate(PositionX, width(), BitmapWidth());
    revalidate(PositionY, height(), BitmapHeight());
    if (PositionChange()) {
        if (OnPositionChange) {
            OnPositionChange(this);
        }
        Invalidate();
    }
}

// Refused when following a parent, when unchanged, or when either factor is below 1. dx is the
// distance in image pixels from the position to the fixed point. From 1:1 to zoomIn 2 with the
// center at screen x 200 and PositionX 100: dx 200, a 1, b 2, so x = 100 + 200 − 100 = 200. Screen
// 200 then shows image pixel 300, as before.
void QVImage::SetZoom(int zoomIn, int zoomOut, const gdi::Point* center) {
    ResolveParentImage();
    if (ParentImage != nullptr || (zoomIn == ZoomIn && zoomOut == ZoomOut) || zoomIn < 1 ||
        zoomOut < 1) {
        return;
    }
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    if (center != nullptr) {
        dx = std::int64_t{center->x} * ZoomOut / ZoomIn;
        dy = std::int64_t{center->y} * ZoomOut / ZoomIn;
    } else {
        dx = std::int64_t{width() / 2} * ZoomOut / ZoomIn;
        dy = std::int64_t{height() / 2} * ZoomOut / ZoomIn;
    }
    dx = std::min<std::int64_t>(dx, BitmapWidth());
    dy = std::min<std::int64_t>(dy, BitmapHeight());
    const std::int64_t a = std::int64_t{ZoomIn} * zoomOut;
    const std::int64_t b = std::int64_t{ZoomOut} * zoomIn;
    std::int64_t x = PositionX + dx - dx * a / b;
    std::int64_t y = PositionY + dy - dy * a / b;
    ZoomIn = zoomIn;
    ZoomOut = zoomOut;
    const std::int64_t visibleWidth = std::int64_t{width()} * ZoomOut / ZoomIn;
    const std::int64_t visibleHeight = std::int64_t{height()} * ZoomOut / ZoomIn;
    // The lower bound of 0 is applied last, so it wins when the bitmap is smaller than the visible
    // extent.
    x = std::max<std::int64_t>(std::min(x, BitmapWidth() - visibleWidth), 0);
    y = std::max<std::int64_t>(std::min(y, BitmapHeight() - visibleHeight), 0);
    if (ZoomOut > 1) {
        x -= x % ZoomOut;
        y -= y % ZoomOut;
    }
    PositionX = static_cast<std::int32_t>(x);
    PositionY = static_cast<std::int32_t>(y);
    // Notification depends on PositionChange, but the view repaints in every case.
    if (PositionChange() && OnPositionChange) {
        OnPositionChange(this);
    }
    Repaint(true);
}

bool QVImage::LoadFromFile(const std::string& fileName) {
    if (Bitmap == nullptr) {
        return false;
    }
    const bool loaded = Bitmap->LoadFromFile(fileName);
    // An 8-bit picture's colours become the canvas's colour table.
    if (loaded && Bitmap->BitsPerPixel == 8) {
        std::array<gdi::RGBQuad, 256> entries{};
        Bitmap->GetPalette(0, 256, entries);
        Canvas().Handle().SetColorTable(0, entries);
    }
    // The bitmap may have changed size even when the load failed part way.
    if (PositionChange()) {
        if (OnPositionChange) {
            OnPositionChange(this);
        }
        Invalidate();
    }
    return loaded;
}

void QVImage::enterEvent(QEnterEvent* event) {
    widgets::GraphicControl::enterEvent(event);
    if (OnMouseEnter) {
        OnMouseEnter(this);
    }
}

void QVImage::leaveEvent(QEvent* event) {
    widgets::GraphicControl::leaveEvent(event);
    if (OnMouseLeave) {
        OnMouseLeave(this);
    }
}

QString QVImage::ParentImageName() const {
    return ParentImage != nullptr ? ParentImage->objectName() : parentImageName_;
}

void QVImage::SetParentImageName(const QString& name) {
    parentImageName_ = name;
    // Clearing the current link first makes the lookup run for the new name.
    ParentImage = nullptr;
    ResolveParentImage();
}

QObject* QVImage::ParentImageLink() {
    ResolveParentImage();
    return ParentImage.data();
}

void QVImage::ResolveParentImage() {
    if (ParentImage != nullptr || parentImageName_.isEmpty()) {
        return;
    }
    // Takes the first view with that name whose chain of parents never reaches this view. If A
    // names B and B's parent is A, B is skipped. When no candidate fits, the name is kept for
    // later calls.
    for (QVImage* candidate : window()->findChildren<QVImage*>(parentImageName_)) {
        // The zoom is read through the chain of parents, which must end.
        bool loop = false;
        for (const QVImage* link = candidate; link != nullptr && !loop;
             link = link->ParentImage.data()) {
            loop = link == this;
        }
        if (!loop) {
            ParentImage = candidate;
            return;
        }
    }
}

void QVImage::SetDesigning(bool value) {
    if (value != designing_) {
        designing_ = value;
        Invalidate();
    }
}

// Draws only while designing and reports whether it did. It fills one pixel past each edge with
// the control's colour, then draws a dashed black frame on the control's bounds.
bool QVImage::PaintDesignRect() {
    if (!designing_) {
        return false;
    }
    gdi::Canvas& canvas = Canvas();
    canvas.Brush() = gdi::Brush::Solid(Color());
    canvas.Rectangle(-1, -1, width() + 1, height() + 1);
    canvas.Pen().style = gdi::PenStyle::Dash;
    canvas.Pen().color = 0;
    canvas.Brush() = gdi::Brush::Clear();
    // The gaps between the dashes show the control's colour.
    const gdi::BackgroundMode mode = canvas.Handle().SetBkMode(gdi::BackgroundMode::Transparent);
    canvas.Rectangle(0, 0, width(), height());
    canvas.Handle().SetBkMode(mode);
    // The pen goes back to solid; the brush stays clear.
    canvas.Pen().style = gdi::PenStyle::Solid;
    return true;
}

// OnStartDrag fills the data. exec blocks until the drag ends. The drop target is read only if the
// drag object still exists. EndDrag then gets the cursor position in this view's coordinates.
void QVImage::BeginDrag() {
    auto data = std::make_unique<QMimeData>();
    if (OnStartDrag) {
        OnStartDrag(this, *data);
    }
    // The drag is a child of this view; Qt holds it while it runs.
    const QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction | Qt::MoveAction);
    QObject* const target = drag != nullptr ? drag->target() : nullptr;
    if (drag != nullptr) {
        drag->deleteLater();
    }
    const QPoint at = mapFromGlobal(QCursor::pos());
    EndDrag(target, at.x(), at.y());
}

void QVImage::EndDrag(QObject* target, int x, int y) {
    if (OnEndDrag) {
        OnEndDrag(this, target, x, y);
    }
}

void QVImage::mouseDoubleClickEvent(QMouseEvent* event) {
    widgets::GraphicControl::mouseDoubleClickEvent(event);
    if (OnDblClick) {
        OnDblClick(this);
    }
}

// Rejects unless an OnDragOver handler sets accept.
bool QVImage::DragAccepted(QObject* source, QPointF position, DragState state) {
    bool accept = false;
    if (OnDragOver) {
        const QPoint at = position.toPoint();
        OnDragOver(this, source, at.x(), at.y(), state, accept);
    }
    return accept;
}

void QVImage::dragEnterEvent(QDragEnterEvent* event) {
    event->setAccepted(DragAccepted(event->source(), event->position(), DragState::Enter));
}

void QVImage::dragMoveEvent(QDragMoveEvent* event) {
    event->setAccepted(DragAccepted(event->source(), event->position(), DragState::Move));
}

void QVImage::dragLeaveEvent(QDragLeaveEvent* event) {
    // Qt gives no position on leaving: the last one the view saw is the cursor's.
    DragAccepted(nullptr, mapFromGlobal(QCursor::pos().toPointF()), DragState::Leave);
    // The handler's answer on leaving is not used; the event is accepted regardless.
    event->accept();
}

void QVImage::dropEvent(QDropEvent* event) {
    if (OnDragDrop) {
        const QPoint at = event->position().toPoint();
        OnDragDrop(this, event->source(), at.x(), at.y());
    }
    // The proposed action is accepted even when there is no OnDragDrop handler.
    event->acceptProposedAction();
}
