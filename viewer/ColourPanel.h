#pragma once
// The current colour: an HLS picker and a CMY picker that follow each other, and a swatch.
// Changing either picker (or setColour) changes the other one and announces the colour once.

#include "imaging/colour/ColorModel.h"

#include <QWidget>

class QLabel;
class QVCMY;
class QVHLS;

namespace viewer {

class ColourPanel : public QWidget {
    Q_OBJECT
public:
    explicit ColourPanel(QWidget* parent = nullptr);

    TColor colour() const { return colour_; }
    void setColour(TColor colour);

    QVHLS* hls() const { return hls_; }
    QVCMY* cmy() const { return cmy_; }

signals:
    void colourChanged(TColor colour);

private:
    // A picker changed to colour: the other picker and the swatch follow.
    void pickerChanged(QObject* sender, TColor colour);
    void showSwatch();

    QVHLS* hls_ = nullptr;
    QVCMY* cmy_ = nullptr;
    QLabel* swatch_ = nullptr;
    TColor colour_ = 0;
    bool updating_ = false;
};

} // namespace viewer
