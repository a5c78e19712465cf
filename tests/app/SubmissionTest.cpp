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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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

    // The order page of order as the window writes it for these settings.
    core::StringList Page(const OrderRecord& order) const {
        return BuildOrderPage(order, "127.0.0.1:" + std::to_string(browserPort));
    }

    // The header lines and body of a mail that carries the whole order: the sender's line, the
    // vendor's two visible recipients (never the blind copy), the subject, the content type,
    // then one empty line and the 47 lines of the page.
    void ExpectWholeMail(const std::string& content, const OrderRecord& order,
                         const std::string& mailFrom) const {
        const auto [header, body] = SplitMessage(content);
        const std::set<std::string> headerLines(header.begin(), header.end());
        // The company name holds a ".", so it goes out as a quoted string.
        const std::string fromLine = "From: \"" + order.ACompanyName + "\"<" + mailFrom + ">";
        ASSERT_EQ(order.ACompanyName, plix::test::FullOrder().ACompanyName);
        ASSERT_FALSE(header.empty());
        EXPECT_EQ(header.front(), fromLine);
        for (const std::string& line :
             {fromLine, std::string("Subject: PLIX Install"),
              std::string("To: install@vendor.test"), std::string("CC: sales@vendor.test"),
              std::string("Mime-Version: 1.0"),
              std::string("Content-Type: text/html; charset=us-ascii")}) {
            EXPECT_TRUE(headerLines.contains(line)) << line << "\n" << content.substr(0, 900);
        }
        EXPECT_EQ(header.size(), 6U) << content.substr(0, 900);
        for (const auto& line : header) {
            EXPECT_EQ(line.find("archive@vendor.test"), std::string::npos)
                << "blind copy in " << line;
        }
        const core::StringList page = Page(order);
        std::vector<std::string> expected{""};
        expected.insert(expected.end(), page.begin(), page.end());
        EXPECT_EQ(body, expected);
    }

    // A mail received by the real server: the envelope and the whole mail.
    void ExpectWholeOrder(const smtptest::Received& mail, const OrderRecord& order,
                          const std::string& mailFrom) const {
        EXPECT_EQ(mail.mailFrom, mailFrom);
        EXPECT_EQ(mail.rcptTos,
                  (std::vector<std::string>{"install@vendor.test", "sales@vendor.test",
                                            "archive@vendor.test"}));
        EXPECT_EQ(mail.helo, order.CCompanyName);
        ExpectWholeMail(mail.content, order, mailFrom);
    }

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
        ExpectWholeOrder(messages.back(), order, c.mailFrom);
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

// The order tool against mail servers that fail in the ways real ones do. Each row: what the
// server does, the message the window shows, a bound on the time the Submit takes; after a
// failure the window is ready again and a second Submit to a working server delivers the whole
// order; after a success the server got the whole order.
TEST_F(SubmissionTest, HostileServersEndInTheRightMessageWithinTheirTime) {
    using Handler = SmtpPeer::Handler;
    using Transcript = std::vector<std::string>;
    constexpr int timeOut = 3000; // the configured mail time-out of every row
    // A failure that waits for the time-out costs it once, plus the short goodbye: well less
    // than the two time-outs a goodbye awaited in full would cost (time-outs may end up to 5 %
    // early or late).
    constexpr double timedOutBound = (timeOut + TSkSMTP::FailedGoodbyeWait) / 1000.0 + 1.0;
    static_assert(timedOutBound < 0.9 * 2 * timeOut / 1000.0);
    constexpr double promptBound = 1.5;
    const std::string mailbox = "install@vendor.test";
    const std::string success = "Success !!!";
    const std::string readAborted = "Socket readln aborted";

    // Sends text until the client is gone, one piece every pause milliseconds.
    const auto endless = [](std::string text, int pause) -> Handler {
        return [text, pause](SmtpPeer::Connection& connection, const std::string&) {
            while (connection.Send(text) && connection.Pause(pause)) {
            }
        };
    };
    const auto count = [](const Transcript& transcript, const std::string& prefix) {
        return std::count_if(transcript.begin(), transcript.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
    };
    // Nothing but the goodbye follows the command that begins with prefix.
    const auto onlyQuitAfter = [](std::string prefix) {
        return [prefix](const Transcript& transcript) {
            const auto found =
                std::find_if(transcript.begin(), transcript.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
            ASSERT_NE(found, transcript.end()) << prefix;
            EXPECT_EQ(Transcript(found + 1, transcript.end()), Transcript{"QUIT"});
        };
    };

    struct Row {
        const char* name;
        SmtpPeer::Replies replies;
        std::map<std::string, Handler> handlers;
        std::string message;
        double bound; // seconds
        std::function<void(const Transcript&)> check;
    };
    const Row rows[] = {
        {"endless greeting continuation lines",
         {},
         {{"GREETING", endless("220-and more\r\n", 0)}},
         "Reply too long: more than 100 lines or 65536 bytes",
         promptBound + TSkSMTP::FailedGoodbyeWait / 1000.0,
         {}},
        {"endless reply to HELO",
         {},
         {{"HELO", endless("250-still talking\r\n", 50)}},
         readAborted,
         timedOutBound,
         {}},
        {"greeting without line end",
         {{"GREETING", "220 no line end"}, {"QUIT", ""}},
         {},
         readAborted,
         timedOutBound,
         {}},
        {"silent server", {{"GREETING", ""}, {"QUIT", ""}}, {}, readAborted, timedOutBound, {}},
        {"greeting one byte per second",
         {},
         {{"GREETING",
           [](SmtpPeer::Connection& connection, const std::string&) {
               for (const char c : std::string("220 slow.test ready\r\n")) {
                   if (!connection.Send(std::string(1, c)) || !connection.Pause(1000)) {
                       return;
                   }
               }
           }}},
         readAborted,
         timedOutBound,
         {}},
        {"replies ended by LF only",
         {{"GREETING", "220 lf.test\n"},
          {"HELO", "250 lf.test\n"},
          {"RSET", "250 OK\n"},
          {"MAIL", "250 OK\n"},
          {"RCPT", "250 OK\n"},
          {"DATA", "354 Go ahead\n"},
          {".", "250 Queued\n"},
          {"QUIT", "221 Bye\n"}},
         {},
         success,
         promptBound,
         {}},
        {"replies of a code without text",
         {{"GREETING", "220\r\n"},
          {"HELO", "250\r\n"},
          {"RSET", "250\r\n"},
          {"MAIL", "250\r\n"},
          {"RCPT", "250\r\n"},
          {"DATA", "354\r\n"},
          {".", "250\r\n"},
          {"QUIT", "221\r\n"}},
         {},
         success,
         promptBound,
         {}},
        {"421 greeting",
         {{"GREETING", "421 4.3.2 Service not available\r\n"}},
         {},
         "421 4.3.2 Service not available\r\n",
         promptBound,
         {}},
        {"HELO refused",
         {{"HELO", "550 5.7.1 Go away\r\n"}},
         {},
         "Authentication failed",
         promptBound,
         {}},
        {"connection closed after the data",
         {{".", "<close>"}},
         {},
         std::string(TSkSMTP::ClosedText),
         promptBound,
         {}},
        {"message refused at the end of data",
         {{".", "554 5.6.0 Message refused by policy\r\n"}},
         {},
         "554 5.6.0 Message refused by policy\r\n",
         promptBound,
         {}},
        {"recipients refused and DATA refused",
         {{"RCPT", "550 5.1.1 No such user\r\n"}, {"DATA", "554 5.5.1 No valid recipients\r\n"}},
         {},
         "550 5.1.1 No such user\r\n",
         promptBound,
         [&](const Transcript& transcript) {
             EXPECT_EQ(count(transcript, "RCPT"), 1);
             onlyQuitAfter("RCPT TO:<" + mailbox + ">")(transcript);
         }},
        {"vendor mailbox refused, copies accepted",
         {},
         {{"RCPT",
           [mailbox](SmtpPeer::Connection& connection, const std::string& line) {
               connection.Send(line.find(mailbox) != std::string::npos
                                   ? "550-5.1.1 Mailbox unavailable\r\n550 5.1.1 Try later\r\n"
                                   : "250 OK\r\n");
           }}},
         "550 5.1.1 Try later\r\n",
         promptBound,
         [&](const Transcript& transcript) {
             EXPECT_EQ(count(transcript, "DATA"), 0) << "the copies never get the order";
         }},
        {"a copy refused, the vendor mailbox accepted",
         {},
         {{"RCPT",
           [](SmtpPeer::Connection& connection, const std::string& line) {
               connection.Send(line.find("sales@") != std::string::npos
                                   ? "550 5.1.1 No such user\r\n"
                                   : "250 OK\r\n");
           }}},
         success,
         promptBound,
         {}},
        {"DATA answered 250",
         {{"DATA", "250 OK\r\n"}},
         {},
         "250 OK\r\n",
         promptBound,
         onlyQuitAfter("DATA")},
        {"final reply delayed past the time-out",
         {},
         {{".",
           [](SmtpPeer::Connection& connection, const std::string&) {
               if (connection.Pause(3 * timeOut)) {
                   connection.Send("250 Late\r\n");
               }
           }}},
         readAborted,
         timedOutBound,
         {}},
        {"non-numeric code", {{"GREETING", "ABC ready\r\n"}}, {}, "ABC ready\r\n", promptBound, {}},
        {"continuation lines with another code",
         {{"GREETING", "220-Welcome\r\n554 No service for you\r\n"}},
         {},
         "554 No service for you\r\n",
         promptBound,
         {}},
        {"QUIT unanswered after an accepted order",
         {{"QUIT", ""}},
         {},
         success,
         promptBound + TSkSMTP::FailedGoodbyeWait / 1000.0,
         {}},
        {"QUIT refused after an accepted order",
         {{"QUIT", "500 5.5.1 Not now\r\n"}},
         {},
         success,
         promptBound,
         {}},
    };

    smtptest::MailServer working;
    const OrderRecord order = plix::test::FullOrder();
    const auto testStart = std::chrono::steady_clock::now();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpPeer peer(row.replies, row.handlers);
        Settings settings = MailSettings(peer.Port());
        settings.MailTimeout = timeOut;
        TForm2 form(settings);
        form.show();
        // Filled in before the clock starts: only the Submit is timed.
        plix::test::TypeOrder(form, order);
        QTest::mouseClick(form.Next, Qt::LeftButton);
        ASSERT_EQ(form.size(), TForm2::ProgramClientSize);

        const auto start = std::chrono::steady_clock::now();
        Submit(form, order);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{row.message});
        EXPECT_LT(seconds, row.bound);
        const Transcript transcript = peer.Transcript();
        if (row.check) {
            row.check(transcript);
        }

        if (row.message == success) {
            // The window closes, and the server got the whole order.
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(count(transcript, "MAIL FROM:<" + order.ACemail + ">"), 1);
            for (const char* to :
                 {"install@vendor.test", "sales@vendor.test", "archive@vendor.test"}) {
                EXPECT_EQ(count(transcript, std::string("RCPT TO:<") + to + ">"), 1) << to;
            }
            const auto data = std::find(transcript.begin(), transcript.end(), "DATA");
            ASSERT_TRUE(data != transcript.end() && data + 2 < transcript.end());
            ExpectWholeMail(*(data + 1), order, order.ACemail);
            EXPECT_EQ(*(data + 2), ".");
            continue;
        }
        ExpectReadyForAnotherTry(form, order);
        // A second Submit to a working server delivers the whole order, unchanged.
        form.SkSMTP1->Port = working.Port();
        const auto before = working.Messages().size();
        Submit(form, order);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{success});
        EXPECT_FALSE(form.isVisible());
        const auto messages = working.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        ExpectWholeOrder(messages.back(), order, order.ACemail);
    }
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - testStart).count();
    EXPECT_LT(total, 60.0) << "the whole table";
}

TEST_F(SubmissionTest, ASessionLeftOpenIsClosedFirst) {
    // However its goodbye ends: a session left open decides nothing for the new order.
    for (const char* quitReply : {"221 Bye\r\n", "421 4.3.2 Closing anyway\r\n"}) {
        SCOPED_TRACE(quitReply);
        SmtpPeer peer(SmtpPeer::Replies{{"QUIT", quitReply}});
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
        EXPECT_NE(std::find(quit, transcript.end(), "."), transcript.end());
    }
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
