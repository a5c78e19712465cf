#pragma once
// The base of controls that draw themselves: a QWidget owning an off-screen bitmap and a
// canvas on it. The control's code draws on Canvas() whenever it likes; paintEvent only copies
// the bitmap to the screen. Tests read the canvas pixels.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"

#include <QWidget>

#include <functional>

namespace widgets {

enum class MouseButton { Left, Right, Middle };
// Shift state of mouse events.
struct ShiftState {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool left = false;
    bool right = false;
    bool middle = false;
};

// The drawing font for a Qt font: its family, size in pixels (a point size converted at the
// screen's resolution), weight, slant and underline.
gdi::Font GdiFont(const QFont& font);

class GraphicControl : public QWidget {
    Q_OBJECT
public:
    explicit GraphicControl(QWidget* parent = nullptr);
    ~GraphicControl() override;

    // The off-screen picture, always the control's size at 24 bits per pixel.
    gdi::Canvas& Canvas() { return canvas_; }
    gdi::Bitmap& Surface() { return surface_; }
    const gdi::Bitmap& Surface() const { return surface_; }

    // Schedules a repaint: Paint() runs before the next copy to the screen.
    void Invalidate();
    // Runs Paint() now (as a paint message would) without waiting for the event loop.
    void Repaint();

    // Background colour of the control (any colour value, system colours included).
    gdi::ColorRef Color() const { return color_; }
    void SetColor(gdi::ColorRef color);

    std::function<void(GraphicControl& sender, MouseButton button, ShiftState shift, int x, int y)>
        OnMouseDown;
    std::function<void(GraphicControl& sender, ShiftState shift, int x, int y)> OnMouseMove;
    std::function<void(GraphicControl& sender, MouseButton button, ShiftState shift, int x, int y)>
        OnMouseUp;
    std::function<void(GraphicControl& sender)> OnClick;

protected:
    // Draws the control on Canvas(). The base fills it with Color().
    virtual void Paint();
    // The control drawn with scale device pixels per pixel, for screens with a device pixel
    // ratio above 1; an empty bitmap (the base) lets the screen scale the Canvas() picture up.
    virtual gdi::Bitmap PictureAtScale(int scale);
    // Mouse hooks in control coordinates; the base raises the events.
    virtual void MouseDown(MouseButton button, ShiftState shift, int x, int y);
    virtual void MouseMove(ShiftState shift, int x, int y);
    virtual void MouseUp(MouseButton button, ShiftState shift, int x, int y);
    virtual void Click();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void EnsureSurface();

    gdi::Bitmap surface_;
    gdi::Canvas canvas_;
    gdi::ColorRef color_ = gdi::clBtnFace;
    bool dirty_ = true;
    bool pressed_ = false;
};

} // namespace widgets
