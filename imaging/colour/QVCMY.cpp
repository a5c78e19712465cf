/*
 * A control that shows cyan, magenta and yellow as three bars, each amount being 255 minus the
 * red, green or blue channel of the colour. CMYLayout derives the bar rectangles from the control
 * size and scale. PaintBar draws one bar with its percent label, both on the canvas and in
 * RenderPicture's scaled bitmap. Drags and arrow or page keys change one bar at a time through
 * ApplyAmount, which updates the amount, label and colour, repaints the bar and announces the
 * change, while SetColor sets all three at once. Tab moves between the bars before it leaves the
 * control.
 */
#include "imaging/colour/QVCMY.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"
#include "platform/gdi/Text.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>

namespace {

// The fill colours use ColorRef order with red in the low byte. 0xFFFF00 is full blue and green
// (cyan), followed by magenta and yellow.
constexpr std::array<gdi::ColorRef, 3> kFillColors = {0xFFFF00, 0xFF00FF, 0x00FFFF};
constexpr const char* kWidestLabel = "100 %";

std::string PercentLabel(int amount) {
    return std::to_string(QVCMY::GetPercentage(amount)) + "%";
}

gdi::Bitmap LabelBitmap(const gdi::Font& font) {
    const gdi::Size size = gdi::GetTextExtent(font, kWidestLabel);
    // The bitmap is sized for the widest label so that every label fits. It is white so that the
    // AND in PaintBar changes only the text pixels.
    gdi::Bitmap bitmap(std::max(0, size.cx), std::max(0, size.cy), 24);
    std::fill(bitmap.Bits().begin(), bitmap.Bits().end(), std::uint8_t{255});
    return bitmap;
}

gdi::Font ScaledFont(gdi::Font font, int scale) {
    font.pixelHeight *= scale;
    return font;
}

// One bar with its label: the filled and the empty part outlined in black, then the label
// drawn black on white in the label bitmap and AND-ed onto the bar, so only the text marks it.
void PaintBar(gdi::DeviceContext& dc, const CMYLayout& layout, int bar, int amount,
              const std::string& label, const gdi::Font& font, gdi::Bitmap& labelBitmap) {
    const gdi::Rect& rect = layout.bars[static_cast<std::size_t>(bar)];
    const int g = layout.Length(amount);
    const int m = layout.margin;
    dc.SelectPen({gdi::PenStyle::Solid, 1, gdi::clBlack});
    const gdi::Brush fill = gdi::Brush::Solid(kFillColors[static_cast<std::size_t>(bar)]);
    const gdi::Brush empty = gdi::Brush::Solid(gdi::clWhite);
    // Each bar lies 3u beyond the previous one, so its label is shifted by the same amount.
    const int offset = 3 * bar * layout.u;
    const int textWidth = gdi::GetTextExtent(font, label).cx;
    int x = 0;
    int y = 0;
    if (layout.kind == TKindCMY::Horizontal) {
        dc.SelectBrush(fill);
        gdi::Rectangle(dc, m, rect.top, g, rect.bottom);
        dc.SelectBrush(empty);
        // The empty part starts at g − 1, so its outline overlaps the filled part's edge. When g
        // equals m it starts at m instead.
        gdi::Rectangle(dc, g == m ? m : g - 1, rect.top, layout.L + m, rect.bottom);
        x = (layout.L - textWidth) / 2;
        // The label is centred in the bar's thickness of 2u, assuming text 10·scale pixels high.
        y = (2 * layout.u - 10 * layout.scale) / 2 + offset;
    } else {
        // Vertical bars fill from the bottom, so the filled part runs from height − g down to the
        // bar's bottom edge.
        const int end = layout.height - g;
        dc.SelectBrush(empty);
        gdi::Rectangle(dc, rect.left, m, rect.right, end);
        dc.SelectBrush(fill);
        gdi::Rectangle(dc, rect.left, end == m ? m : end - 1, rect.right, rect.bottom);
        x = (2 * layout.u - textWidth) / 2 + offset;
        y = (layout.L - 10 * layout.scale) / 2;
    }
    // The label bitmap is cleared before each label; otherwise the previous bar's text would be
    // AND-ed onto this bar too.
    std::fill(labelBitmap.Bits().begin(), labelBitmap.Bits().end(), std::uint8_t{255});
    gdi::DeviceContext labelDc(labelBitmap);
    labelDc.SelectFont(font);
    labelDc.SetTextColor(gdi::clBlack);
    labelDc.SetBkMode(gdi::BackgroundMode::Transparent);
    gdi::TextOut(labelDc, 0, 0, label);
    // SRCAND combines the bits with AND: white source pixels leave the bar unchanged and black
    // text pixels darken it.
    gdi::BitBlt(dc, x, y, labelBitmap.Width(), labelBitmap.Height(), &labelDc, 0, 0, gdi::SRCAND);
}

} // namespace

CMYLayout CMYLayout::Calculate(TKindCMY kind, int width, int height, int scale) {
    CMYLayout layout;
    layout.kind = kind;
    layout.scale = scale;
    layout.width = width * scale;
    layout.height = height * scale;
    layout.margin = 5 * scale;
    const int m = layout.margin;
    if (kind == TKindCMY::Horizontal) {
        // u is an eighth of the cross size, giving bars 2u thick with gaps of u. A height of 150
        // at scale 1 gives u 18 and bars at 0–36, 54–90 and 108–144.
        const int u = height / 8 * scale;
        const int right = layout.width - m;
        layout.bars = {gdi::Rect{m, 0, right, 2 * u}, gdi::Rect{m, 3 * u, right, 5 * u},
                       gdi::Rect{m, 6 * u, right, 8 * u}};
        layout.u = u;
        // L is the usable length: the size minus two 5-pixel margins, so a width of 300 gives 290.
        layout.L = (width - 10) * scale;
    } else {
        const int u = width / 8 * scale;
        const int bottom = layout.height - m;
        layout.bars = {gdi::Rect{0, m, 2 * u, bottom}, gdi::Rect{3 * u, m, 5 * u, bottom},
                       gdi::Rect{6 * u, m, 8 * u, bottom}};
        layout.u = u;
        layout.L = (height - 10) * scale;
    }
    return layout;
}

QVCMY::QVCMY(QWidget* parent) : GraphicControl(parent), labelBitmap_(LabelBitmap(font_)) {
    InstallPickerAccessibility();
    // Mouse tracking makes MouseMove run with no button pressed as well. BarMove then does nothing
    // unless a drag has started.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    resize(300, 150);
}

QVCMY::~QVCMY() = default;

void QVCMY::CalculatePosition() {
    layout_ = CMYLayout::Calculate(kind_, width(), height());
}

void QVCMY::Paint() {
    CalculatePosition();
    // The gaps between the bars show the button face, the usual colour beneath a control.
    gdi::FillRect(Canvas().Handle(), {0, 0, width(), height()}, gdi::Brush::Solid(gdi::clBtnFace));
    Canvas().Pen().color = gdi::clBlack;
    CyanPaint();
    MagentaPaint();
    YellowPaint();
}

void QVCMY::BarPaint(int bar) {
    // The geometry follows the size also when a bar is repainted on its own.
    CalculatePosition();
    const auto index = static_cast<std::size_t>(bar);
    // Only this bar is redrawn on the canvas, and update() schedules the widget to show the
    // result.
    PaintBar(Canvas().Handle(), layout_, bar, amounts_[index], labels_[index], font_, labelBitmap_);
    update();
}

gdi::Bitmap QVCMY::RenderPicture(int scale) {
    // A scale below 1 is raised to 1. The layout and font are both multiplied, and a new label
    // bitmap is sized for the scaled font.
    scale = std::max(1, scale);
    const CMYLayout layout = CMYLayout::Calculate(kind_, width(), height(), scale);
    gdi::Bitmap result(std::max(0, layout.width), std::max(0, layout.height), 24);
    gdi::DeviceContext dc(result);
    gdi::FillRect(dc, {0, 0, result.Width(), result.Height()}, gdi::Brush::Solid(gdi::clBtnFace));
    const gdi::Font font = ScaledFont(font_, scale);
    gdi::Bitmap labelBitmap = LabelBitmap(font);
    for (int bar = 0; bar < 3; ++bar) {
        const auto index = static_cast<std::size_t>(bar);
        PaintBar(dc, layout, bar, amounts_[index], labels_[index], font, labelBitmap);
    }
    return result;
}

void QVCMY::SetCMYKind(TKindCMY value) {
    if (value == kind_) {
        return;
    }
    kind_ = value;
    Repaint();
    update();
}

void QVCMY::SetFont(const gdi::Font& font) {
    if (font == font_) {
        return;
    }
    font_ = font;
    // The label bitmap holds the widest label in the control's own font.
    labelBitmap_ = LabelBitmap(font_);
    Invalidate();
}

void QVCMY::SetColor(TColor value) {
    if (value == color_) {
        return;
    }
    color_ = value;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    TColor2RGB(value, r, g, b);
    // The amounts are the complements of the channels. Colour 0x0080FF (red 255, green 128, blue
    // 0) gives 0, 127 and 255.
    amounts_ = {255 - r, 255 - g, 255 - b};
    for (std::size_t i = 0; i < 3; ++i) {
        labels_[i] = PercentLabel(amounts_[i]);
    }
    Repaint();
    update();
    NotifyPickerValueChanged(this);
    // All four events fire, even when only some of the amounts changed.
    core::Fire(OnColorChange, this);
    core::Fire(OnCyanChange, this);
    core::Fire(OnMagentaChange, this);
    core::Fire(OnYellowChange, this);
}

void QVCMY::ChangeColor() {
    // This is the inverse of SetColor's mapping. It fires only OnColorChange, so callers fire the
    // bar's own event where they need it.
    color_ = static_cast<TColor>((255 - amounts_[0]) + (255 - amounts_[1]) * 256 +
                                 (255 - amounts_[2]) * 65536);
    NotifyPickerValueChanged(this);
    core::Fire(OnColorChange, this);
}

void QVCMY::ApplyAmount(int bar, int value) {
    const auto index = static_cast<std::size_t>(bar);
    // There is no range check here. SetAmount, StepBar and BarMove each keep the value within 0 …
    // 255 before calling.
    amounts_[index] = value;
    labels_[index] = PercentLabel(value);
    ChangeColor();
    BarPaint(bar);
}

void QVCMY::FireBarChange(int bar) {
    const core::NotifyEvent* events[] = {&OnCyanChange, &OnMagentaChange, &OnYellowChange};
    // Bars 0, 1 and 2 select the cyan, magenta and yellow events.
    core::Fire(*events[bar], this);
}

void QVCMY::SetAmount(int bar, int value) {
    // Values outside 0 … 255 are ignored rather than clamped.
    if (value == amounts_[static_cast<std::size_t>(bar)] || value < 0 || value > 255) {
        return;
    }
    ApplyAmount(bar, value);
    FireBarChange(bar);
}

void QVCMY::BarMove(int bar, int x, int y) {
    if (!drags_[static_cast<std::size_t>(bar)]) {
        return;
    }
    CalculatePosition();
    const int L = layout_.L;
    if (L <= 0) {
        return; // no room for a bar
    }
    // The position is mapped linearly along the bar after the 5-pixel margin. With L 290 and x
    // 150, the result is 145 · 255 / 290 = 127. Vertical bars count from the bottom.
    const int amount = kind_ == TKindCMY::Horizontal ? std::clamp(x - 5, 0, L) * 255 / L
                                                     : (L - std::clamp(y - 5, 0, L)) * 255 / L;
    ApplyAmount(bar, amount);
}

void QVCMY::MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    if (button != widgets::MouseButton::Left) {
        GraphicControl::MouseDown(button, shift, x, y);
        return;
    }
    CalculatePosition();
    // A press on a bar starts a drag of that bar alone and makes it the keyboard's current bar. A
    // press elsewhere changes nothing.
    for (std::size_t bar = 0; bar < 3; ++bar) {
        if (PointInRect(layout_.bars[bar], x, y)) {
            drags_ = {false, false, false};
            drags_[bar] = true;
            currentBar_ = static_cast<int>(bar);
            return;
        }
    }
}

void QVCMY::MouseMove(widgets::ShiftState, int x, int y) {
    CalculatePosition();
    const int low = 5;
    // The position is clamped along the bar's length, so dragging past either end maps to 0 or
    // 255. The cross coordinate is not clamped.
    const int high = std::max(low, layout_.L + 5);
    if (kind_ == TKindCMY::Horizontal) {
        x = std::clamp(x, low, high);
    } else {
        y = std::clamp(y, low, high);
    }
    for (int bar = 0; bar < 3; ++bar) {
        if (PointInRect(layout_.bars[static_cast<std::size_t>(bar)], x, y)) {
            BarMove(bar, x, y);
            FireBarChange(bar);
            return;
        }
    }
}

void QVCMY::MouseUp(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    if (button != widgets::MouseButton::Left) {
        GraphicControl::MouseUp(button, shift, x, y);
        return;
    }
    drags_ = {false, false, false};
}

void QVCMY::leaveEvent(QEvent* event) {
    // Leaving the control ends any drag, so coming back with the button still held does not resume
    // it.
    drags_ = {false, false, false};
    GraphicControl::leaveEvent(event);
}

void QVCMY::StepBar(int delta) {
    const auto index = static_cast<std::size_t>(currentBar_);
    // Steps are clamped to 0 … 255. At a limit the value is unchanged, so nothing is applied or
    // fired.
    const int value = std::clamp(amounts_[index] + delta, 0, 255);
    if (value == amounts_[index]) {
        return;
    }
    ApplyAmount(currentBar_, value);
    FireBarChange(currentBar_);
}

void QVCMY::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        StepBar(1);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        StepBar(-1);
        break;
    case Qt::Key_PageUp:
        StepBar(10);
        break;
    case Qt::Key_PageDown:
        StepBar(-10);
        break;
    default:
        GraphicControl::keyPressEvent(event);
        return;
    }
    event->accept();
}

void QVCMY::focusInEvent(QFocusEvent* event) {
    // Tab into the control starts at cyan and Shift+Tab starts at yellow. Other focus reasons keep
    // the last bar.
    if (event->reason() == Qt::TabFocusReason) {
        currentBar_ = 0;
    } else if (event->reason() == Qt::BacktabFocusReason) {
        currentBar_ = 2;
    }
    GraphicControl::focusInEvent(event);
}

bool QVCMY::focusNextPrevChild(bool next) {
    // Tab walks through the three bars before Qt's own focus chain takes over. Returning true
    // tells Qt the move was handled.
    if (next && currentBar_ < 2) {
        ++currentBar_;
        return true;
    }
    if (!next && currentBar_ > 0) {
        --currentBar_;
        return true;
    }
    return GraphicControl::focusNextPrevChild(next);
}

QString QVCMY::AccessibleName() const {
    return QStringLiteral("Cyan, magenta and yellow");
}

QString QVCMY::AccessibleValue() const {
    return QStringLiteral("Cyan %1 %, Magenta %2 %, Yellow %3 %")
        .arg(GetPercentage(amounts_[0]))
        .arg(GetPercentage(amounts_[1]))
        .arg(GetPercentage(amounts_[2]));
}

void QVCMY::changeEvent(QEvent* event) {
    GraphicControl::changeEvent(event);
    // Only a font set explicitly on this widget is adopted. An inherited font leaves the drawing
    // font unchanged.
    if (event->type() == QEvent::FontChange && testAttribute(Qt::WA_SetFont)) {
        SetFont(widgets::GdiFont(font()));
    }
}
