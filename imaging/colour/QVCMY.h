#pragma once
// A control for choosing a colour by its cyan, magenta and yellow amounts (0 … 255): three
// bars, horizontal or vertical, filled in proportion to their amounts and labelled in
// percent. Dragging in a bar sets its amount; with the keyboard the arrows change the current
// bar by 1, Page Up/Down by 10, and Tab moves between the bars.

#include "core/Events.h"
#include "imaging/colour/ColorModel.h"
#include "imaging/colour/PickerAccessible.h"
#include "platform/widgets/GraphicControl.h"

#include <array>
#include <string>

// The orientations of the CMY picker, known to Qt's meta-object system so that the picker's
// Kind property can be chosen by name in a form.
namespace cmy {
Q_NAMESPACE
enum class TKindCMY { Horizontal = 0, Vertical = 1 };
Q_ENUM_NS(TKindCMY)
} // namespace cmy
using cmy::TKindCMY;

// Where the bars lie, for a control size and a number of device pixels per pixel.
struct CMYLayout {
    TKindCMY kind = TKindCMY::Horizontal;
    int u = 0;      // an eighth of the control's cross size
    int L = 0;      // usable length of each bar
    int margin = 5; // where each bar's usable length starts
    int scale = 1;
    int width = 0;
    int height = 0;
    std::array<gdi::Rect, 3> bars; // cyan, magenta, yellow

    static CMYLayout Calculate(TKindCMY kind, int width, int height, int scale = 1);
    // The end of the filled part for an amount.
    int Length(int amount) const { return amount * L / 255 + margin; }
};

class QVCMY : public widgets::GraphicControl, public AccessiblePicker {
    Q_OBJECT
    // The settings a form can set. Font is QWidget's own font property (see changeEvent).
    Q_PROPERTY(cmy::TKindCMY Kind READ Kind WRITE SetCMYKind)
    Q_PROPERTY(uint Color READ Color WRITE SetColor)
    Q_PROPERTY(int Cyan READ Cyan WRITE SetCyan)
    Q_PROPERTY(int Magenta READ Magenta WRITE SetMagenta)
    Q_PROPERTY(int Yellow READ Yellow WRITE SetYellow)

public:
    explicit QVCMY(QWidget* parent = nullptr);
    ~QVCMY() override;

    TKindCMY Kind() const { return kind_; }
    void SetCMYKind(TKindCMY value);
    // The current colour (hides the control's background colour: the picker has none).
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    const gdi::Font& Font() const { return font_; }
    void SetFont(const gdi::Font& font);
    int Cyan() const { return amounts_[0]; }
    int Magenta() const { return amounts_[1]; }
    int Yellow() const { return amounts_[2]; }
    void SetCyan(int value) { SetAmount(0, value); }
    void SetMagenta(int value) { SetAmount(1, value); }
    void SetYellow(int value) { SetAmount(2, value); }
    // The percentage texts shown on the bars.
    const std::string& CyanLabel() const { return labels_[0]; }
    const std::string& MagentaLabel() const { return labels_[1]; }
    const std::string& YellowLabel() const { return labels_[2]; }

    core::NotifyEvent OnCyanChange;
    core::NotifyEvent OnMagentaChange;
    core::NotifyEvent OnYellowChange;
    core::NotifyEvent OnColorChange;

    const CMYLayout& Layout() const { return layout_; }
    void CalculatePosition();
    int GetLength(int v) const { return layout_.Length(v); }
    static int GetPercentage(int v) { return v * 100 / 255; }
    void ChangeColor();
    void CyanPaint() { BarPaint(0); }
    void MagentaPaint() { BarPaint(1); }
    void YellowPaint() { BarPaint(2); }
    void CyanMove(int x, int y) { BarMove(0, x, y); }
    void MagentaMove(int x, int y) { BarMove(1, x, y); }
    void YellowMove(int x, int y) { BarMove(2, x, y); }
    // Edges included.
    static bool PointInRect(const gdi::Rect& rect, int x, int y) {
        return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
    }

    // The whole control drawn with scale device pixels per pixel, computed at that
    // resolution (what a high-resolution screen shows).
    gdi::Bitmap RenderPicture(int scale);

    QString AccessibleName() const override;
    QString AccessibleValue() const override;

protected:
    void Paint() override;
    // A font set on the control itself (QWidget::setFont, a form's font property) becomes the
    // font of its labels; fonts inherited from the parent leave them as they are.
    void changeEvent(QEvent* event) override;
    void MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;
    void MouseMove(widgets::ShiftState shift, int x, int y) override;
    void MouseUp(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) override;
    void leaveEvent(QEvent* event) override;
    gdi::Bitmap PictureAtScale(int scale) override { return RenderPicture(scale); }
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void SetAmount(int bar, int value);
    // Stores an amount and its label, updates the colour and repaints the bar.
    void ApplyAmount(int bar, int value);
    void BarPaint(int bar);
    void BarMove(int bar, int x, int y);
    void FireBarChange(int bar);
    void StepBar(int delta);

    CMYLayout layout_;
    std::array<int, 3> amounts_{0, 0, 0};
    TKindCMY kind_ = TKindCMY::Horizontal;
    TColor color_ = 0xFFFFFF;
    std::array<std::string, 3> labels_{"0%", "0%", "0%"};
    std::array<bool, 3> drags_{false, false, false};
    gdi::Font font_;
    gdi::Bitmap labelBitmap_;
    int currentBar_ = 0;
};
