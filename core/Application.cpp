/*
 * Keeps the message-box caption and the message sink in function-local statics, so every caller
 * shares one copy of each. The event helpers return at once when no Qt application object exists.
 * ShowMessage sends text to the installed sink, or else to standard error with the caption in
 * front.
 */
#include "core/Application.h"

#include "core/Exception.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

namespace core {

namespace {
std::string& TitleText() {
    static std::string title = "PLIX Generator";
    return title;
}
Application::MessageSink& Sink() {
    static Application::MessageSink sink;
    return sink;
}
} // namespace

const std::string& Application::Title() {
    return TitleText();
}

void Application::SetTitle(std::string title) {
    TitleText() = std::move(title);
}

void Application::ProcessMessages() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void Application::WaitForMessages(int maxMilliseconds) {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // The single-shot timer bounds the wait: processEvents returns once it has handled
    // at least one event, whichever comes first.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxMilliseconds < 0 ? 0 : maxMilliseconds);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void Application::ShowMessage(std::string_view text) {
    const std::string message(text);
    // An empty std::function means no sink was installed.
    if (Sink()) {
        Sink()(message);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", Title().c_str(), message.c_str());
}

void Application::ShowException(const std::exception& error) {
    // Any EAbort, including types derived from it, is dropped here, so an aborted operation shows
    // nothing.
    if (dynamic_cast<const EAbort*>(&error) != nullptr) {
        return;
    }
    ShowMessage(error.what());
}

void Application::SetMessageSink(MessageSink sink) {
    Sink() = std::move(sink);
}

} // namespace core
