// quorda-viewer: the picture viewer and layer editor on the Quorda library.
//   quorda-viewer [FILE]                    opens FILE (a picture or a .qvl layer file)
//   quorda-viewer --screenshot OUT [FILE]   writes a picture of the window to OUT and quits
// A design left unsaved by a run that did not end cleanly is offered first; when it is
// recovered, FILE is not opened.
//
// QUORDA_VIEWER_ANSWERS answers the viewer's questions in turn without showing them, for
// unattended runs: a comma-separated list of yes, no (the recovery question), save, discard,
// cancel (the question before a changed design is closed). Questions beyond the list are shown.
#include "viewer/Screenshot.h"
#include "viewer/ViewerWindow.h"

#include "core/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

void ShowMessageBox(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorda Viewer"),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The answers of QUORDA_VIEWER_ANSWERS not used yet, first answer first.
class Answers {
public:
    Answers() {
        for (const QString& word : qEnvironmentVariable("QUORDA_VIEWER_ANSWERS")
                                       .split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            answers_.push_back(word.trimmed().toLower());
        }
    }

    // The next answer, or empty when none is left.
    QString Take() { return answers_.isEmpty() ? QString() : answers_.takeFirst(); }

private:
    QStringList answers_;
};

void AnswerFromEnvironment(viewer::ViewerWindow& window) {
    auto answers = std::make_shared<Answers>();
    window.setQuestion([answers, &window](const QString& text) {
        const QString answer = answers->Take();
        if (!answer.isEmpty()) {
            return answer == QStringLiteral("yes");
        }
        return QMessageBox::question(&window, window.windowTitle(), text,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    });
    window.setPrompt([answers, &window](const QString& text) {
        const QString answer = answers->Take();
        if (answer == QStringLiteral("save")) {
            return QMessageBox::Save;
        }
        if (answer == QStringLiteral("discard")) {
            return QMessageBox::Discard;
        }
        if (!answer.isEmpty()) {
            return QMessageBox::Cancel;
        }
        return QMessageBox::question(&window, window.windowTitle(), text,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                     QMessageBox::Save);
    });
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
    if (qEnvironmentVariableIsSet("QUORDA_VIEWER_ANSWERS")) {
        AnswerFromEnvironment(window);
    }
    window.show();
    if (!window.offerRecovery() && !file.isEmpty()) {
        window.openFile(file);
    }
    return QApplication::exec();
}
