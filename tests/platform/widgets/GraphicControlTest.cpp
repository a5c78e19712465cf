/*
 * Derives a control that counts its paints and draws a red line along row 5 over the base
 * painting. The test checks that line on the off-screen canvas and in the grabbed screen image,
 * and that a colour change repaints on the next grab.
 */
#include "platform/widgets/GraphicControl.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace gdi;
using widgets::GraphicControl;

namespace {
class Crosshair : public GraphicControl {
public:
    int paints = 0;

protected:
    void Paint() override {
        ++paints;
        GraphicControl::Paint();
        Canvas().Pen().color = clRed;
        Canvas().MoveTo(0, 5);
        Canvas().LineTo(Surface().Width(), 5);
    }
};
} // namespace

TEST(GraphicControl, PaintsOffScreenAndCopiesToTheScreen) {
    Crosshair control;
    control.resize(20, 10);
    control.Repaint();
    EXPECT_EQ(control.Canvas().Pixel(3, 5), clRed);
    EXPECT_EQ(control.Canvas().Pixel(3, 4), ColorToRGB(clBtnFace));
    const QImage shot = control.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(3, 5)), QColor(255, 0, 0));
    // Row 2 misses the line, so it shows the button face, which the test expects on screen as 192
    // grey.
    EXPECT_EQ(QColor(shot.pixel(3, 2)), QColor(192, 192, 192));
    const int before = control.paints;
    control.SetColor(clWindow);
    control.grab();
    EXPECT_GT(control.paints, before);
    EXPECT_EQ(control.Canvas().Pixel(3, 2), clWhite);
}
