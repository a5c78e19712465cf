/*
 * Measures and draws text by turning the context's Font into a non-antialiased Qt font. TextOut
 * first fills the text box with the background colour when the background mode is Opaque. It then
 * renders the string white into a transparent scratch image the size of the box's on-bitmap part,
 * and writes the context's text colour into the bitmap wherever a glyph pixel is at least half
 * opaque and the clip region contains it. The extent is the string's horizontal advance by the
 * font's line height.
 */
#include "platform/gdi/Text.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/PixelRows_p.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

namespace gdi {

namespace {

QFont QtFont(const Font& font) {
    QFont result(QString::fromStdString(font.family));
    // A zero or negative height is raised to one pixel.
    result.setPixelSize(std::max(1, font.pixelHeight));
    result.setBold(font.bold);
    result.setItalic(font.italic);
    result.setUnderline(font.underline);
    // Exact colours on every depth: no grey edge pixels.
    result.setStyleStrategy(QFont::NoAntialias);
    result.setHintingPreference(QFont::PreferFullHinting);
    return result;
}

QString QtText(std::string_view text) {
    // The string is read as UTF-8.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

Size GetTextExtent(const Font& font, std::string_view text) {
    const QFontMetrics metrics(QtFont(font));
    return {metrics.horizontalAdvance(QtText(text)), metrics.height()};
}

Size GetTextExtent(const DeviceContext& dc, std::string_view text) {
    return GetTextExtent(dc.GetFont(), text);
}

void TextOut(DeviceContext& dc, int x, int y, std::string_view text) {
    const BitmapView* bitmap = dc.Target();
    if (!bitmap) {
        return;
    }
    const Size extent = GetTextExtent(dc, text);
    if (dc.GetBkMode() == BackgroundMode::Opaque) {
        FillRect(dc, Rect::FromSize(x, y, extent.cx, extent.cy), Brush::Solid(dc.GetBkColor()));
    }
    // Only the part of the text that can land on the bitmap is rendered.
    const Rect visible = Rect::FromSize(x, y, extent.cx, extent.cy).Intersect(dc.Bounds());
    if (visible.IsEmpty()) {
        return;
    }
    const QFont font = QtFont(dc.GetFont());
    QImage glyphs(visible.Width(), visible.Height(), QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    {
        // The painter lives in its own scope, so painting has ended before the image's pixels are
        // read below.
        QPainter painter(&glyphs);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // drawText takes the baseline, so the ascent is added. The origin is shifted because the
        // image starts at the visible rectangle's corner, not at the text's position.
        painter.drawText(x - visible.left, y - visible.top + QFontMetrics(font).ascent(),
                         QtText(text));
    }
    const std::uint32_t value = dc.PixelValue(dc.GetTextColor());
    const int depth = bitmap->BitsPerPixel();
    const auto& clip = dc.ClipRegion();
    for (int row = 0; row < glyphs.height(); ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(glyphs.constScanLine(row));
        const int py = visible.top + row;
        for (int column = 0; column < glyphs.width(); ++column) {
            // Pixels under half coverage are skipped; every written pixel gets the full text
            // colour.
            if (qAlpha(line[column]) < 128) {
                continue;
            }
            const int px = visible.left + column;
            // A null clip region means no clipping.
            if (clip && !clip->Contains(px, py)) {
                continue;
            }
            WritePixelAny(depth, bitmap->Row(py), px, value);
        }
    }
}

} // namespace gdi
