/*
 * A QWidget that draws into an off-screen 24-bit bitmap through a gdi canvas and copies it to the
 * screen when painted. EnsureSurface keeps the bitmap the widget's size and re-attaches the
 * canvas; Invalidate marks it dirty and schedules an update. paintEvent calls Repaint, and so
 * Paint, only while the surface is dirty. On high-density screens, PictureAtScale may supply a
 * bitmap at the screen's scale, and an empty one falls back to the surface. Qt mouse events become
 * button, shift state and coordinates for the optional OnMouseDown, OnMouseMove, OnMouseUp and
 * OnClick callbacks.
 */
#include "platform/widgets/GraphicControl.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/QtImage.h"

#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>

namespace widgets {

using gdi::Bitmap;
using gdi::Brush;
using gdi::ColorRef;
using gdi::Rect;

namespace {
// On a release, the released button is no longer among the buttons held.
ShiftState ShiftOf(const QMouseEvent& event) {
    const auto modifiers = event.modifiers();
    const auto buttons = event.buttons();
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
            modifiers.testFlag(Qt::AltModifier),   buttons.testFlag(Qt::LeftButton),
            buttons.testFlag(Qt::RightButton),     buttons.testFlag(Qt::MiddleButton)};
}

// Any button other than right or middle, including extra buttons, is reported as Left.
MouseButton ButtonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    default:
        return MouseButton::Left;
    }
}
} // namespace

GraphicControl::GraphicControl(QWidget* parent) : QWidget(parent) {
    // Tells Qt the whole area is painted each time, so it does not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    EnsureSurface();
}

GraphicControl::~GraphicControl() = default;

void GraphicControl::EnsureSurface() {
    const int w = std::max(0, width());
    const int h = std::max(0, height());
    // Rebuilt only when size or depth changes; the canvas is re-attached because the bitmap it
    // drew into has been replaced.
    if (surface_.Width() != w || surface_.Height() != h || surface_.BitsPerPixel() != 24) {
        surface_ = Bitmap(w, h, 24);
        canvas_.Attach(&surface_);
        dirty_ = true;
    }
}

void GraphicControl::Invalidate() {
    dirty_ = true;
    update();
}

void GraphicControl::Repaint() {
    EnsureSurface();
    // Cleared before Paint, so an Invalidate made during Paint keeps the control dirty for the
    // next paint.
    dirty_ = false;
    Paint();
}

void GraphicControl::SetColor(ColorRef color) {
    // An unchanged colour causes no repaint.
    if (color == color_) {
        return;
    }
    color_ = color;
    Invalidate();
}

void GraphicControl::Paint() {
    FillRect(canvas_.Handle(), Rect{0, 0, surface_.Width(), surface_.Height()},
             Brush::Solid(color_));
}

void GraphicControl::MouseDown(MouseButton button, ShiftState shift, int x, int y) {
    if (OnMouseDown) {
        OnMouseDown(*this, button, shift, x, y);
    }
}
void GraphicControl::MouseMove(ShiftState shift, int x, int y) {
    if (OnMouseMove) {
        OnMouseMove(*this, shift, x, y);
    }
}
void GraphicControl::MouseUp(MouseButton button, ShiftState shift, int x, int y) {
    if (OnMouseUp) {
        OnMouseUp(*this, button, shift, x, y);
    }
}
void GraphicControl::Click() {
    if (OnClick) {
        OnClick(*this);
    }
}

// Empty here, which makes paintEvent draw the surface itself.
gdi::Bitmap GraphicControl::PictureAtScale(int) {
    return {};
}

void GraphicControl::paintEvent(QPaintEvent*) {
    EnsureSurface();
    if (dirty_) {
        Repaint();
    }
    QPainter painter(this);
    // The ratio is rounded: 1.5 becomes 2 and takes the scaled path, while 1.25 becomes 1 and does
    // not.
    if (const int scale = qRound(devicePixelRatioF()); scale > 1) {
        // Computed at the screen's resolution rather than scaled up from the control's pixels.
        if (const gdi::Bitmap picture = PictureAtScale(scale); !picture.Empty()) {
            QImage image = ToQImage(picture);
            // The ratio makes Qt draw the larger picture at the control's logical size.
            image.setDevicePixelRatio(scale);
            painter.drawImage(QPoint(0, 0), image);
            return;
        }
    }
    painter.drawImage(0, 0, ToQImage(surface_));
}

void GraphicControl::resizeEvent(QResizeEvent*) {
    EnsureSurface();
    // Marks the control dirty even when EnsureSurface kept the same surface.
    Invalidate();
}

void GraphicControl::mousePressEvent(QMouseEvent* event) {
    // Only a left press can start a click.
    pressed_ = event->button() == Qt::LeftButton;
    const QPoint p = event->position().toPoint();
    MouseDown(ButtonOf(event->button()), ShiftOf(*event), p.x(), p.y());
}

void GraphicControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    MouseMove(ShiftOf(*event), p.x(), p.y());
}

void GraphicControl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // A click needs a left press and a left release inside the control; releasing outside it
    // cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(p);
    pressed_ = false;
    MouseUp(ButtonOf(event->button()), ShiftOf(*event), p.x(), p.y());
    // Click runs after MouseUp.
    if (click) {
        Click();
    }
}

gdi::Font GdiFont(const QFont& font) {
    gdi::Font result;
    result.family = font.family().toStdString();
    // A font set in points reports a pixel size of -1, so the height then comes from QFontInfo.
    result.pixelHeight = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    result.bold = font.bold();
    result.italic = font.italic();
    result.underline = font.underline();
    return result;
}

} // namespace widgets
