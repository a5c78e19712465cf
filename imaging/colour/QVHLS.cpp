/*
 * Implements the HLS picker, a control that paints its pictures and turns mouse, keyboard and
 * colour changes into hue, lightness and saturation. Each paint recomputes the geometry from the
 * size and kind, renders the picture bitmaps for the current values and copies them over a
 * button-face background. The value setters clamp, repaint, fire their own event and then call
 * ChangeColor, which derives Color from the values. SetColor goes the other way and converts a
 * colour back into values. Mouse presses and focus changes choose which part, hue or triangle, the
 * drag or the keyboard changes next.
 */
#include "imaging/colour/QVHLS.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

void FillButtonFace(gdi::DeviceContext& dc, const gdi::Rect& rect) {
    gdi::FillRect(dc, rect, gdi::Brush::Solid(gdi::clBtnFace));
}

// Copies the whole bitmap at its own size to the rectangle's top-left corner; the rectangle's size
// is not used, and an empty bitmap draws nothing.
void CopyBitmap(gdi::DeviceContext& dc, const gdi::Rect& rect, const gdi::Bitmap& bitmap) {
    if (bitmap.Empty()) {
        return;
    }
    const gdi::DeviceContext source = gdi::DeviceContext::ForReading(bitmap);
    gdi::BitBlt(dc, rect.left, rect.top, bitmap.Width(), bitmap.Height(), &source, 0, 0,
                gdi::SRCCOPY);
}

// Squares are taken in double so that large offsets cannot overflow int.
double Distance(int dx, int dy) {
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

// A drag counts only with the left button alone: any other button, Shift or Ctrl held turns the
// move into a plain repaint.
bool OnlyLeftButton(const widgets::ShiftState& shift) {
    return shift.left && !shift.right && !shift.middle && !shift.shift && !shift.control;
}

} // namespace

QVHLS::QVHLS(QWidget* parent) : GraphicControl(parent) {
    InstallPickerAccessibility();
    // Mouse tracking delivers MouseMove without a pressed button as well; such moves only repaint.
    // StrongFocus lets both Tab and clicks give the control the keyboard.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    resize(300, 200);
}

QVHLS::~QVHLS() = default;

void QVHLS::Paint() {
    // The geometry is recomputed on every paint, so size and kind changes need no separate
    // handler. The background goes down first because the bitmaps do not cover the whole control.
    CalculatePosition();
    FillButtonFace(Canvas().Handle(), {0, 0, width(), height()});
    PaintHLS();
    SetPosition();
}

void QVHLS::CalculatePosition() {
    geometry_ = HLSGeometry::Calculate(kind_, width(), height());
}

void QVHLS::PaintHLS() {
    picture_.Render(geometry_, hue_, lig_, sat_);
}

void QVHLS::SetPosition() {
    gdi::DeviceContext& dc = Canvas().Handle();
    CopyBitmap(dc, geometry_.hsRect, picture_.HSBitmap());
    // In the union layout only the hue/saturation bitmap is copied; the lightness bitmap is not
    // drawn.
    if (kind_ != TKindHLS::Union) {
        CopyBitmap(dc, geometry_.lRect, picture_.LBitmap());
    }
}

gdi::Bitmap QVHLS::RenderPicture(int scale) {
    scale = std::max(1, scale);
    // Computed for the logical size and then scaled, without touching geometry_. For example, a
    // 300×200 control at scale 2 gives a 600×400 bitmap.
    const HLSGeometry geometry = HLSGeometry::Calculate(kind_, width(), height()).Scaled(scale);
    // Scale 1 reuses the on-screen picture. Other scales render into a separate picture so that
    // the one the canvas copies is not replaced by a bigger one.
    HLSPicture& picture = scale == 1 ? picture_ : highResolution_;
    picture.Render(geometry, hue_, lig_, sat_);
    gdi::Bitmap result(std::max(0, width()) * scale, std::max(0, height()) * scale, 24);
    gdi::DeviceContext dc(result);
    FillButtonFace(dc, {0, 0, result.Width(), result.Height()});
    CopyBitmap(dc, geometry.hsRect, picture.HSBitmap());
    if (kind_ != TKindHLS::Union) {
        CopyBitmap(dc, geometry.lRect, picture.LBitmap());
    }
    return result;
}

void QVHLS::RepaintNow() {
    Repaint();
    update();
}

void QVHLS::SetColor(TColor value) {
    // Values are recomputed only for a new colour, but all four events and the repaint happen even
    // when the colour is unchanged. The conversion gives lightness and saturation as fractions, so
    // 0.505 becomes 50 after truncation.
    if (value != color_) {
        color_ = value;
        quad_ = TColorToRGB(value);
        double h = 0;
        double l = 0;
        double s = 0;
        RGBQUAD2HLS(quad_, h, l, s);
        if (l != 0.0 && s != 0.0) {
            hue_ = TruncToInt(h);
            lig_ = TruncToInt(l * 100);
            sat_ = TruncToInt(s * 100);
        } else if (s == 0.0) {
            // A grey keeps the hue: the achromatic hue 999 is never stored.
            sat_ = 0;
            lig_ = TruncToInt(l * 100);
        }
        if (l == 0.0) {
            lig_ = 0;
        }
        NotifyPickerValueChanged(this);
    }
    Changed(OnColorChange);
    Changed(OnHueChange);
    Changed(OnLigChange);
    Changed(OnSatChange);
    RepaintNow();
}

void QVHLS::ChangeColor() {
    // Lightness and saturation are percentages here and fractions for the conversion, so lig 50 is
    // passed as 0.5.
    CRunHLS();
    color_ = HLS2TColor(hue_, lig_ * 0.01, sat_ * 0.01);
    NotifyPickerValueChanged(this);
    Changed(OnColorChange);
}

void QVHLS::CRunHLS() {
    quad_ = HLS2RGBQUAD(hue_, lig_ * 0.01, sat_ * 0.01);
}

void QVHLS::SetHue(int value) {
    if (value == hue_) {
        return;
    }
    hue_ = value < 0 ? 0 : value > 360 ? 359 : value;
    // The hue event fires before ChangeColor, so its handlers still see the old Color. The same
    // order holds in SetLig and SetSat.
    RepaintNow();
    Changed(OnHueChange);
    ChangeColor();
}

void QVHLS::SetLig(int value) {
    if (value == lig_) {
        return;
    }
    lig_ = std::clamp(value, 0, 100);
    RepaintNow();
    Changed(OnLigChange);
    ChangeColor();
}

void QVHLS::SetSat(int value) {
    if (value == sat_) {
        return;
    }
    sat_ = std::clamp(value, 0, 100);
    RepaintNow();
    Changed(OnSatChange);
    ChangeColor();
}

void QVHLS::SetHLSKind(TKindHLS value) {
    if (value == kind_) {
        return;
    }
    kind_ = value;
    part_ = Part::Hue;
    // The whole canvas is cleared first so that nothing of the old layout stays visible where the
    // new one paints nothing.
    FillButtonFace(Canvas().Handle(), {0, 0, width(), height()});
    RepaintNow();
}

void QVHLS::CMoveHS(int x, int y) {
    const int dx = x - geometry_.R;
    const int dy = y - geometry_.R;
    // The disk's centre is (R, R) in bitmap coordinates. At the exact centre the angle is
    // undefined, so the hue is 180. The saturation is the distance as a percentage of R: with R =
    // 80, a point 40 px out gives 50. No events fire here; the caller fires them.
    hue_ = dx == 0 && dy == 0 ? 180 : TruncToInt(HueAngle(dx, dy));
    sat_ = std::min(TruncToInt(Distance(dx, dy) * 100 / geometry_.R), 100);
}

void QVHLS::CMoveL(int y) {
    // Runs from 100 at the top to 0 at a depth of 2R. With R = 80, y = 40 gives 100 − 4000/160 =
    // 75.
    lig_ = std::clamp(TruncToInt(100 - y * 100.0 / (2 * geometry_.R)), 0, 100);
}

void QVHLS::Change_HS(int x, int y) {
    hue_ = TruncToInt(HueAngle(x - geometry_.R, y - geometry_.R));
}

void QVHLS::Change_LS(int x, int y) {
    const HLSGeometry& g = geometry_;
    if (!g.HasTriangle()) {
        return;
    }
    // Lightness is linear from 100 at y = R − T to 0 at y = R + T. With R = 80 and T = 60, y = 80
    // gives 60·100/120 = 50.
    lig_ = std::clamp(((g.R + g.T - y) * 100) / (2 * g.T), 0, 100);
    // The triangle's width at this row shrinks to 0 at the tips. The saturation is the share of
    // that width right of X0, with 0 at the tips to avoid dividing by zero.
    const int w = TruncToInt((g.T - std::abs(y - g.R)) / g.k);
    sat_ = std::clamp(w != 0 ? ((x - g.X0) * 100) / w : 0, 0, 100);
}

void QVHLS::MouseDown(widgets::MouseButton button, widgets::ShiftState shift, int x, int y) {
    if (button != widgets::MouseButton::Left) {
        GraphicControl::MouseDown(button, shift, x, y);
        return;
    }
    CalculatePosition();
    const HLSGeometry& g = geometry_;
    // In the separation layouts a press only selects the keyboard part; the values change on the
    // following moves.
    if (kind_ != TKindHLS::Union) {
        if (g.hsRect.Contains(x, y)) {
            part_ = Part::Hue;
        } else if (g.lRect.Contains(x, y)) {
            part_ = Part::Triangle;
        }
        return;
    }
    if (!g.hsRect.Contains(x, y)) {
        return;
    }
    // Offsets are measured from the ring's centre in control coordinates. A ring press arms the
    // hue drag, a press inside the inner radius arms the triangle drag, and a press outside R
    // changes nothing.
    const double d = Distance(x - g.R - g.hsRect.left, y - g.R - g.hsRect.top);
    if (d >= g.r && d <= g.R) {
        ringDrag_ = true;
        triangleDrag_ = false;
        part_ = Part::Hue;
    } else if (d < g.r) {
        triangleDrag_ = true;
        ringDrag_ = false;
        part_ = Part::Triangle;
    }
}

void QVHLS::MouseMove(widgets::ShiftState shift, int x, int y) {
    if (OnlyLeftButton(shift)) {
        CalculatePosition();
        const HLSGeometry& g = geometry_;
        // In the separation layouts any left-button position inside a bitmap sets values directly,
        // without any armed drag.
        if (kind_ != TKindHLS::Union) {
            if (g.hsRect.Contains(x, y)) {
                CMoveHS(x - g.hsRect.left, y - g.hsRect.top);
                Changed(OnHueChange);
                Changed(OnSatChange);
            } else if (g.lRect.Contains(x, y)) {
                CMoveL(y - g.lRect.top);
                Changed(OnLigChange);
            }
        } else if (g.hsRect.Contains(x, y)) {
            const int bx = x - g.hsRect.left;
            const int by = y - g.hsRect.top;
            const double d = Distance(bx - g.R, by - g.R);
            if (d >= g.r && d <= g.R) {
                // In the union layout the flag set at the press decides whether a value changes,
                // but the events fire whenever the pointer is in the zone.
                if (ringDrag_) {
                    Change_HS(bx, by);
                }
                Changed(OnHueChange);
            } else if (d < g.r) {
                if (triangleDrag_) {
                    Change_LS(bx, by);
                }
                Changed(OnLigChange);
                Changed(OnSatChange);
            }
        }
        // Runs on every left-only move, even outside both bitmaps, so OnColorChange can fire
        // without a value change.
        ChangeColor();
    }
    RepaintNow();
}

void QVHLS::StepPart(int horizontal, int vertical, int page) {
    // Keeps the hue in 0…359 in both directions: Left from hue 0 gives ((−1 % 360) + 360) % 360 =
    // 359.
    const auto wrapHue = [](int hue) { return ((hue % 360) + 360) % 360; };
    const auto percent = [](int value) { return std::clamp(value, 0, 100); };
    const bool unionLayout = kind_ == TKindHLS::Union;
    if (part_ == Part::Hue && !unionLayout) {
        // The disk: left and right turn the hue, up and down change the saturation.
        hue_ = wrapHue(hue_ + horizontal + 10 * page);
        sat_ = percent(sat_ + vertical);
        Changed(OnHueChange);
        Changed(OnSatChange);
    } else if (part_ == Part::Hue) {
        hue_ = wrapHue(hue_ + horizontal + vertical + 10 * page);
        Changed(OnHueChange);
    } else if (!unionLayout) {
        lig_ = percent(lig_ + horizontal + vertical + 10 * page);
        Changed(OnLigChange);
    } else {
        // The union triangle: up and down change the lightness, left and right the saturation.
        lig_ = percent(lig_ + vertical + 10 * page);
        sat_ = percent(sat_ + horizontal);
        Changed(OnLigChange);
        Changed(OnSatChange);
    }
    ChangeColor();
    RepaintNow();
}

void QVHLS::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        StepPart(-1, 0, 0);
        break;
    case Qt::Key_Right:
        StepPart(1, 0, 0);
        break;
    case Qt::Key_Up:
        StepPart(0, 1, 0);
        break;
    case Qt::Key_Down:
        StepPart(0, -1, 0);
        break;
    case Qt::Key_PageUp:
        StepPart(0, 0, 1);
        break;
    case Qt::Key_PageDown:
        StepPart(0, 0, -1);
        break;
    default:
        GraphicControl::keyPressEvent(event);
        return;
    }
    // Handled keys are accepted so that they do not also reach the parent; other keys go to the
    // base class.
    event->accept();
}

void QVHLS::focusInEvent(QFocusEvent* event) {
    // Tab enters on the hue part and Shift+Tab on the triangle, so Tab walks hue, triangle, next
    // widget, and Shift+Tab walks the reverse. Other reasons, such as a click, keep the part.
    if (event->reason() == Qt::TabFocusReason) {
        part_ = Part::Hue;
    } else if (event->reason() == Qt::BacktabFocusReason) {
        part_ = Part::Triangle;
    }
    GraphicControl::focusInEvent(event);
}

bool QVHLS::focusNextPrevChild(bool next) {
    if (next && part_ == Part::Hue) {
        part_ = Part::Triangle;
        // Returning true keeps the focus in the control while only the part changes.
        return true;
    }
    if (!next && part_ == Part::Triangle) {
        part_ = Part::Hue;
        return true;
    }
    return GraphicControl::focusNextPrevChild(next);
}

QString QVHLS::AccessibleName() const {
    return QStringLiteral("Hue, lightness and saturation");
}

QString QVHLS::AccessibleValue() const {
    return QStringLiteral("Hue %1, Lightness %2 %, Saturation %3 %").arg(hue_).arg(lig_).arg(sat_);
}
