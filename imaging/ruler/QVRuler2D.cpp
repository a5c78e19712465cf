#include "imaging/ruler/QVRuler2D.h"

#include "imaging/ruler/Fraction.h"
#include "platform/gdi/Draw.h"

#include <QEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kInchesPerCentimetre = 0.39370078740157;

// trunc or floor into an int, limited to the int range (NaN gives 0).
int ToInt(double value) {
    if (!(value == value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// The remainder that keeps the pattern of graduations the same left of the origin.
std::int64_t FlooredMod(std::int64_t value, std::int64_t divisor) {
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

} // namespace

QVRuler2D::QVRuler2D(QWidget* parent) : GraphicControl(parent) {
    resize(200, 200);
}

QVRuler2D::~QVRuler2D() = default;

void QVRuler2D::Changed() {
    positionShown_ = false;
    Invalidate();
}

void QVRuler2D::RepaintNow() {
    Repaint();
    update();
}

void QVRuler2D::SetUnit(TUnit value) {
    if (value != unit_) {
        unit_ = value;
        Changed();
    }
}

void QVRuler2D::SetCoordinateSystem(TCoordinateSystem value) {
    if (value != system_) {
        system_ = value;
        Changed();
    }
}

void QVRuler2D::SetDPI(int value) {
    if (value != dpi_) {
        dpi_ = value;
        Changed();
    }
}

void QVRuler2D::SetDegree(bool value) {
    if (value != degree_) {
        degree_ = value;
        Changed();
    }
}

void QVRuler2D::SetThick(int value) {
    if (value != thick_) {
        thick_ = value;
        Changed();
    }
}

void QVRuler2D::SetStartX(int value) {
    if (value != startX_) {
        startX_ = value;
        Changed();
        RepaintNow();
    }
}

void QVRuler2D::SetStartY(int value) {
    if (value != startY_) {
        startY_ = value;
        Changed();
        RepaintNow();
    }
}

void QVRuler2D::SetZoom(double value) {
    if (value != zoom_) {
        zoom_ = value;
        Changed();
        RepaintNow();
    }
}

void QVRuler2D::SetFont(const gdi::Font& font) {
    if (!(font == Canvas().Font())) {
        Canvas().Font() = font;
        Changed();
    }
}

QVRuler2D::Scale QVRuler2D::CurrentScale() const {
    Scale scale;
    double p = 0;
    switch (unit_) {
    case TUnit::uInch:
        scale.divisions = 8;
        scale.levels = 3;
        p = dpi_ * zoom_;
        break;
    case TUnit::uCm:
        p = dpi_ * zoom_ * kInchesPerCentimetre;
        break;
    case TUnit::uDot:
        p = zoom_ * 100;
        break;
    }
    // No resolution or zoom, no scale: the search for a tick spacing would never end.
    if (!(p > 0) || !std::isfinite(p)) {
        return scale;
    }
    const double div = scale.divisions;
    double m = p / div;
    double step = 1 / div;
    if (zoom_ >= 1) {
        while (3 * div <= m) {
            m /= div;
            step /= div;
        }
    } else {
        while (div >= m) {
            m *= div;
            step *= div;
        }
    }
    scale.pixels = m;
    scale.step = step;
    return scale;
}

gdi::Rect QVRuler2D::XStrip() const {
    const int w = width();
    const int h = height();
    const int t = thick_;
    switch (system_) {
    case TCoordinateSystem::csTopLeft:
        return {t, 0, w, t};
    case TCoordinateSystem::csBottomLeft:
        return {t, h - t, w, h};
    case TCoordinateSystem::csBottomRight:
        break;
    }
    return {0, h - t, w - t, h};
}

gdi::Rect QVRuler2D::YStrip() const {
    const int w = width();
    const int h = height();
    const int t = thick_;
    switch (system_) {
    case TCoordinateSystem::csTopLeft:
        return {0, t, t, h};
    case TCoordinateSystem::csBottomLeft:
        return {0, 0, t, h - t};
    case TCoordinateSystem::csBottomRight:
        break;
    }
    return {w - t, 0, w, h - t};
}

std::string QVRuler2D::Label(std::int64_t index, const Scale& scale) const {
    const double value = static_cast<double>(index) * scale.step;
    char text[64];
    if (unit_ == TUnit::uInch) {
        TFraction fraction(10);
        fraction.Value(value);
        if (fraction.Denominator == 1) {
            std::snprintf(text, sizeof text, "%d", fraction.Numerator);
        } else {
            std::snprintf(text, sizeof text, "%d/%d", fraction.Numerator, fraction.Denominator);
        }
    } else {
        std::snprintf(text, sizeof text, "%.2f", value);
    }
    return text;
}

std::vector<RulerMark> QVRuler2D::Marks(bool xRuler) {
    std::vector<RulerMark> marks;
    const Scale scale = CurrentScale();
    if (scale.pixels <= 0) {
        return marks;
    }
    const int w = width();
    const int h = height();
    const int t = thick_;
    const double m = scale.pixels;
    const double start = (xRuler ? startX_ : startY_) * zoom_ / m;
    const double base = std::floor(start);
    const double f = start - base;
    // Where the ruler's origin lies and which way the numbers grow.
    double origin = t;
    double direction = 1;
    int limit = (xRuler ? w : h) - 1;
    if (xRuler && system_ == TCoordinateSystem::csBottomRight) {
        origin = w - t;
        direction = -1;
    } else if (!xRuler && system_ != TCoordinateSystem::csTopLeft) {
        origin = h - t - 1;
        direction = -1;
    }
    const auto baseIndex = static_cast<std::int64_t>(
        std::clamp(base, -9.0e18, 9.0e18)); // far beyond any document coordinate
    for (std::int64_t i = f > 0 ? 1 : 0;; ++i) {
        const int p = ToInt(std::trunc(origin + direction * (static_cast<double>(i) - f) * m));
        if (direction > 0 ? p > limit : p < 0) {
            break;
        }
        RulerMark mark;
        mark.position = p;
        mark.index = baseIndex + i;
        const std::int64_t rest = FlooredMod(mark.index, scale.divisions);
        if (unit_ == TUnit::uInch) {
            mark.level = rest == 0 ? 1 : 2;
        } else {
            mark.level = rest == 0 ? 0 : rest == 5 ? 2 : 3;
        }
        if (rest == 0) {
            mark.labelled = true;
            mark.label = Label(mark.index, scale);
            const gdi::Size text = Canvas().TextExtent(mark.label);
            switch (system_) {
            case TCoordinateSystem::csTopLeft:
                mark.labelAt = xRuler ? gdi::Point{p + 3, 1} : gdi::Point{1, p + 2};
                break;
            case TCoordinateSystem::csBottomLeft:
                mark.labelAt =
                    xRuler ? gdi::Point{p + 3, h - 1 - text.cy} : gdi::Point{1, p - 2 - text.cy};
                break;
            case TCoordinateSystem::csBottomRight:
                mark.labelAt = xRuler ? gdi::Point{p - text.cx / 2, h - 1 - text.cy}
                                      : gdi::Point{w - t + 1, p - text.cy / 2};
                break;
            }
        }
        marks.push_back(std::move(mark));
    }
    return marks;
}

void QVRuler2D::Paint() {
    gdi::DeviceContext& dc = Canvas().Handle();
    const int w = width();
    const int h = height();
    const int t = thick_;
    gdi::FillRect(dc, {0, 0, w, h}, gdi::Brush::Solid(gdi::clBtnFace));
    Canvas().Brush() = gdi::Brush::Solid(gdi::clWhite);
    Canvas().Pen() = gdi::Pen{gdi::PenStyle::Solid, 1, gdi::clBlack};
    Canvas().SetPenMode(gdi::R2_COPYPEN);
    Canvas().Rectangle(XStrip());
    Canvas().Rectangle(YStrip());

    const Scale scale = CurrentScale();
    const int partLength = scale.levels > 0 ? t / scale.levels : 0;
    for (const bool xRuler : {true, false}) {
        for (const RulerMark& mark : Marks(xRuler)) {
            if (degree_) {
                // From the strip's inner edge toward its outer edge, shorter by level parts.
                const int shortBy = partLength * mark.level;
                const int p = mark.position;
                if (xRuler) {
                    if (system_ == TCoordinateSystem::csTopLeft) {
                        Canvas().MoveTo(p, t - 1);
                        Canvas().LineTo(p, shortBy - 1);
                    } else {
                        Canvas().MoveTo(p, h - t);
                        Canvas().LineTo(p, h - shortBy);
                    }
                } else if (system_ == TCoordinateSystem::csBottomRight) {
                    Canvas().MoveTo(w - t, p);
                    Canvas().LineTo(w - shortBy, p);
                } else {
                    Canvas().MoveTo(t - 1, p);
                    Canvas().LineTo(shortBy - 1, p);
                }
            }
            if (mark.labelled) {
                const bool clear = xRuler && system_ == TCoordinateSystem::csBottomRight;
                Canvas().Brush() = clear ? gdi::Brush::Clear() : gdi::Brush::Solid(gdi::clWhite);
                Canvas().TextOut(mark.labelAt.x, mark.labelAt.y, mark.label);
                Canvas().Brush() = gdi::Brush::Solid(gdi::clWhite);
            }
        }
    }
    // A repaint keeps the position mark that is on screen.
    if (positionShown_) {
        DrawPositionLines(position_);
    }
}

void QVRuler2D::DrawPositionLines(gdi::Point position) {
    const gdi::Pen saved = Canvas().Pen();
    const gdi::DrawMode savedMode = Canvas().PenMode();
    Canvas().SetPenMode(gdi::R2_NOT);
    Canvas().Pen() = gdi::Pen{gdi::PenStyle::Dot, 1, 0xFF00FF};
    const int w = width();
    const int h = height();
    const int t = thick_;
    const int dx = ToInt(std::floor((static_cast<double>(position.x) - startX_) * zoom_));
    const int dy = ToInt(std::floor((static_cast<double>(position.y) - startY_) * zoom_));
    const auto line = [this](int x0, int y0, int x1, int y1) {
        Canvas().MoveTo(x0, y0);
        Canvas().LineTo(x1, y1);
    };
    switch (system_) {
    case TCoordinateSystem::csTopLeft:
        line(t + dx, 0, t + dx, t - 1);
        line(0, t + dy, t - 1, t + dy);
        break;
    case TCoordinateSystem::csBottomLeft:
        line(t + dx, h - t, t + dx, h - 1);
        line(0, h - t - dy - 1, t - 1, h - t - dy - 1);
        break;
    case TCoordinateSystem::csBottomRight:
        line(dx, h - t, dx, h - 1);
        line(w - t, h - t - dy - 1, w - 1, h - t - dy - 1);
        break;
    }
    Canvas().Pen() = saved;
    Canvas().SetPenMode(savedMode);
}

void QVRuler2D::PositionBar(gdi::Point position) {
    if (positionShown_) {
        DrawPositionLines(position_); // drawn again, the inverted lines disappear
    }
    DrawPositionLines(position);
    position_ = position;
    positionShown_ = true;
    update();
}

void QVRuler2D::changeEvent(QEvent* event) {
    GraphicControl::changeEvent(event);
    if (event->type() == QEvent::FontChange && testAttribute(Qt::WA_SetFont)) {
        SetFont(widgets::GdiFont(font()));
    }
}
