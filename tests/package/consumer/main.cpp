// Places the library's controls in a window and checks what they draw (a picker, a ruler and a
// layered view with a picture): exit code 0 when the installed headers, libraries and their Qt
// dependencies work together.
#include "imaging/colour/ColorModel.h"
#include "imaging/colour/QVHLS.h"
#include "imaging/ruler/QVRuler2D.h"
#include "imaging/views/QVLayerImage.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window); // owned by the window
    auto* picker = new QVHLS(&window);
    auto* ruler = new QVRuler2D(&window);
    layout->addWidget(picker);
    layout->addWidget(ruler);
    window.resize(320, 400);
    picker->resize(300, 200);
    picker->SetColor(0x0000FF); // pure red
    picker->Repaint();
    ruler->resize(300, 100);
    ruler->Repaint();
    if (picker->Hue() != 0 || picker->Surface().Width() != 300) {
        std::fprintf(stderr, "picker: hue %d, width %d\n", picker->Hue(),
                     picker->Surface().Width());
        return 1;
    }
    // A layered view of a 32 x 24 picture (its bottom layer white, an orange block in it),
    // drawn at 2:1 without a screen.
    auto* view = new QVLayerImage(&window);
    layout->addWidget(view);
    view->resize(80, 60);
    view->SetColor(gdi::RGB(0, 0, 0));
    if (!view->Create(32, 24, 24, gdi::RGB(255, 255, 255), {})) {
        std::fprintf(stderr, "view: cannot make the picture\n");
        return 1;
    }
    view->CurrentBitmap->FillRect(gdi::RGB(255, 128, 0), 8, 4, 24, 20);
    view->SetZoom(2, 1, nullptr);
    static_cast<widgets::GraphicControl*>(view)->Repaint();
    const struct {
        int x, y;
        gdi::ColorRef want;
    } probes[] = {{20, 20, gdi::RGB(255, 128, 0)}, // bitmap 10, 10: the block
                  {4, 4, gdi::RGB(255, 255, 255)}, // bitmap 2, 2: the white layer
                  {70, 55, gdi::RGB(0, 0, 0)}};    // past the picture: the view's colour
    for (const auto& probe : probes) {
        const gdi::ColorRef got = view->Canvas().Pixel(probe.x, probe.y);
        if (got != probe.want) {
            std::fprintf(stderr, "view: pixel %d,%d is %06x, want %06x\n", probe.x, probe.y, got,
                         probe.want);
            return 1;
        }
    }
    std::printf("picker %dx%d, ruler %dx%d\n", picker->Surface().Width(),
                picker->Surface().Height(), ruler->Surface().Width(), ruler->Surface().Height());
    return 0;
}
