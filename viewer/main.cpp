// quorda-viewer: the picture viewer and layer editor on the Quorda library.
//   quorda-viewer [FILE]                    opens FILE (a picture or a .qvl layer file)
//   quorda-viewer --screenshot OUT [FILE]   writes a picture of the window to OUT and quits
#include "viewer/Screenshot.h"
#include "viewer/ViewerWindow.h"

#include "core/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace {

void ShowMessageBox(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorda Viewer"),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorda Viewer"));
    core::Application::SetTitle("Quorda Viewer");
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    QString screenshot;
    if (const auto at = arguments.indexOf(QStringLiteral("--screenshot")); at >= 0) {
        if (at + 1 >= arguments.size()) {
            std::fprintf(stderr, "usage: quorda-viewer [--screenshot OUT.png] [FILE]\n");
            return 2;
        }
        screenshot = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    if (arguments.size() > 1 ||
        (!arguments.isEmpty() && arguments.front().startsWith(QStringLiteral("--")))) {
        std::fprintf(stderr, "usage: quorda-viewer [--screenshot OUT.png] [FILE]\n");
        return 2;
    }
    const QString file = arguments.isEmpty() ? QString() : arguments.front();
    viewer::ViewerWindow window;
    if (!screenshot.isEmpty()) {
        // Messages go to standard error: nobody is there to close a box.
        return viewer::TakeScreenshot(window, file, screenshot);
    }
    core::Application::SetMessageSink(ShowMessageBox);
    window.show();
    if (!file.isEmpty()) {
        window.openFile(file);
    }
    return QApplication::exec();
}
