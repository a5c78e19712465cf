// plix-screenshots: renders both stages of the order window, filled with an example order,
// into PNG files: order-window-information.png and order-window-program.png.
//
//   plix-screenshots [output folder]      (default: docs)
//
// Runs without a display (offscreen) unless QT_QPA_PLATFORM says otherwise.
#include "app/Main.h"
#include "core/Application.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "app/Controls.h"

namespace {

// Fills the information stage's company, contact and address fields with fixed example texts, so
// the screenshot shows a complete order.
void FillExampleOrder(TForm2& form) {
    form.edACompanyName->setText(QStringLiteral("Eastern Textile Software Ltd."));
    form.edOrderNumber->setText(QStringLiteral("ET-2026-0042"));
    form.edADirectorName->setText(QStringLiteral("Li Wei"));
    form.edADemail->setText(QStringLiteral("liwei@etsw.cn"));
    form.edATel->setText(QStringLiteral("+86 21 5555 0100"));
    form.edAFax->setText(QStringLiteral("+86 21 5555 0101"));
    form.edAContactPerson->setText(QStringLiteral("Zhang Min"));
    form.edACemail->setText(QStringLiteral("zmin@etsw.cn"));
    form.edCCompanyName->setText(QStringLiteral("Silk Road Weaving Co."));
    form.edCDirectorName->setText(QStringLiteral("Chen Jie"));
    form.edCDemail->setText(QStringLiteral("chenjie@srw.cn"));
    form.edAddress->setText(QStringLiteral("18 Mill Street, Hangzhou"));
    form.edPlacetoinstall->setText(QStringLiteral("Design studio, 2nd floor"));
    form.edCTel->setText(QStringLiteral("+86 571 5555 0200"));
    form.edCFax->setText(QStringLiteral("+86 571 5555 0201"));
    form.edCContactPerson->setText(QStringLiteral("Wang Fang"));
    form.edCCemail->setText(QStringLiteral("wfang@srw.cn"));
}

// Renders the widget off-screen and saves it as a PNG. On success it prints the path to stdout; on
// failure it writes the reason to stderr and returns false, which main turns into exit code 1.
bool Save(QWidget& widget, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!widget.grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // This must run before QApplication is constructed, because the platform is chosen then. An
    // existing setting is left as it is.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    // Application messages are printed to stderr.
    core::Application::SetMessageSink(
        [](const std::string& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); });
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
    // Missing folders are created along with their parents; a failure stops the run before any
    // window is built.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }

    TForm2 form;
    form.show();
    FillExampleOrder(form);
    // Pending events are processed so that layout and the new texts are applied before the grab.
    QApplication::processEvents();
    if (!Save(form, folder, QStringLiteral("order-window-information.png"))) {
        return 1;
    }

    // Moves the form to its second stage before the program options and prices are set for the
    // second picture.
    form.Next->click();
    form.cbOrvane->setChecked(true);
    form.cb3D->setChecked(true);
    form.cbVarnelle->setChecked(true);
    form.RadioGroup1->SetItemIndex(0);
    form.edPrice->setText(QStringLiteral("36000"));
    form.edPrice1->setText(QStringLiteral("5000"));
    QApplication::processEvents();
    // Exits 0 only when both pictures were written.
    return Save(form, folder, QStringLiteral("order-window-program.png")) ? 0 : 1;
}
