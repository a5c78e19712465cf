#pragma once
// Application services the system classes call: processing pending messages during long
// synchronous work, and showing the framework's simple message box.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace core {

class Application {
public:
    // Caption of every message box.
    static const std::string& Title();
    static void SetTitle(std::string title);

    // Handles every event that is already pending, then returns.
    static void ProcessMessages();
    // Blocks until an event arrives or maxMilliseconds pass, and handles what arrived.
    // The efficient form of "sleep a little, then process messages".
    static void WaitForMessages(int maxMilliseconds);

    // The simple message box: the text, one "OK" button, no icon, Title() as caption.
    static void ShowMessage(std::string_view text);
    // Shows an exception's message the same way; EAbort is silent.
    static void ShowException(const std::exception& error);

    // Where messages go. The program installs a modal message box; tests capture the texts.
    // Without a sink the text is written to standard error.
    using MessageSink = std::function<void(const std::string& text)>;
    static void SetMessageSink(MessageSink sink);
};

} // namespace core
