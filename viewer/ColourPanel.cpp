/*
 * Keeps an HLS picker, a CMY picker and a colour swatch showing one colour. Each picker's change
 * callback and setColour all lead into pickerChanged, which updates the other picker, repaints the
 * swatch and emits colourChanged only when the stored colour actually changes. The updating_ flag
 * stops the callbacks that SetColor may trigger from re-entering.
 */
#include "viewer/ColourPanel.h"

#include "imaging/colour/QVCMY.h"
#include "imaging/colour/QVHLS.h"

#include <QLabel>
#include <QVBoxLayout>

namespace viewer {

ColourPanel::ColourPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("colourPanel"));
    auto* layout = new QVBoxLayout(this);
    hls_ = new QVHLS(this);
    hls_->setObjectName(QStringLiteral("hlsPicker"));
    hls_->setMinimumSize(220, 150);
    cmy_ = new QVCMY(this);
    cmy_->setObjectName(QStringLiteral("cmyPicker"));
    cmy_->setMinimumSize(220, 110);
    swatch_ = new QLabel(this);
    swatch_->setObjectName(QStringLiteral("colourSwatch"));
    swatch_->setFixedHeight(28);
    swatch_->setAutoFillBackground(true);
    layout->addWidget(hls_);
    layout->addWidget(cmy_);
    layout->addWidget(swatch_);
    // The sender tells pickerChanged which picker already holds the colour, so it is not set back.
    hls_->OnColorChange = [this](QObject* sender) { pickerChanged(sender, hls_->Color()); };
    cmy_->OnColorChange = [this](QObject* sender) { pickerChanged(sender, cmy_->Color()); };
    setColour(0x000000FF); // red
}

void ColourPanel::setColour(TColor colour) {
    // Only the low 24 bits are kept, so values differing only in the top byte count as the same
    // colour.
    pickerChanged(nullptr, colour & 0xFFFFFF);
}

void ColourPanel::pickerChanged(QObject* sender, TColor colour) {
    if (updating_) {
        return;
    }
    updating_ = true;
    if (sender != hls_ && hls_->Color() != colour) {
        hls_->SetColor(colour);
    }
    if (sender != cmy_ && cmy_->Color() != colour) {
        cmy_->SetColor(colour);
    }
    updating_ = false;
    // The swatch is refreshed even when nothing changed, but the signal fires only on a real
    // change.
    const bool changed = colour != colour_;
    colour_ = colour;
    showSwatch();
    if (changed) {
        emit colourChanged(colour_);
    }
}

void ColourPanel::showSwatch() {
    const QColor shown(gdi::GetRValue(colour_), gdi::GetGValue(colour_), gdi::GetBValue(colour_));
    QPalette palette = swatch_->palette();
    palette.setColor(QPalette::Window, shown);
    swatch_->setPalette(palette);
    swatch_->setText(QStringLiteral(" %1").arg(shown.name()));
    // Light colours (lightness above 128) take the ordinary text colour and dark ones the bright
    // text colour, so the hex name stays readable.
    swatch_->setForegroundRole(shown.lightness() > 128 ? QPalette::WindowText
                                                       : QPalette::BrightText);
}

} // namespace viewer
