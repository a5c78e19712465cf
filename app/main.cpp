// plix-generator: the order tool. Creates the order window as the main window and runs the
// message loop until it closes.
#include "app/Main.h"
#include "app/Settings.h"
#include "core/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

namespace {

// The simple message box: the text, one "OK" button, no icon, the program's title.
void ShowMessageBox(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(core::Application::Title()),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(core::Application::Title()));
    core::Application::SetMessageSink(ShowMessageBox);
    try {
        auto window = std::make_unique<TForm2>(Settings::FromEnvironment());
        Form2 = window.get();
        window->show();
        const int result = QApplication::exec();
        Form2 = nullptr;
        return result;
    } catch (const std::exception& error) {
        core::Application::ShowException(error);
        return 1;
    }
}
