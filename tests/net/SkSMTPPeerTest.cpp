// The SMTP client against a scripted peer: the exact command transcript, every refusal and
// its text, multi-line replies, a server that closes, falls silent or never ends a reply, and
// refusal of header and command injection before anything is sent.
#include "net/LazyBody.h"
#include "tests/TestSupport.h"
#include "tests/net/SmtpPeer.h"
#include "tests/net/SmtpTestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using namespace smtptest;

namespace {

using plix::test::MessageOf;

using Strings = std::vector<std::string>;

// Every send carries one To entry with a display name, one CC and one BCC. The body line holding
// only "." must go out as "..".
void FillMessage(TSkSMTP& smtp) {
    auto& message = smtp.PostMessage();
    message.FromAddress = "from@example.com";
    message.ToAddress = {"Vendor <to@example.com>"};
    message.ToCarbonCopy = {"cc@example.com"};
    message.ToBlindCarbonCopy = {"bcc@example.com"};
    message.Subject = "Order";
    message.Body = {"line one", ".", "last"};
}

// A steady clock, so changes to the wall clock cannot skew the time bounds.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SkSMTPPeer, TranscriptOfAWholeSession) {
    SmtpPeer peer;
    auto smtp = MakeClient(peer.Port());
    FillMessage(*smtp);
    int connects = 0;
    smtp->OnConnect = [&](QObject*) { ++connects; };
    int nestedCalls = 0;
    // The call to SendMail inside the handler returns at once. The transcript below has only one
    // session, and the handler runs just once.
    smtp->OnSendStart = [&](QObject*) {
        // SendMail is not re-entrant: a call from a handler returns at once.
        smtp->SendMail();
        ++nestedCalls;
    };
    smtp->Connect();
    EXPECT_EQ(connects, 1);
    smtp->SendMail();
    smtp->Disconnect();
    EXPECT_EQ(nestedCalls, 1);
    // RSET comes before MAIL. RCPT carries only the bracketed address, without the display name.
    // BCC gets an RCPT but no header line. The peer records all the data up to the final dot as a
    // single entry, with the lone "." stuffed to "..".
    const Strings expected = {"HELO client.test",
                              "RSET",
                              "MAIL FROM:<from@example.com>",
                              "RCPT TO:<to@example.com>",
                              "RCPT TO:<cc@example.com>",
                              "RCPT TO:<bcc@example.com>",
                              "DATA",
                              "From: <from@example.com>\r\n"
                              "To: Vendor <to@example.com>\r\n"
                              "CC: cc@example.com\r\n"
                              "Subject: Order\r\n"
                              "Mime-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=us-ascii\r\n"
                              "\r\n\r\n"
                              "line one\r\n..\r\nlast\r\n",
                              ".",
                              "QUIT"};
    EXPECT_EQ(peer.Transcript(), expected);
    // Disconnect leaves the client not connected.
    EXPECT_FALSE(smtp->Connected);
}

TEST(SkSMTPPeer, RefusalsRaiseTheReplyLine) {
    struct Case {
        const char* name;
        SmtpPeer::Replies replies;
        bool failsInConnect;
        std::string error;
        int failures;       // OnFailure calls expected
        std::string before; // the command that failed: only QUIT follows it
    };
    // Each case overrides one reply of the peer. A HELO refusal raises "Authentication failed",
    // not the reply text. Only the refusal after the data's final dot counts as an OnFailure call.
    const Case cases[] = {
        {"greeting",
         {{"GREETING", "554 No service here\r\n"}},
         true,
         "554 No service here\r\n",
         0,
         ""},
        {"HELO",
         {{"HELO", "501 Bad name\r\n"}},
         true,
         "Authentication failed",
         0,
         "HELO client.test"},
        {"RSET", {{"RSET", "421 Busy\r\n"}}, false, "421 Busy\r\n", 0, "RSET"},
        {"MAIL FROM",
         {{"MAIL", "553 Sender refused\r\n"}},
         false,
         "553 Sender refused\r\n",
         0,
         "MAIL FROM:<from@example.com>"},
        {"DATA", {{"DATA", "554 No data now\r\n"}}, false, "554 No data now\r\n", 0, "DATA"},
        // Only 354 opens the data; after any other reply the message must not follow as if it
        // were commands.
        {"DATA answered 250", {{"DATA", "250 OK\r\n"}}, false, "250 OK\r\n", 0, "DATA"},
        {"DATA answered 334", {{"DATA", "334 Go on\r\n"}}, false, "334 Go on\r\n", 0, "DATA"},
        {"end of data", {{".", "552 Too big\r\n"}}, false, "552 Too big\r\n", 1, "."},
        {"multi-line refusal",
         {{"MAIL", "550-First line\r\n550-Second\r\n550 Last line\r\n"}},
         false,
         "550 Last line\r\n",
         0,
         "MAIL FROM:<from@example.com>"},
        // A reply whose lines carry different codes (or a line without one) is ambiguous.
        {"greeting ending in another code",
         {{"GREETING", "220-Welcome\r\n554 No service for you\r\n"}},
         true,
         "554 No service for you\r\n",
         0,
         ""},
        {"acceptance ending in a refusal",
         {{"MAIL", "250-Sender OK\r\n550 Sender refused\r\n"}},
         false,
         "550 Sender refused\r\n",
         0,
         "MAIL FROM:<from@example.com>"},
        {"continuation without a code",
         {{"RSET", "250-OK\r\nsomething else\r\n"}},
         false,
         "something else\r\n",
         0,
         "RSET"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh peer, so each transcript holds one session only.
        SmtpPeer peer(test.replies);
        auto smtp = MakeClient(peer.Port());
        FillMessage(*smtp);
        int failures = 0;
        int successes = 0;
        smtp->OnFailure = [&](QObject*) { ++failures; };
        smtp->OnSuccess = [&](QObject*) { ++successes; };
        if (test.failsInConnect) {
            EXPECT_EQ(MessageOf([&] { smtp->Connect(); }), test.error);
            EXPECT_FALSE(smtp->Connected);
            // A failed connect still sends QUIT before it closes.
            EXPECT_EQ(peer.Transcript().back(), "QUIT") << "a failed connect says goodbye";
        } else {
            smtp->Connect();
            // The exception text is the last line of the reply, CRLF included.
            EXPECT_EQ(MessageOf([&] { smtp->SendMail(); }), test.error);
            // The connection stays open, the recipients stay, the client is not busy.
            EXPECT_TRUE(smtp->Connected);
            EXPECT_FALSE(smtp->Busy());
            // The recipients are kept, so the same message can be sent again.
            EXPECT_EQ(smtp->PostMessage().ToAddress.Count(), 1);
            smtp->Disconnect();
        }
        EXPECT_EQ(failures, test.failures);
        EXPECT_EQ(successes, 0);
        const Strings transcript = peer.Transcript();
        // The failing command is followed only by QUIT. A refused greeting has no failing command,
        // so QUIT must come last.
        const Strings expectedEnd =
            test.before.empty() ? Strings{"QUIT"} : Strings{test.before, "QUIT"};
        ASSERT_GE(transcript.size(), expectedEnd.size());
        EXPECT_EQ(Strings(transcript.end() - static_cast<std::ptrdiff_t>(expectedEnd.size()),
                          transcript.end()),
                  expectedEnd);
    }
}

TEST(SkSMTPPeer, RefusedRecipientIsReportedOnly) {
    // Only addresses containing "copy@" are refused, and with a two-line reply. Every other RCPT
    // gets 250.
    SmtpPeer peer({}, {{"RCPT", [](SmtpPeer::Connection& connection, const std::string& line) {
                            connection.Send(line.find("copy@") != std::string::npos
                                                ? "550-5.1.1 No such user\r\n550 5.1.1 Really\r\n"
                                                : "250 OK\r\n");
                        }}});
    auto smtp = MakeClient(peer.Port());
    FillMessage(*smtp);
    smtp->PostMessage().ToCarbonCopy = {"Copy <copy@example.com>"};
    Strings refused;
    // The handler receives the entry as it was written, display name included.
    smtp->OnRecipientNotFound = [&](QObject*, const std::string& entry) {
        refused.push_back(entry);
    };
    smtp->Connect();
    smtp->SendMail();
    smtp->Disconnect();
    // With this handler the refusal is only reported. The other recipients and the data still go
    // out.
    EXPECT_EQ(refused, Strings{"Copy <copy@example.com>"});
    // The two-line refusal was read whole: DATA got its own reply.
    const Strings transcript = peer.Transcript();
    EXPECT_EQ(transcript.back(), "QUIT");
    // "." just before QUIT shows that the data was ended.
    EXPECT_EQ(transcript[transcript.size() - 2], ".");

    // A handler may end the send at the refusal, with the refusal's last line, before DATA.
    smtp->PostMessage().ToCarbonCopy = {"Copy <copy@example.com>"};
    smtp->PostMessage().ToBlindCarbonCopy = {"bcc@example.com"};
    // Throwing from the handler ends the send. Reply() holds the refusal's last line.
    smtp->OnRecipientNotFound = [&](QObject*, const std::string&) {
        throw core::Exception(smtp->Reply());
    };
    int successes = 0;
    smtp->OnSuccess = [&](QObject*) { ++successes; };
    smtp->Connect();
    EXPECT_EQ(MessageOf([&] { smtp->SendMail(); }), "550 5.1.1 Really\r\n");
    EXPECT_EQ(successes, 0);
    EXPECT_FALSE(smtp->Busy());
    // After the thrown refusal, Failed() is true and Busy() is false.
    EXPECT_TRUE(smtp->Failed());
    smtp->Disconnect();
    const Strings second = peer.Transcript();
    // The CC refusal is the last RCPT sent. The BCC recipient and DATA never follow it.
    EXPECT_EQ(Strings(second.end() - 2, second.end()),
              (Strings{"RCPT TO:<copy@example.com>", "QUIT"}));
}

TEST(SkSMTPPeer, HeloRefusedOnceWithAHandler) {
    for (const bool handlerFixes : {true, false}) {
        SCOPED_TRACE(handlerFixes ? "handler fixes" : "handler gives up");
        // Only "HELO second" is accepted. "first" and "third" are refused.
        SmtpPeer peer({}, {{"HELO", [](SmtpPeer::Connection& connection, const std::string& line) {
                                connection.Send(line == "HELO second" ? "250 Hello\r\n"
                                                                      : "550 Who are you\r\n");
                            }}});
        auto smtp = MakeClient(peer.Port());
        smtp->UserID = "first";
        int calls = 0;
        // The handler changes the HELO argument and sets `handled`, so the client tries HELO once
        // more.
        smtp->OnAuthenticationFailed = [&](QObject*, bool& handled) {
            ++calls;
            smtp->UserID = handlerFixes ? "second" : "third";
            handled = true;
        };
        if (handlerFixes) {
            smtp->Connect();
            EXPECT_TRUE(smtp->Connected);
            smtp->Disconnect();
            EXPECT_EQ(peer.Transcript(), (Strings{"HELO first", "HELO second", "QUIT"}));
        } else {
            // The second HELO is refused as well. The client gives up with "Authentication failed"
            // and never calls the handler a second time, so `calls` stays 1.
            EXPECT_EQ(MessageOf([&] { smtp->Connect(); }), "Authentication failed");
            EXPECT_EQ(peer.Transcript(), (Strings{"HELO first", "HELO third", "QUIT"}));
        }
        EXPECT_EQ(calls, 1);
    }
}

TEST(SkSMTPPeer, MultiLineGreetingAndHelo) {
    // The connect succeeds even though one line of the greeting begins with a blank. ReplyNumber
    // comes from the last line of the HELO reply.
    SmtpPeer peer(
        SmtpPeer::Replies{{"GREETING", "220-peer.test\r\n a line that begins with a blank\r\n"
                                       "220-second line\r\n220 ready\r\n"},
                          {"HELO", "250-peer.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n"}});
    auto smtp = MakeClient(peer.Port());
    FillMessage(*smtp);
    smtp->Connect();
    EXPECT_EQ(smtp->ReplyNumber, 250);
    smtp->SendMail();
    smtp->Disconnect();
    // 10 entries: HELO, RSET, MAIL, three RCPT, DATA, the data, "." and QUIT.
    EXPECT_EQ(peer.Transcript().size(), 10u);
}

TEST(SkSMTPPeer, QuitAnsweredWith340OrMore) {
    // A QUIT answered with 421 raises the reply text, but the socket is closed anyway.
    SmtpPeer peer(SmtpPeer::Replies{{"QUIT", "421 Closing anyway\r\n"}});
    auto smtp = MakeClient(peer.Port());
    smtp->Connect();
    EXPECT_EQ(MessageOf([&] { smtp->Disconnect(); }), "421 Closing anyway\r\n");
    EXPECT_FALSE(smtp->Connected) << "the socket is closed anyway";
}

TEST(SkSMTPPeer, ServerClosingMidSessionIsNoSuccess) {
    for (const char* key : {"GREETING", "HELO", "MAIL", "RCPT", "DATA", "."}) {
        SCOPED_TRACE(key);
        // The reply for one step at a time is "<close>". Whichever step it hits, the session must
        // end in an ESockError, never a success.
        SmtpPeer peer(SmtpPeer::Replies{{key, "<close>"}});
        auto smtp = MakeClient(peer.Port());
        FillMessage(*smtp);
        int successes = 0;
        smtp->OnSuccess = [&](QObject*) { ++successes; };
        // GREETING and HELO are handled inside Connect, so SendMail never runs for them and there
        // is no session to close.
        const bool inConnect = std::string(key) == "GREETING" || std::string(key) == "HELO";
        std::string error;
        // Only ESockError is caught. Any other exception type escapes and fails the test.
        try {
            smtp->Connect();
            smtp->SendMail();
        } catch (const ESockError& failure) {
            error = failure.what();
        }
        EXPECT_FALSE(error.empty()) << "a closed connection must not pass for delivery";
        EXPECT_EQ(successes, 0);
        if (!inConnect) {
            // Whatever the socket said, the session can be closed and used again.
            try {
                smtp->Disconnect();
            } catch (const core::Exception&) {
            }
        }
        EXPECT_FALSE(smtp->Busy());
    }
}

// A failure costs one time-out: the goodbye that follows it waits only briefly for an answer,
// however long the time-out is.
TEST(SkSMTPPeer, GoodbyeAfterAFailureWaitsOnlyBriefly) {
    constexpr int timeOut = 3000;
    // FailedGoodbyeWait is in milliseconds. This converts it to seconds to compare with the
    // measured times.
    constexpr double goodbye = TSkSMTP::FailedGoodbyeWait / 1000.0;
    {
        SCOPED_TRACE("silent server");
        // The empty replies make the peer send nothing for the greeting or for QUIT.
        SmtpPeer peer(SmtpPeer::Replies{{"GREETING", ""}, {"QUIT", ""}});
        auto smtp = MakeClient(peer.Port());
        smtp->TimeOut = timeOut;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(MessageOf([&] { smtp->Connect(); }), "Socket readln aborted");
        const double seconds = SecondsSince(start);
        // Time-outs may end up to 5 % early or late.
        EXPECT_GE(seconds, 0.95 * timeOut / 1000.0 - 0.01);
        EXPECT_LT(seconds, timeOut / 1000.0 + goodbye + 1.0) << "not two time-outs";
        // Only QUIT reaches the peer. HELO is never sent without a greeting.
        EXPECT_EQ(peer.Transcript(), Strings{"QUIT"});
        EXPECT_FALSE(smtp->Busy());
        EXPECT_FALSE(smtp->Connected);
    }
    {
        SCOPED_TRACE("final reply later than the time-out");
        // After the final dot the peer waits 9000 ms (three times 3000 ms), far past the client's
        // 1500 ms time-out.
        SmtpPeer peer({}, {{".", [](SmtpPeer::Connection& connection, const std::string&) {
                                connection.Pause(3 * timeOut);
                            }}});
        auto smtp = MakeClient(peer.Port());
        smtp->TimeOut = timeOut / 2;
        FillMessage(*smtp);
        smtp->Connect();
        EXPECT_EQ(MessageOf([&] { smtp->SendMail(); }), "Socket readln aborted");
        EXPECT_TRUE(smtp->Failed());
        const auto start = std::chrono::steady_clock::now();
        // QUIT is not answered either. Disconnect raises after the brief goodbye wait and clears
        // Failed().
        EXPECT_EQ(MessageOf([&] { smtp->Disconnect(); }), "Socket readln aborted");
        EXPECT_LT(SecondsSince(start), goodbye + 0.5);
        EXPECT_FALSE(smtp->Connected) << "the socket is closed anyway";
        EXPECT_FALSE(smtp->Failed());
    }
    {
        SCOPED_TRACE("QUIT unanswered after a success, with QuitTimeOut");
        SmtpPeer peer(SmtpPeer::Replies{{"QUIT", ""}});
        auto smtp = MakeClient(peer.Port());
        smtp->TimeOut = timeOut;
        // After a success, QUIT waits for QuitTimeOut (300 ms) instead of TimeOut (3000 ms). The
        // bounds of 0.25 s to 0.8 s contain the first and exclude the second.
        smtp->QuitTimeOut = 300;
        FillMessage(*smtp);
        smtp->Connect();
        smtp->SendMail();
        EXPECT_FALSE(smtp->Failed());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(MessageOf([&] { smtp->Disconnect(); }), "Socket readln aborted");
        const double seconds = SecondsSince(start);
        EXPECT_GE(seconds, 0.25);
        EXPECT_LT(seconds, 0.8);
        EXPECT_FALSE(smtp->Connected);
    }
}

TEST(SkSMTPPeer, EndlessRepliesAreCut) {
    // 150 continuation lines at once: more than a reply may hold.
    std::string flood;
    for (int i = 0; i < 150; ++i) {
        // Each line is a continuation, so the reply never ends before the limit is reached.
        flood += "250-line " + std::to_string(i) + "\r\n";
    }
    {
        SmtpPeer peer(SmtpPeer::Replies{{"HELO", flood}});
        auto smtp = MakeClient(peer.Port());
        const std::string error = MessageOf([&] { smtp->Connect(); });
        // Only the start of the message is checked. The rest of the text may vary.
        EXPECT_TRUE(error.starts_with("Reply too long")) << error;
    }
    // Continuation lines dripping in slowly, each well within the time-out: the time-out
    // covers the whole reply, so the client gives up after about one time-out.
    SmtpPeer peer({}, {{"HELO", [](SmtpPeer::Connection& connection, const std::string&) {
                            // The drip would take about 6 s (60 pauses of 100 ms each). The loop
                            // ends early once Pause returns false.
                            for (int i = 0; i < 60 && connection.Pause(100); ++i) {
                                connection.Send("250-still talking\r\n");
                            }
                            connection.Send("250 done\r\n");
                        }}});
    auto smtp = MakeClient(peer.Port());
    smtp->TimeOut = 500;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { smtp->Connect(); }), "Socket readln aborted");
    // 2.5 s is well below the 6 s the drip would take, so the 500 ms time-out covers the whole
    // reply, not each line.
    EXPECT_LT(SecondsSince(start), 2.5);
}

TEST(SkSMTPPeer, UnsafeFieldsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* field;
        std::function<void(TPostMessage&)> spoil;
    };
    // Each case spoils one field. The error must name that field, and nothing past the HELO
    // already sent may reach the peer.
    const Case cases[] = {
        {"FromName", [](TPostMessage& m) { m.FromName = "Name\r\nBcc: victim@example.com"; }},
        {"FromAddress", [](TPostMessage& m) { m.FromAddress = "a@b>\r\nRCPT TO:<x@y"; }},
        {"Subject", [](TPostMessage& m) { m.Subject = "Hi\nX-Injected: 1"; }},
        {"LocalProgram", [](TPostMessage& m) { m.LocalProgram = "tool\r"; }},
        {"Date", [](TPostMessage& m) { m.Date = "today\r\n\r\nbody"; }},
        {"ReplyTo", [](TPostMessage& m) { m.ReplyTo = "r@x\nBcc: y"; }},
        {"ToAddress", [](TPostMessage& m) { m.ToAddress.Add("c@d>\r\nDATA"); }},
        {"ToCarbonCopy", [](TPostMessage& m) { m.ToCarbonCopy.Add("c@d\n"); }},
        {"ToBlindCarbonCopy", [](TPostMessage& m) { m.ToBlindCarbonCopy.Add("\rx"); }},
        {"Subject", [](TPostMessage& m) { m.Subject = std::string("zero\0byte", 9); }},
        // Addresses outside ASCII would put 8-bit text into the envelope.
        {"FromAddress",
         [](TPostMessage& m) {
             m.FromAddress = "buyer\xEF\xBC\xA0"
                             "example.com";
         }},
        {"ToAddress", [](TPostMessage& m) { m.ToAddress.Add("Li <l\xC3\xAD@example.com>"); }},
        // Addresses that would reshape MAIL FROM or RCPT TO, or make it too long.
        {"FromAddress", [](TPostMessage& m) { m.FromAddress = "x@y> SIZE=1 <x"; }},
        {"FromAddress", [](TPostMessage& m) { m.FromAddress = "two words@example.com"; }},
        {"FromAddress",
         [](TPostMessage& m) { m.FromAddress = std::string(988, 'a') + "@example.com"; }},
        {"ToAddress", [](TPostMessage& m) { m.ToAddress.Add("to@example.com> NOTIFY=NEVER"); }},
        {"ToCarbonCopy", [](TPostMessage& m) { m.ToCarbonCopy.Add("Copy <c\td@example.com>"); }},
        {"ToBlindCarbonCopy",
         [](TPostMessage& m) { m.ToBlindCarbonCopy.Add("b\x01@example.com"); }},
        {"ToAddress", [](TPostMessage& m) { m.ToAddress.Add("x\x7F@example.com"); }},
        {"ToAddress",
         [](TPostMessage& m) { m.ToAddress.Add("<" + std::string(243, 'a') + "@example.com>"); }},
    };
    // One peer serves every case, and each case gets a fresh client.
    SmtpPeer peer;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.field);
        auto smtp = MakeClient(peer.Port());
        FillMessage(*smtp);
        test.spoil(smtp->PostMessage());
        smtp->Connect();
        // The count is taken after Connect, so it includes HELO. Exactly one more entry, the QUIT,
        // may follow.
        const std::size_t before = peer.Transcript().size();
        const std::string error = MessageOf([&] { smtp->SendMail(); });
        EXPECT_NE(error.find(test.field), std::string::npos) << error;
        smtp->Disconnect();
        const Strings transcript = peer.Transcript();
        EXPECT_EQ(transcript.size(), before + 1) << "only QUIT followed";
    }

    // An address of 254 octets is the longest that goes out.
    {
        auto smtp = MakeClient(peer.Port());
        FillMessage(*smtp);
        // 242 + 12 = 254 octets.
        const std::string longest = std::string(242, 'a') + "@example.com";
        ASSERT_EQ(longest.size(), TSkSMTP::MaxAddressOctets);
        // The display name is dropped in RCPT, so the full 254-octet address reaches the command.
        smtp->PostMessage().ToAddress = {"Long <" + longest + ">"};
        smtp->Connect();
        smtp->SendMail();
        smtp->Disconnect();
        const Strings transcript = peer.Transcript();
        EXPECT_NE(std::find(transcript.begin(), transcript.end(), "RCPT TO:<" + longest + ">"),
                  transcript.end());
    }

    // The HELO argument is checked before the connection is even made.
    auto smtp = MakeClient(peer.Port());
    // An injected line in the HELO argument is refused before the socket is opened. Connections()
    // stays the same.
    smtp->UserID = "me\r\nMAIL FROM:<x@y>";
    const int connections = peer.Connections();
    EXPECT_NE(MessageOf([&] { smtp->Connect(); }).find("UserID"), std::string::npos);
    EXPECT_EQ(peer.Connections(), connections);
}

TEST(SkSMTPPeer, MissingParts) {
    SmtpPeer peer;
    auto smtp = MakeClient(peer.Port());
    FillMessage(*smtp);
    // Sending before Connect raises "Not Connected".
    EXPECT_EQ(MessageOf([&] { smtp->SendMail(); }), "Not Connected");

    smtp->Connect();
    auto& message = smtp->PostMessage();
    message.FromAddress.clear();
    // With no handler, a missing sender raises "Incomplete Header".
    EXPECT_EQ(MessageOf([&] { smtp->SendMail(); }), "Incomplete Header");
    // A handler may fill the missing sender once.
    Strings types;
    // Here the handler receives type 1 for the missing sender. It fills the sender and sets
    // `handled`, so the send goes on with the late address.
    smtp->OnHeaderIncomplete = [&](QObject*, bool& handled, int hiType) {
        types.push_back(std::to_string(hiType));
        smtp->PostMessage().FromAddress = "late@example.com";
        handled = true;
    };
    smtp->SendMail();
    EXPECT_EQ(types, Strings{"1"});
    const Strings transcript = peer.Transcript();
    EXPECT_NE(std::find(transcript.begin(), transcript.end(), "MAIL FROM:<late@example.com>"),
              transcript.end());

    // A missing attachment file: the event, then the open error.
    FillMessage(*smtp);
    message.Attachments = {"/nonexistent/missing.bin"};
    Strings missing;
    smtp->OnAttachmentNotFound = [&](QObject*, const std::string& file) {
        missing.push_back(file);
    };
    // OnAttachmentNotFound fires first. The open error is then raised to the caller.
    EXPECT_THROW(smtp->SendMail(), core::EFOpenError);
    EXPECT_EQ(missing, Strings{"/nonexistent/missing.bin"});
    smtp->Disconnect();
}

TEST(SkSMTPPeer, ExtractAddress) {
    struct Case {
        const char* entry;
        // These cases pin the extraction. The first bracketed part wins ("A <b> <c>" gives "b"),
        // an unclosed bracket still gives what follows it, and a part up to a colon and a part
        // after a trailing colon are both dropped. Empty brackets give "", and blanks outside
        // brackets are kept.
        const char* address;
    } const cases[] = {
        {"Name <a@b.c>", "a@b.c"}, {"<a@b.c>", "a@b.c"},
        {"a@b.c", "a@b.c"},        {"SMTP:a@b.c", "a@b.c"},
        {"x:a@b.c:y", "a@b.c"},    {"Name <a@b.c", "a@b.c"},
        {"A <b> <c>", "b"},        {"", ""},
        {"Name <>", ""},           {" spaced@b.c ", " spaced@b.c "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.entry);
        EXPECT_EQ(TSkSMTP::ExtractAddress(test.entry), test.address);
    }
}

} // namespace

namespace {

TEST(SkSMTPPeer, ServerThatStopsReadingTheBodyEndsWithTheTimeOut) {
    // After its 354 the peer reads nothing more; a 16 MB attachment fills the socket buffers.
    SmtpPeer peer({}, {{"DATA", [](SmtpPeer::Connection& connection, const std::string&) {
                            // After 354 the peer pauses 20 s without reading, so the client's
                            // writes stall once the socket buffers are full.
                            connection.Send("354 Go ahead\r\n");
                            connection.Pause(20000);
                        }}});
    plix::test::TempDir temp;
    const auto file = temp / "big.bin";
    {
        // 16 << 20 is 16 MiB of random bytes, far more than the socket buffers hold.
        std::string data(16 << 20, '\0');
        std::mt19937 random(1);
        for (auto& byte : data) {
            byte = static_cast<char>(random() >> 24);
        }
        std::ofstream(file, std::ios::binary) << data;
    }
    auto smtp = MakeClient(peer.Port());
    // With a 400 ms time-out, the stalled send must fail with "Socket send aborted" well within 5
    // s.
    smtp->TimeOut = 400;
    FillMessage(*smtp);
    smtp->PostMessage().Attachments = {file.string()};
    int packets = 0;
    smtp->OnPacketSent = [&](QObject*) { ++packets; };
    smtp->Connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { smtp->SendMail(); }), "Socket send aborted");
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_GT(packets, 0) << "the caller's own handler still runs";
    EXPECT_GT(smtp->BytesSent, 0);
    EXPECT_FALSE(smtp->Busy());
    // Even QUIT waits for room in the full socket buffer: the whole goodbye is bounded.
    const auto goodbyeStart = std::chrono::steady_clock::now();
    // The Disconnect message is ignored. Only the time is checked, and it must stay within
    // FailedGoodbyeWait plus 0.5 s.
    MessageOf([&] { smtp->Disconnect(); });
    EXPECT_LT(SecondsSince(goodbyeStart), TSkSMTP::FailedGoodbyeWait / 1000.0 + 0.5);
    EXPECT_FALSE(smtp->Connected);
}

} // namespace

namespace {

TEST(SkSMTPPeer, MalformedRepliesNeverPassForAcceptance) {
    struct Case {
        const char* name;
        std::string reply;
        // Where `error` is empty, only the fact of an exception is checked, not its text.
        std::string error; // "" when only the exception matters
    };
    const Case cases[] = {
        {"no reply code", "garbage\r\n", "garbage\r\n"},
        {"not SMTP", "HTTP/1.1 400 Bad Request\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"binary", std::string("\0\xff\x01 x\r\n", 7), ""},
        {"number out of range", "99999 big\r\n", ""},
        {"no line feed for 200 KB", std::string(200000, 'x'), ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SmtpPeer peer(SmtpPeer::Replies{{"MAIL", test.reply}});
        auto smtp = MakeClient(peer.Port());
        smtp->TimeOut = 2000;
        FillMessage(*smtp);
        int successes = 0;
        smtp->OnSuccess = [&](QObject*) { ++successes; };
        smtp->Connect();
        bool raised = false;
        try {
            smtp->SendMail();
        } catch (const core::Exception& error) {
            raised = true;
            if (!test.error.empty()) {
                EXPECT_EQ(error.what(), test.error);
            }
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(successes, 0);
        EXPECT_FALSE(smtp->Busy());
        const Strings transcript = peer.Transcript();
        // No DATA in the transcript shows the malformed MAIL reply was never taken as acceptance.
        EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "DATA"), 0);
    }
}

} // namespace

namespace {

// SendMail encodes base64 attachments while it sends the body; the bytes on the wire are still
// exactly those BuildMessage composes, for files around a line and around a piece.
TEST(SkSMTPPeer, AttachmentsGoOutAsBuildMessageComposesThem) {
    plix::test::TempDir temp;
    // This is the same piece size as PieceInput in the LazyBody tests: 0, 1, 45, 46, one piece,
    // and two pieces plus 46 bytes.
    constexpr std::size_t piece = mime::LazyBody::LinesPerPiece * TSkUUProcessor::BytesPerLine;
    const std::size_t sizes[] = {0, 1, 45, 46, piece, 2 * piece + 46};
    Strings files;
    std::mt19937 random(4);
    for (const std::size_t size : sizes) {
        std::string bytes(size, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random() >> 24);
        }
        // The size in the file name keeps each file's events distinct.
        files.push_back((temp / ("a" + std::to_string(size) + ".bin")).string());
        std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    for (const UUMethods method : {UUMethods::uuMime, UUMethods::uuCode}) {
        SCOPED_TRACE(method == UUMethods::uuMime ? "base64" : "UU");
        SmtpPeer peer;
        auto smtp = MakeClient(peer.Port());
        FillMessage(*smtp);
        // With ClearParams off, the message keeps its fields after the send, so BuildMessage below
        // composes the same message again.
        smtp->ClearParams = false;
        smtp->EncodeType = method;
        for (const auto& file : files) {
            smtp->PostMessage().Attachments.Add(file);
        }
        Strings events;
        smtp->OnSendStart = [&](QObject*) { events.push_back("send"); };
        smtp->OnEncodeStart = [&](QObject*, const std::string& file) {
            events.push_back("start " + file);
        };
        smtp->OnEncodeEnd = [&](QObject*, const std::string& file) {
            events.push_back("end " + file);
        };
        smtp->Connect();
        smtp->SendMail();
        smtp->Disconnect();

        // Base64 parts are encoded once the commands are through; UU parts before them.
        Strings expectedEvents;
        for (const auto& file : files) {
            expectedEvents.push_back("start " + file);
            expectedEvents.push_back("end " + file);
        }
        expectedEvents.insert(
            method == UUMethods::uuMime ? expectedEvents.begin() : expectedEvents.end(), "send");
        EXPECT_EQ(events, expectedEvents);

        const Strings transcript = peer.Transcript();
        const auto data = std::find(transcript.begin(), transcript.end(), "DATA");
        // DATA must be followed by the message entry and then the final ".".
        ASSERT_TRUE(data != transcript.end() && data + 2 < transcript.end());
        // This is the boundary of the message that was sent. BuildMessage makes a new one, so each
        // occurrence of the new boundary in `composed` is replaced by the old one before the texts
        // are compared.
        const std::string boundary = smtp->Boundary();
        smtp->BuildMessage();
        std::string composed =
            smtp->FinalHeader().Text() + "\r\n\r\n" + smtp->BodyStream().ToString();
        for (auto at = composed.find(smtp->Boundary()); at != std::string::npos;
             at = composed.find(smtp->Boundary(), at + boundary.size())) {
            composed.replace(at, boundary.size(), boundary);
        }
        // The data sent must match the composed header, the separator and the body byte for byte.
        EXPECT_TRUE(*(data + 1) == composed)
            << (data + 1)->size() << " bytes sent, " << composed.size() << " composed";
    }
}

// An attachment cut short after the message was composed fails the send while its data goes
// out: the data is never ended, so the server keeps no shortened message.
TEST(SkSMTPPeer, AttachmentCutShortWhileItIsSentIsNeverDelivered) {
    plix::test::TempDir temp;
    const auto file = temp / "shrinks.bin";
    std::ofstream(file, std::ios::binary) << std::string(300000, 'x');
    SmtpPeer peer;
    auto smtp = MakeClient(peer.Port());
    FillMessage(*smtp);
    smtp->PostMessage().Attachments = {file.string()};
    // The file is cut to 1000 bytes after its size was taken but before its data is read.
    smtp->OnSendStart = [&](QObject*) { std::filesystem::resize_file(file, 1000); };
    int successes = 0;
    smtp->OnSuccess = [&](QObject*) { ++successes; };
    smtp->Connect();
    // The short file raises EReadError with "Stream read error", and no success is reported.
    EXPECT_EQ(MessageOf<core::EReadError>([&] { smtp->SendMail(); }), "Stream read error");
    EXPECT_EQ(successes, 0);
    EXPECT_FALSE(smtp->Busy());
    MessageOf([&] { smtp->Disconnect(); });
    const Strings transcript = peer.Transcript();
    // DATA was sent but "." never was, so the data is left unended.
    EXPECT_NE(std::find(transcript.begin(), transcript.end(), "DATA"), transcript.end());
    EXPECT_EQ(std::find(transcript.begin(), transcript.end(), "."), transcript.end());
}

} // namespace
