// Places the library's controls in a window and checks what they draw: exit code 0 when the
// installed headers, libraries and their Qt dependencies work together.
#include "imaging/colour/ColorModel.h"
#include "imaging/colour/QVHLS.h"
#include "imaging/ruler/QVRuler2D.h"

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
        std::fprintf(stderr, "picker: hue %d, width %d\n", picker->Hue(), picker->Surface().Width());
        return 1;
    }
    std::printf("picker %dx%d, ruler %dx%d\n", picker->Surface().Width(),
                picker->Surface().Height(), ruler->Surface().Width(), ruler->Surface().Height());
    return 0;
}
