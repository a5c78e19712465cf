#pragma once
// A pair of rulers along two edges of the control, graduated in dots, inches or centimetres
// at a resolution and zoom, with a marker of the cursor position on both.

#include "platform/widgets/GraphicControl.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QDrag;

// The units and the corners of the ruler, known to Qt's meta-object system so that the
// ruler's AUnit and CoordinateSystem properties can be chosen by name in a form.
namespace ruler {
Q_NAMESPACE
enum class TUnit { uDot, uInch, uCm };
Q_ENUM_NS(TUnit)
enum class TCoordinateSystem { csTopLeft, csBottomLeft, csBottomRight };
Q_ENUM_NS(TCoordinateSystem)
} // namespace ruler
using ruler::TCoordinateSystem;
using ruler::TUnit;

// One graduation of a ruler: the tick at position (x for the x ruler, y for the y ruler),
// its level (0 longest), and the label drawn at labelAt when it has one.
struct RulerMark {
    int position = 0;
    int level = 0;
    std::int64_t index = 0; // the graduation's number counted from the document origin
    bool labelled = false;
    std::string label;
    gdi::Point labelAt;
};

class QVRuler2D : public widgets::GraphicControl {
    Q_OBJECT
    // The settings a form can set. Color is the control's own colour (the strips are white on
    // button face whatever it is); Font is QWidget's own font property (see changeEvent).
    Q_PROPERTY(ruler::TUnit AUnit READ AUnit WRITE SetUnit)
    Q_PROPERTY(uint Color READ Color WRITE SetColor)
    Q_PROPERTY(
        ruler::TCoordinateSystem CoordinateSystem READ CoordinateSystem WRITE SetCoordinateSystem)
    Q_PROPERTY(int DPI READ DPI WRITE SetDPI)
    Q_PROPERTY(bool Degree READ Degree WRITE SetDegree)
    Q_PROPERTY(int Thick READ Thick WRITE SetThick)

public:
    explicit QVRuler2D(QWidget* parent = nullptr);
    ~QVRuler2D() override;

    // Where a drag is over the control: it entered, it moves over it, or it left.
    enum class DragState { Enter, Move, Leave };

    // Events beside the mouse events of the base. OnMouseMove (of the base) comes with and
    // without a button held: mouse tracking is on, so an application can draw guide lines that
    // follow the pointer.
    std::function<void(QVRuler2D& sender)> OnDblClick;
    // A drag is over the control (source: the dragging object of this program, or null);
    // accept starts true and says whether a drop would be taken. Without OnDragOver the
    // control takes no drops.
    std::function<void(QVRuler2D& sender, QObject* source, int x, int y, DragState state,
                       bool& accept)>
        OnDragOver;
    // A drag that OnDragOver accepted was dropped on the control at x, y.
    std::function<void(QVRuler2D& sender, QObject* source, int x, int y)> OnDragDrop;
    // The control starts being dragged (BeginDrag) ...
    std::function<void(QVRuler2D& sender)> OnStartDrag;
    // ... and the drag ended: target is the object it was dropped on (null: none or another
    // program), x and y the pointer in the control's coordinates.
    std::function<void(QVRuler2D& sender, QObject* target, int x, int y)> OnEndDrag;

    // Drags the control (OnStartDrag, the drag, OnEndDrag).
    void BeginDrag();

    TUnit AUnit() const { return unit_; }
    void SetUnit(TUnit value);
    TCoordinateSystem CoordinateSystem() const { return system_; }
    void SetCoordinateSystem(TCoordinateSystem value);
    int DPI() const { return dpi_; }
    void SetDPI(int value);
    // Whether tick lines are drawn.
    bool Degree() const { return degree_; }
    void SetDegree(bool value);
    // Width of each ruler strip in pixels.
    int Thick() const { return thick_; }
    void SetThick(int value);
    // The document coordinates shown at each ruler's origin, and the zoom.
    int StartX() const { return startX_; }
    void SetStartX(int value);
    int StartY() const { return startY_; }
    void SetStartY(int value);
    double Zoom() const { return zoom_; }
    void SetZoom(double value);
    const gdi::Font& Font() { return Canvas().Font(); }
    void SetFont(const gdi::Font& font);

    // Marks a document position on both rulers with inverted dotted lines, erasing the
    // previous mark.
    void PositionBar(gdi::Point position);
    bool PositionShown() const { return positionShown_; }

    // Pixels between minor ticks and label units per minor tick for the current settings;
    // both 0 when the settings give no scale (a resolution or zoom of 0 or below).
    struct Scale {
        double pixels = 0;
        double step = 0;
        int divisions = 10;
        int levels = 4; // the strip is cut into this many parts for the tick lengths
    };
    Scale CurrentScale() const;
    // The graduations of the x ruler (horizontal) or the y ruler, as Paint draws them.
    std::vector<RulerMark> Marks(bool xRuler);
    gdi::Rect XStrip() const;
    gdi::Rect YStrip() const;

    // The whole control drawn with scale device pixels per pixel, computed at that resolution
    // (ticks and position lines one device pixel wide, labels in a font scale times as high):
    // what a screen with that device pixel ratio shows.
    gdi::Bitmap RenderPicture(int scale);

protected:
    void Paint() override;
    gdi::Bitmap PictureAtScale(int scale) override { return RenderPicture(scale); }
    // Runs the drag and returns the action taken (a test runs it without a pointer).
    virtual Qt::DropAction ExecDrag(QDrag& drag);

    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A font set on the control itself (QWidget::setFont, a form's font property) becomes the
    // font of its labels; fonts inherited from the parent leave them as they are.
    void changeEvent(QEvent* event) override;

private:
    void Changed();
    void RepaintNow();
    void Draw(gdi::Canvas& canvas, int factor);
    void DrawPositionLines(gdi::Canvas& canvas, gdi::Point position, int factor);
    // The graduations at factor device pixels per pixel, their labels measured on canvas.
    std::vector<RulerMark> MarksOn(const gdi::Canvas& canvas, bool xRuler, int factor) const;
    gdi::Rect StripAt(bool xRuler, int factor) const;
    std::string Label(std::int64_t index, const Scale& scale) const;
    // Raises OnDragOver and accepts or refuses the drag; true when accepted.
    bool DragOver(QDropEvent& event, DragState state);

    TUnit unit_ = TUnit::uDot;
    TCoordinateSystem system_ = TCoordinateSystem::csTopLeft;
    int dpi_ = 160;
    bool degree_ = true;
    int thick_ = 24;
    int startX_ = 0;
    int startY_ = 0;
    double zoom_ = 1.0;
    gdi::Point position_;
    bool positionShown_ = false;
    bool dragAccepted_ = false; // the last OnDragOver of the drag over the control accepted it
};
