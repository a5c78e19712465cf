#pragma once
// A pair of rulers along two edges of the control, graduated in dots, inches or centimetres
// at a resolution and zoom, with a marker of the cursor position on both.

#include "platform/widgets/GraphicControl.h"

#include <cstdint>
#include <string>
#include <vector>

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

protected:
    void Paint() override;
    // A font set on the control itself (QWidget::setFont, a form's font property) becomes the
    // font of its labels; fonts inherited from the parent leave them as they are.
    void changeEvent(QEvent* event) override;

private:
    void Changed();
    void RepaintNow();
    void DrawPositionLines(gdi::Point position);
    std::string Label(std::int64_t index, const Scale& scale) const;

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
};
