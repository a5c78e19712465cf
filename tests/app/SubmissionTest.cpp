// The order tool end to end: the real order window mails its page through the real SMTP
// client to a real mail server (aiosmtpd) or to a scripted peer that misbehaves on purpose,
// while the sending dialog animates.
#include "app/Main.h"
#include "app/Sending_f.h"
#include "gif/Gifctrl.h"
#include "net/SkSMTP.h"
#include "tests/TestSupport.h"
#include "tests/app/AppTestSupport.h"
#include "tests/net/SmtpPeer.h"
#include "tests/net/SmtpTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

namespace {

using plix::test::TakeMessages;

// Splits a message at its first empty line: the header lines and the body lines.
std::pair<std::vector<std::string>, std::vector<std::string>>
SplitMessage(const std::string& content) {
    std::pair<std::vector<std::string>, std::vector<std::string>> parts;
    bool inBody = false;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        const std::string line =
            content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? content.size() : end + 2;
        if (!inBody && line.empty()) {
            inBody = true;
            continue;
        }
        (inBody ? parts.second : parts.first).push_back(line);
    }
    return parts;
}

class SubmissionTest : public ::testing::Test {
protected:
    Settings MailSettings(int port) const {
        Settings settings = Settings::Defaults();
        settings.MailHost = "127.0.0.1";
        settings.MailPort = port;
        settings.MailFrom = "orders@vendor.test";
        settings.MailTo = "install@vendor.test";
        settings.MailCc = "sales@vendor.test";
        settings.MailBcc = "archive@vendor.test";
        settings.OrderHost = "127.0.0.1:" + std::to_string(browserPort);
        settings.MailTimeout = 10000;
        return settings;
    }

    // Fills the window with order, goes to the program stage and presses "Submit".
    void Submit(TForm2& form, const OrderRecord& order) {
        if (form.size() != TForm2::ProgramClientSize) {
            plix::test::TypeOrder(form, order);
            QTest::mouseClick(form.Next, Qt::LeftButton);
            ASSERT_EQ(form.size(), TForm2::ProgramClientSize);
        }
        QTest::mouseClick(form.btnInstall, Qt::LeftButton);
    }

    // The window after a failure: enabled, in the program stage, entries kept.
    static void ExpectReadyForAnotherTry(TForm2& form, const OrderRecord& order) {
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.isEnabled());
        EXPECT_EQ(form.size(), TForm2::ProgramClientSize);
        EXPECT_EQ(form.Order().ACompanyName, order.ACompanyName);
        EXPECT_EQ(form.Order().Price, order.Price);
        EXPECT_EQ(Sending, nullptr) << "the dialog is gone";
    }

    void SetUp() override { TakeMessages(); }

    int browserPort = plix::test::FreeLoopbackPort();
};

TEST_F(SubmissionTest, OrderReachesTheMailboxAsTheOrderPage) {
    smtptest::MailServer server;
    struct Case {
        const char* name;
        std::string contactEmail;
        std::string mailFrom;
    } const cases[] = {
        {"contact e-mail given", "buyer@distributor.test", "buyer@distributor.test"},
        {"no contact e-mail", "", "orders@vendor.test"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        OrderRecord order = plix::test::FullOrder();
        order.ACemail = c.contactEmail;
        TForm2 form(MailSettings(server.Port()));
        form.show();
        Submit(form, order);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Success !!!"});
        EXPECT_FALSE(form.isVisible()) << "the window closes after success";

        const auto messages = server.Messages();
        ASSERT_EQ(messages.size(), i + 1);
        const smtptest::Received& mail = messages.back();
        EXPECT_EQ(mail.mailFrom, c.mailFrom);
        EXPECT_EQ(mail.rcptTos,
                  (std::vector<std::string>{"install@vendor.test", "sales@vendor.test",
                                            "archive@vendor.test"}));
        EXPECT_EQ(mail.helo, order.CCompanyName);
        const auto [header, body] = SplitMessage(mail.content);
        const std::set<std::string> headerLines(header.begin(), header.end());
        for (const std::string line :
             {"Subject: PLIX Install", "To: install@vendor.test", "CC: sales@vendor.test",
              "Content-Type: text/html; charset=us-ascii"}) {
            EXPECT_TRUE(headerLines.contains(line)) << line << "\n" << mail.content.substr(0, 900);
        }
        for (const auto& line : header) {
            EXPECT_EQ(line.find("archive@vendor.test"), std::string::npos)
                << "blind copy in " << line;
        }
        // One empty line begins the body, then the 47 lines of the page.
        const core::StringList page =
            BuildOrderPage(order, "127.0.0.1:" + std::to_string(browserPort));
        std::vector<std::string> expected{""};
        expected.insert(expected.end(), page.begin(), page.end());
        EXPECT_EQ(body, expected);
    }
}

// The received page in a real browser: the tables show what was typed, and "DataBase" sends
// every value to the order page.
TEST_F(SubmissionTest, ReceivedPageShowsAndSubmitsTheOrder) {
    if (!plix::test::BrowserAvailable()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "node, Chromium or playwright-core missing";
        }
        GTEST_SKIP() << "node, Chromium or playwright-core missing (scripts/test installs them)";
    }
    smtptest::MailServer server;
    OrderRecord order = plix::test::FullOrder();
    order.ACompanyName = "O'Brien <b>Textiles</b>";
    TForm2 form(MailSettings(server.Port()));
    form.show();
    plix::test::TypeOrder(form, order);
    // Typed through an input method in real life; key events carry only ASCII here.
    order.CCompanyName = "\xE4\xB8\xAD\xE5\x9B\xBD\xE7\xBA\xBA\xE7\xBB\x87"; // 中国纺织
    form.edCCompanyName->setText(QString::fromStdString(order.CCompanyName));
    QTest::mouseClick(form.Next, Qt::LeftButton);
    Submit(form, order);
    ASSERT_EQ(TakeMessages(), std::vector<std::string>{"Success !!!"});
    ASSERT_EQ(server.Messages().size(), 1U);
    const auto body = SplitMessage(server.Messages()[0].content).second;

    plix::test::TempDir folder;
    const auto pageFile = folder / "received.html";
    {
        std::ofstream page(pageFile, std::ios::binary);
        for (const auto& line : body) {
            page << line << "\r\n";
        }
    }
    // The page names no character set, so a browser submits characters outside Latin-1 as
    // numeric character references.
    EXPECT_EQ(plix::test::CheckPageInBrowser(
                  pageFile, order, browserPort, {order.ACompanyName, order.CCompanyName},
                  {{"edccompanyname", "&#20013;&#22269;&#32442;&#32455;"}}),
              "");
}

TEST_F(SubmissionTest, FailuresShowTheirMessageAndASecondSubmitSucceeds) {
    smtptest::MailServer working;
    struct Case {
        const char* name;
        SmtpPeer::Replies replies;
        int timeOut;
        std::string message; // the reply line, as read, or the session's time-out text
    } const cases[] = {
        {"rejected after DATA",
         [] {
             auto replies = SmtpPeer::DefaultReplies();
             replies["."] = "554 5.6.0 Message refused by policy\r\n";
             return replies;
         }(),
         10000, "554 5.6.0 Message refused by policy\r\n"},
        {"never answers", SmtpPeer::Replies{{"GREETING", ""}}, 700, "Socket readln aborted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(c.replies);
        Settings settings = MailSettings(peer.Port());
        settings.MailTimeout = c.timeOut;
        TForm2 form(settings);
        form.show();
        const OrderRecord order = plix::test::FullOrder();
        Submit(form, order);
        const auto messages = TakeMessages();
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        ExpectReadyForAnotherTry(form, order);

        form.SkSMTP1->Port = working.Port();
        const auto before = working.Messages().size();
        Submit(form, order);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Success !!!"});
        EXPECT_EQ(working.Messages().size(), before + 1);
    }
}

TEST_F(SubmissionTest, ASessionLeftOpenIsClosedFirst) {
    SmtpPeer peer(SmtpPeer::DefaultReplies());
    TForm2 form(MailSettings(peer.Port()));
    form.show();
    form.SkSMTP1->Connect(); // an earlier attempt left this open
    ASSERT_TRUE(form.SkSMTP1->Connected);
    Submit(form, plix::test::FullOrder());
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Success !!!"});
    EXPECT_EQ(peer.Connections(), 2);
    const auto transcript = peer.Transcript();
    // The first session ends with QUIT before the second one's HELO.
    const auto quit = std::find(transcript.begin(), transcript.end(), "QUIT");
    ASSERT_NE(quit, transcript.end());
    EXPECT_NE(std::find(quit, transcript.end(), "HELO " + plix::test::FullOrder().CCompanyName),
              transcript.end());
}

// While the client waits for a slow server, the dialog is shown, the window is disabled, and
// the animation advances.
TEST_F(SubmissionTest, DialogAnimatesWhileTheMailIsSent) {
    auto slowGreeting = [](SmtpPeer::Connection& connection, const std::string&) {
        if (connection.Pause(1600)) {
            connection.Send("220 slow.test ESMTP\r\n");
        }
    };
    SmtpPeer peer(SmtpPeer::DefaultReplies(), {{"GREETING", slowGreeting}});
    TForm2 form(MailSettings(peer.Port()));
    form.show();
    std::set<int> framesSeen;
    bool dialogShown = false;
    bool windowDisabled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (Sending != nullptr) {
            dialogShown = dialogShown || Sending->isVisible();
            windowDisabled = windowDisabled || !form.isEnabled();
            framesSeen.insert(Sending->GIFAnimator1->FrameIndex());
        }
    });
    watch.start(5);
    Submit(form, plix::test::FullOrder());
    watch.stop();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Success !!!"});
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(windowDisabled);
    // The first step comes after a second, then one every 50 ms.
    EXPECT_GE(framesSeen.size(), 4U);
}

} // namespace
