/*
 * Draws two rulers in strips along the control's edges and marks a document position on them.
 * CurrentScale turns unit, resolution and zoom into a minor tick spacing. MarksOn walks those
 * ticks from each ruler's origin into positions, levels and labels, and Draw paints strips, ticks
 * and labels at a factor of device pixels per pixel, for Paint or RenderPicture. Setters go
 * through Changed, which forgets the position mark and invalidates; PositionBar's inverted lines
 * are erased by drawing them again, so position_ keeps the last one.
 */
#include "imaging/ruler/QVRuler2D.h"

#include "imaging/ruler/Fraction.h"
#include "platform/gdi/Draw.h"

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>

namespace {

// 1/2.54: pixels per centimetre are the dots per inch times this.
constexpr double kInchesPerCentimetre = 0.39370078740157;

// trunc or floor into an int, limited to the int range (NaN gives 0).
int ToInt(double value) {
    if (!(value == value)) {
        return 0;
    }
    // Clamping before the cast keeps it in range: 3e9 becomes 2147483647.
    return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// The remainder that keeps the pattern of graduations the same left of the origin.
std::int64_t FlooredMod(std::int64_t value, std::int64_t divisor) {
    const std::int64_t r = value % divisor;
    // C++ % keeps the dividend's sign: -3 % 10 is -3, which becomes 7, the same place in the
    // pattern as 7 or 17.
    return r < 0 ? r + divisor : r;
}

// Label texts. std::to_chars ignores the locale: under a decimal-comma locale (which a Qt
// program adopts from its user) the labels still read "1.00". Reals get two decimals.
std::string NumberText(int value) {
    std::array<char, 16> text{};
    // to_chars returns the end of what it wrote, and the string runs up to there; 16 chars hold
    // any int with its sign.
    return {text.data(), std::to_chars(text.data(), text.data() + text.size(), value).ptr};
}

std::string NumberText(double value) {
    std::array<char, 400> text{}; // any double in fixed notation fits
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2);
    return {text.data(), result.ptr};
}

} // namespace

QVRuler2D::QVRuler2D(QWidget* parent) : GraphicControl(parent) {
    resize(200, 200);
    // Mouse moves arrive without a button held, and drops reach the drag handlers below.
    setMouseTracking(true);
    setAcceptDrops(true);
}

QVRuler2D::~QVRuler2D() = default;

void QVRuler2D::Changed() {
    // The repaint after a change draws no position mark, so the mark is forgotten and the next
    // PositionBar does not invert lines that are gone.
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
        // Scrolling and zoom also call RepaintNow, besides invalidating through Changed.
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
        // Inches are split into eighths with three tick lengths; centimetres and dots keep ten
        // divisions and four levels.
        scale.divisions = 8;
        scale.levels = 3;
        p = dpi_ * zoom_;
        break;
    case TUnit::uCm:
        p = dpi_ * zoom_ * kInchesPerCentimetre;
        break;
    case TUnit::uDot:
        // p is pixels per label unit: for dots at zoom 1 a unit is 100 pixels.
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
    // At 160 dpi in inches and zoom 1, m = 20 and step = 0.125; since 24 > 20 no loop runs. At
    // zoom 4, m = 80 ≥ 24, so m becomes 10 and step becomes 1/64.
    if (zoom_ >= 1) {
        while (3 * div <= m) {
            m /= div;
            step /= div;
        }
    } else {
        // Zoomed out, the ticks are spread until they are more than div pixels apart. Dots at zoom
        // 0.5 give m = 5, then 50 with step 1, so a label reading 10, 20 and so on appears every
        // 500 pixels.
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
    // The strips leave free the t × t corner where they would meet; the Rect fields are left, top,
    // right, bottom.
    switch (system_) {
    case TCoordinateSystem::csTopLeft:
        return {t, 0, w, t};
    case TCoordinateSystem::csBottomLeft:
        return {t, h - t, w, h};
    case TCoordinateSystem::csBottomRight:
        break;
    }
    // For csBottomRight, the x strip runs from the left edge to where the right-hand y strip
    // begins.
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
    // Labels count from the document origin: at 1/64 per tick, index 8 gives 0.125, which reads
    // 1/8.
    const double value = static_cast<double>(index) * scale.step;
    if (unit_ == TUnit::uInch) {
        TFraction fraction(10);
        fraction.Value(value);
        std::string text = NumberText(fraction.Numerator);
        if (fraction.Denominator != 1) {
            text += '/' + NumberText(fraction.Denominator);
        }
        return text;
    }
    // The other units show two decimals, such as 1.00.
    return NumberText(value);
}

std::vector<RulerMark> QVRuler2D::Marks(bool xRuler) {
    return MarksOn(Canvas(), xRuler, 1);
}

std::vector<RulerMark> QVRuler2D::MarksOn(const gdi::Canvas& canvas, bool xRuler,
                                          int factor) const {
    std::vector<RulerMark> marks;
    const Scale scale = CurrentScale();
    // No scale gives no marks; with m = 0 every p would equal the origin and the loop below would
    // never end.
    if (scale.pixels <= 0) {
        return marks;
    }
    // Everything in device pixels: factor of them per pixel of the control.
    const int w = width() * factor;
    const int h = height() * factor;
    const int t = thick_ * factor;
    const double m = scale.pixels * factor;
    // start is the document coordinate at the origin, in minor ticks. For example, startX 25 at
    // zoom 1 with 10-pixel ticks gives 2.5, so base is 2 and f is 0.5.
    const double start = (xRuler ? startX_ : startY_) * zoom_ / scale.pixels;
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
        // In both bottom systems the y ruler counts upward from just above the x strip.
        origin = h - t - 1;
        direction = -1;
    }
    const auto baseIndex = static_cast<std::int64_t>(
        std::clamp(base, -9.0e18, 9.0e18)); // far beyond any document coordinate
    // With a fractional start, tick i = 0 would lie before the origin, so counting begins at 1: in
    // the example, at t + 5 with index 3. The loop ends at the first tick past the strip's far
    // end.
    for (std::int64_t i = f > 0 ? 1 : 0;; ++i) {
        const int p = ToInt(std::trunc(origin + direction * (static_cast<double>(i) - f) * m));
        if (direction > 0 ? p > limit : p < 0) {
            break;
        }
        RulerMark mark;
        mark.position = p;
        mark.index = baseIndex + i;
        // For negative indexes the levels keep the pattern: index -3 has rest 7, like index 7.
        const std::int64_t rest = FlooredMod(mark.index, scale.divisions);
        // In inches, whole inches get level 1 and other eighths level 2. In other units every
        // tenth tick gets level 0, the fifth level 2 and the rest level 3.
        if (unit_ == TUnit::uInch) {
            mark.level = rest == 0 ? 1 : 2;
        } else {
            mark.level = rest == 0 ? 0 : rest == 5 ? 2 : 3;
        }
        if (rest == 0) {
            mark.labelled = true;
            mark.label = Label(mark.index, scale);
            const gdi::Size text = canvas.TextExtent(mark.label);
            // Label offsets are in control pixels, so they scale with factor like everything else.
            const int one = factor; // one pixel of the control
            switch (system_) {
            case TCoordinateSystem::csTopLeft:
                mark.labelAt = xRuler ? gdi::Point{p + 3 * one, one} : gdi::Point{one, p + 2 * one};
                break;
            case TCoordinateSystem::csBottomLeft:
                mark.labelAt = xRuler ? gdi::Point{p + 3 * one, h - one - text.cy}
                                      : gdi::Point{one, p - 2 * one - text.cy};
                break;
            case TCoordinateSystem::csBottomRight:
                // Bottom-right x labels are centred on their tick; the y labels sit right of the
                // strip's inner edge, centred vertically on the tick.
                mark.labelAt = xRuler ? gdi::Point{p - text.cx / 2, h - one - text.cy}
                                      : gdi::Point{w - t + one, p - text.cy / 2};
                break;
            }
        }
        marks.push_back(std::move(mark));
    }
    return marks;
}

gdi::Rect QVRuler2D::StripAt(bool xRuler, int factor) const {
    const gdi::Rect r = xRuler ? XStrip() : YStrip();
    // The strip is chosen in control pixels, then scaled, so at factor 2 it is exactly twice as
    // large.
    return {r.left * factor, r.top * factor, r.right * factor, r.bottom * factor};
}

void QVRuler2D::Paint() {
    Draw(Canvas(), 1);
}

gdi::Bitmap QVRuler2D::RenderPicture(int scale) {
    // A scale below 1 is drawn at 1. The font grows with the scale so that labels keep their size
    // relative to the strips.
    scale = std::max(1, scale);
    gdi::Bitmap picture(std::max(0, width()) * scale, std::max(0, height()) * scale, 24);
    gdi::Canvas canvas(picture);
    canvas.Font() = Canvas().Font();
    canvas.Font().pixelHeight *= scale;
    Draw(canvas, scale);
    return picture;
}

void QVRuler2D::Draw(gdi::Canvas& canvas, int factor) {
    const int w = width() * factor;
    const int h = height() * factor;
    const int t = thick_ * factor;
    // The whole area, corner included, gets button face first; the strips then become white
    // rectangles with black borders.
    gdi::FillRect(canvas.Handle(), {0, 0, w, h}, gdi::Brush::Solid(gdi::clBtnFace));
    canvas.Brush() = gdi::Brush::Solid(gdi::clWhite);
    canvas.Pen() = gdi::Pen{gdi::PenStyle::Solid, 1, gdi::clBlack};
    canvas.SetPenMode(gdi::R2_COPYPEN);
    canvas.Rectangle(StripAt(true, factor));
    canvas.Rectangle(StripAt(false, factor));

    const Scale scale = CurrentScale();
    // With t = 24 and four levels, each part is 6 pixels: level 0 ticks cross the whole strip,
    // level 2 ticks are 12 long and level 3 ticks are 6. Inches at t = 24 give 8-pixel parts.
    const int partLength = scale.levels > 0 ? t / scale.levels : 0;
    for (const bool xRuler : {true, false}) {
        for (const RulerMark& mark : MarksOn(canvas, xRuler, factor)) {
            if (degree_) {
                // From the strip's inner edge toward its outer edge, shorter by level parts.
                const int shortBy = partLength * mark.level;
                const int p = mark.position;
                if (xRuler) {
                    if (system_ == TCoordinateSystem::csTopLeft) {
                        canvas.MoveTo(p, t - 1);
                        canvas.LineTo(p, shortBy - 1);
                    } else {
                        // Bottom strips: from the strip's top edge h - t down to shortBy above the
                        // bottom.
                        canvas.MoveTo(p, h - t);
                        canvas.LineTo(p, h - shortBy);
                    }
                } else if (system_ == TCoordinateSystem::csBottomRight) {
                    canvas.MoveTo(w - t, p);
                    canvas.LineTo(w - shortBy, p);
                } else {
                    canvas.MoveTo(t - 1, p);
                    canvas.LineTo(shortBy - 1, p);
                }
            }
            if (mark.labelled) {
                // Bottom-right x labels are centred over their own tick and drawn without a
                // background; the others are drawn on white. The brush is set back to white after
                // each label.
                const bool clear = xRuler && system_ == TCoordinateSystem::csBottomRight;
                canvas.Brush() = clear ? gdi::Brush::Clear() : gdi::Brush::Solid(gdi::clWhite);
                canvas.TextOut(mark.labelAt.x, mark.labelAt.y, mark.label);
                canvas.Brush() = gdi::Brush::Solid(gdi::clWhite);
            }
        }
    }
    // A repaint keeps the position mark that is on screen.
    if (positionShown_) {
        DrawPositionLines(canvas, position_, factor);
    }
}

void QVRuler2D::DrawPositionLines(gdi::Canvas& canvas, gdi::Point position, int factor) {
    // R2_NOT inverts the pixels under the lines, so drawing the same lines twice restores the
    // picture. Pen and mode are saved here and restored at the end.
    const gdi::Pen saved = canvas.Pen();
    const gdi::DrawMode savedMode = canvas.PenMode();
    canvas.SetPenMode(gdi::R2_NOT);
    canvas.Pen() = gdi::Pen{gdi::PenStyle::Dot, 1, 0xFF00FF};
    const int w = width() * factor;
    const int h = height() * factor;
    const int t = thick_ * factor;
    const double zoom = zoom_ * factor;
    // This is the document offset from the ruler start, times zoom and factor, in device pixels:
    // position.x 50 with startX 20 at zoom 2 lies 60 pixels from the origin.
    const int dx = ToInt(std::floor((static_cast<double>(position.x) - startX_) * zoom));
    const int dy = ToInt(std::floor((static_cast<double>(position.y) - startY_) * zoom));
    const auto line = [&canvas](int x0, int y0, int x1, int y1) {
        canvas.MoveTo(x0, y0);
        canvas.LineTo(x1, y1);
    };
    switch (system_) {
    case TCoordinateSystem::csTopLeft:
        line(t + dx, 0, t + dx, t - 1);
        line(0, t + dy, t - 1, t + dy);
        break;
    case TCoordinateSystem::csBottomLeft:
        line(t + dx, h - t, t + dx, h - 1);
        // Bottom systems count y upward, so the line lies dy pixels above the row just above the x
        // strip.
        line(0, h - t - dy - 1, t - 1, h - t - dy - 1);
        break;
    case TCoordinateSystem::csBottomRight:
        line(dx, h - t, dx, h - 1);
        line(w - t, h - t - dy - 1, w - 1, h - t - dy - 1);
        break;
    }
    canvas.Pen() = saved;
    canvas.SetPenMode(savedMode);
}

void QVRuler2D::PositionBar(gdi::Point position) {
    if (positionShown_) {
        DrawPositionLines(Canvas(), position_, 1); // drawn again, the inverted lines disappear
    }
    DrawPositionLines(Canvas(), position, 1);
    // Kept so that the next call and Draw can invert the same lines again.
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

void QVRuler2D::mouseDoubleClickEvent(QMouseEvent* event) {
    GraphicControl::mouseDoubleClickEvent(event);
    if (OnDblClick) {
        OnDblClick(*this);
    }
}

bool QVRuler2D::DragOver(QDropEvent& event, DragState state) {
    // Without a handler, accept stays false and the drag is refused; with one, accept starts true
    // and the handler may clear it.
    bool accept = static_cast<bool>(OnDragOver);
    if (OnDragOver) {
        const QPoint p = event.position().toPoint();
        OnDragOver(*this, event.source(), p.x(), p.y(), state, accept);
    }
    // Remembered for dropEvent, which takes only a drag whose last enter or move was accepted.
    dragAccepted_ = accept;
    if (accept) {
        event.acceptProposedAction();
    } else {
        event.ignore();
    }
    return accept;
}

void QVRuler2D::dragEnterEvent(QDragEnterEvent* event) {
    DragOver(*event, DragState::Enter);
}

void QVRuler2D::dragMoveEvent(QDragMoveEvent* event) {
    DragOver(*event, DragState::Move);
}

void QVRuler2D::dragLeaveEvent(QDragLeaveEvent* event) {
    if (OnDragOver) {
        // A leave event carries no position, so the cursor's is mapped into the control. The
        // source is passed as null, and the accept value is not used.
        const QPoint p = mapFromGlobal(QCursor::pos());
        bool accept = false;
        OnDragOver(*this, nullptr, p.x(), p.y(), DragState::Leave, accept);
    }
    dragAccepted_ = false;
    event->accept();
}

void QVRuler2D::dropEvent(QDropEvent* event) {
    // Only a drag that OnDragOver accepted last may be dropped.
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    // Cleared so that a later drop without a newly accepted move is refused.
    dragAccepted_ = false;
    event->acceptProposedAction();
    if (OnDragDrop) {
        const QPoint p = event->position().toPoint();
        OnDragDrop(*this, event->source(), p.x(), p.y());
    }
}

Qt::DropAction QVRuler2D::ExecDrag(QDrag& drag) {
    // Move and copy are offered, with move as the default; QDrag::exec returns only when the drag
    // ends.
    return drag.exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void QVRuler2D::BeginDrag() {
    if (OnStartDrag) {
        OnStartDrag(*this);
    }
    // The data names the dragged control's class; the drop side asks the source itself.
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("application/x-quorda-ruler"), QByteArray("QVRuler2D"));
    QDrag drag(this);
    drag.setMimeData(data.release()); // the drag owns it
    ExecDrag(drag);
    // After exec the pointer is where the drag ended, mapped into the control's coordinates.
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (OnEndDrag) {
        OnEndDrag(*this, drag.target(), p.x(), p.y());
    }
}
