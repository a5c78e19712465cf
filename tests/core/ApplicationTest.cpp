/*
 * Checks the static Application helpers: shown messages and reported exceptions are captured by
 * the test support rather than displayed, an EAbort is reported silently, and WaitForMessages
 * returns soon after a queued Qt timer fires, or after its own timeout.
 */
#include "core/Application.h"
#include "core/Exception.h"
#include "tests/TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

TEST(Application, MessagesAreCapturedAndAbortIsSilent) {
    // Drains earlier messages first, so the comparison below sees only the ones this test
    // produces.
    plix::test::TakeMessages();
    core::Application::ShowMessage("Success !!!");
    core::Application::ShowException(core::Exception("Connection refused"));
    core::Application::ShowException(core::EAbort("quiet"));
    EXPECT_EQ(plix::test::TakeMessages(),
              (std::vector<std::string>{"Success !!!", "Connection refused"}));
    EXPECT_EQ(core::Application::Title(), "PLIX Generator");
}

TEST(Application, WaitForMessagesReturnsWhenAnEventArrivesOrTimesOut) {
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    // Each call may wait up to 1000 ms; the 2000 ms guard ends the loop if the timer never fires.
    while (!fired && clock.elapsed() < 2000) {
        core::Application::WaitForMessages(1000);
    }
    EXPECT_TRUE(fired);
    EXPECT_LT(clock.elapsed(), 500);

    clock.restart();
    core::Application::WaitForMessages(20);
    EXPECT_LT(clock.elapsed(), 1000);
}
