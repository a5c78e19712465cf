#pragma once
// A control for choosing a colour in the HLS model. The separation layouts show a
// hue/saturation disk beside a lightness triangle; the union layout a hue ring around a
// lightness/saturation triangle. Dragging with the left button sets the values; the arrow
// keys change the part last used by 1, Page Up/Down by 10, Tab moves to the other part.

#include "core/Events.h"
#include "imaging/colour/ColorModel.h"
#include "imaging/colour/HLSPicture.h"
#include "imaging/colour/PickerAccessible.h"
#include "platform/widgets/GraphicControl.h"

class QVHLS : public widgets::GraphicControl, public AccessiblePicker {
    Q_OBJECT
    // The settings a form can set, in the order a form applies them: the values after the
    // colour, so that they win over the colour they imply.
    Q_PROPERTY(uint Color READ Color WRITE SetColor)
    Q_PROPERTY(int Hue READ Hue WRITE SetHue)
    Q_PROPERTY(int Lig READ Lig WRITE SetLig)
    Q_PROPERTY(int Sat READ Sat WRITE SetSat)
    Q_PROPERTY(hls::TKindHLS Kind READ Kind WRITE SetHLSKind)

public:
    explicit QVHLS(QWidget* parent = nullptr);
    ~QVHLS() override;

    // The current colour (hides the control's background colour: the picker has none).
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    int Hue() const { return hue_; }
    void SetHue(int value);
    int Lig() const { return lig_; }
    void SetLig(int value);
    int Sat() const { return sat_; }
    void SetSat(int value);
    TKindHLS Kind() const { return kind_; }
    void SetHLSKind(TKindHLS value);
    const RGBQUAD& ColorQuad() const { return quad_; }

    core::NotifyEvent OnHueChange;
    core::NotifyEvent OnLigChange;
    core::NotifyEvent OnSatChange;
    core::NotifyEvent OnColorChange;

    // The layout for the current size and kind, as the last paint computed it.
    const HLSGeometry& Geometry() const { return geometry_; }
    const HLSPicture& Picture() const { return picture_; }

    void CalculatePosition();
    void PaintHLS();
    void SetPosition();
    // Colour quad and Color from the values, then OnColorChange.
    void ChangeColor();
    // Only the colour quad from the values.
    void CRunHLS();

    // Mouse-to-value mappings: disk and lightness triangle relative to their bitmaps; ring and
    // union triangle in bitmap coordinates (control coordinates minus 2).
    void CMoveHS(int x, int y);
    void CMoveL(int y);
    void Change_HS(int x, int y);
    void Change_LS(int x, int y);

    // The whole control drawn with scale device pixels per pixel, computed at that
    // resolution (what a high-resolution screen shows).
    gdi::Bitmap RenderPicture(int scale);

    QString AccessibleName() const override;
    QString AccessibleValue() const override;

protected:
    void Paint() override;
    void MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;
    void MouseMove(widgets::ShiftState shift, int x, int y) override;
    gdi::Bitmap PictureAtScale(int scale) override { return RenderPicture(scale); }
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The part the keyboard changes: the disk or ring (hue), or a triangle.
    enum class Part { Hue, Triangle };

    void RepaintNow();
    void Changed(const core::NotifyEvent& event) { core::Fire(event, this); }
    void StepPart(int horizontal, int vertical, int page);

    HLSGeometry geometry_;
    HLSPicture picture_;
    HLSPicture highResolution_;
    int hue_ = 0;
    int lig_ = 0;
    int sat_ = 0;
    RGBQUAD quad_;
    TColor color_ = 0;
    bool ringDrag_ = false;
    bool triangleDrag_ = false;
    TKindHLS kind_ = TKindHLS::HSeparation;
    Part part_ = Part::Hue;
};
