// The SMTP client against a real mail server (aiosmtpd): envelope, header lines and body
// bytes as received, attachments decoded by Python's email parser, and the clean-wire rules
// (no bare line ends, no line over 998 octets, 7-bit headers).
#include "tests/net/SmtpTestSupport.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using namespace smtptest;

namespace {

// Fixture whose tests all send to one MailServer held in a static pointer, so the server and its
// list of received messages outlive each test; each test also gets its own temporary directory in
// `temp`.
class SkSMTPServer : public testing::Test {
protected:
    // Runs once before the first test of the suite, so every test sends to the same server and
    // port, and messages from earlier tests remain in its list.
    static void SetUpTestSuite() { server = new MailServer(); }
    // Runs once after the last test; the pointer is reset to null so nothing can reach the deleted
    // server.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Connects, sends the message set up by prepare, disconnects; returns what the server got.
    Received Send(TSkSMTP& smtp) {
        // The server is shared, so its message list already holds mail from earlier tests;
        // recording the count first lets the check below demand exactly one new message.
        const std::size_t before = server->Messages().size();
        smtp.Connect();
        smtp.SendMail();
        smtp.Disconnect();
        const auto messages = server->Messages();
        EXPECT_EQ(messages.size(), before + 1);
        // If nothing arrived at all, back() on the empty list would be undefined, so a default
        // Received is returned and the caller's expectations fail instead of the test crashing.
        return messages.empty() ? Received{} : messages.back();
    }

    // Static so it is shared by every test of the suite; set and cleared only by the suite hooks
    // above.
    static MailServer* server;
    plix::test::TempDir temp;
};
MailServer* SkSMTPServer::server = nullptr;

// Splits on CRLF only, so a bare CR or LF stays inside a line, where ExpectCleanWire has already
// reported it. A final CRLF adds no empty line: "a\r\nb\r\n" gives {"a", "b"}, "a\r\nb" also gives
// {"a", "b"}, and empty text gives no lines.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        // When no CRLF is left, end is npos; end - start is then huge and substr clamps it to the
        // rest of the text.
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 2;
    }
    return lines;
}

// Every CR is followed by LF and every LF preceded by CR, no line is over 998 octets, and
// every byte is 7-bit.
void ExpectCleanWire(const std::string& content) {
    // The ASSERT_ macros return from this helper at the first bad byte, so at most one byte is
    // reported. The calling test goes on with its remaining checks.
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
            ASSERT_TRUE(i + 1 < content.size() && content[i + 1] == '\n') << "bare CR at " << i;
        } else if (content[i] == '\n') {
            ASSERT_TRUE(i > 0 && content[i - 1] == '\r') << "bare LF at " << i;
        }
        // The cast matters because char may be signed, and a byte of 0x80 or above would then be
        // negative and pass a plain less-than test.
        ASSERT_LT(static_cast<unsigned char>(content[i]), 0x80) << "8-bit byte at " << i;
    }
    // Lines drops the CRLF, so 998 is compared against the line without its terminator.
    for (const auto& line : Lines(content)) {
        ASSERT_LE(line.size(), 998u) << line.substr(0, 60);
    }
}

// parsed["headers"] is an array of [name, value] pairs; the first name that matches ignoring case
// wins. The "<missing>" value makes a failed EXPECT_EQ show that the header was absent, rather
// than matching an empty expectation.
std::string Header(const QJsonObject& parsed, const char* name) {
    for (const auto& pair : parsed["headers"].toArray()) {
        if (pair.toArray()[0].toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.toArray()[1].toString().toStdString();
        }
    }
    return "<missing>";
}

TEST_F(SkSMTPServer, SendsHeaderBodyAndEnvelopeExactly) {
    auto smtp = MakeClient(server->Port());
    auto& message = smtp->PostMessage();
    message.FromName = "Order Tool";
    message.FromAddress = "orders@example.com";
    message.ToAddress = {"Vendor <vendor@example.com>", "second@example.com"};
    message.ToCarbonCopy = {"Copy:cc@example.com"};
    message.ToBlindCarbonCopy = {"Hidden <bcc@example.com>"};
    message.Subject = "Order 42";
    message.LocalProgram = "Order Tool 1.0";
    // Lines that start with a dot, one of which is a lone ".", would end or alter the DATA section
    // on the wire. They can arrive unchanged, as the content check requires, only if the client
    // doubles each leading dot and the server strips the extra dot again.
    message.Body = {"<html>", ".", ".hidden", "", "..two", "end </html>"};
    smtp->SubType = TSubType::mtHtml;
    int sendStarts = 0;
    int successes = 0;
    smtp->OnSendStart = [&](QObject*) { ++sendStarts; };
    smtp->OnSuccess = [&](QObject* sender) {
        EXPECT_EQ(sender, smtp.get());
        ++successes;
    };

    const Received received = Send(*smtp);
    EXPECT_EQ(received.helo, "client.test");
    EXPECT_EQ(received.mailFrom, "orders@example.com");
    // Envelope recipients are the bare addresses in order To, CC, BCC, with display names removed.
    EXPECT_EQ(received.rcptTos,
              (std::vector<std::string>{"vendor@example.com", "second@example.com",
                                        "cc@example.com", "bcc@example.com"}));
    // No blank separates the display name from "<". The header block ends with one empty line and
    // the body starts with another, hence the two CRLF pairs.
    EXPECT_EQ(received.content, "From: Order Tool<orders@example.com>\r\n"
                                "To: Vendor <vendor@example.com>,second@example.com\r\n"
                                "CC: Copy:cc@example.com\r\n"
                                "Subject: Order 42\r\n"
                                "X-Mailer: Order Tool 1.0\r\n"
                                "Mime-Version: 1.0\r\n"
                                "Content-Type: text/html; charset=us-ascii\r\n"
                                "\r\n"
                                "\r\n"
                                "<html>\r\n.\r\n.hidden\r\n\r\n..two\r\nend </html>\r\n");
    // The BCC recipient is in the envelope only and must not show up in any header line.
    EXPECT_EQ(received.content.find("bcc@"), std::string::npos);
    EXPECT_EQ(sendStarts, 1);
    EXPECT_EQ(successes, 1);

    // ClearParams emptied the recipient lists and kept the rest; sending again lacks them.
    EXPECT_TRUE(message.ToAddress.Empty());
    EXPECT_TRUE(message.ToCarbonCopy.Empty());
    EXPECT_TRUE(message.ToBlindCarbonCopy.Empty());
    EXPECT_EQ(message.FromAddress, "orders@example.com");
    EXPECT_EQ(message.Body.Count(), 6);
    // After the lists were cleared, a second send on a live connection throws "Incomplete Header";
    // ADD_FAILURE catches the case where SendMail returns normally.
    smtp->Connect();
    try {
        smtp->SendMail();
        ADD_FAILURE() << "second SendMail without recipients";
    } catch (const core::Exception& error) {
        EXPECT_STREQ(error.what(), "Incomplete Header");
    }
    // The failed send must not leave the client marked busy, or a later send could not start.
    EXPECT_FALSE(smtp->Busy());
    smtp->Disconnect();
    EXPECT_FALSE(smtp->Connected);
}

TEST_F(SkSMTPServer, OptionalHeaderLinesAndAKeptRecipientList) {
    auto smtp = MakeClient(server->Port());
    // With ClearParams off, the recipient lists survive a send, so the same message can be sent
    // twice without refilling them.
    smtp->ClearParams = false;
    auto& message = smtp->PostMessage();
    message.FromAddress = "a@example.com";
    // Only a BCC recipient is set: the message still goes out, with no To or CC line.
    message.ToBlindCarbonCopy = {"only-hidden@example.com"};
    message.ReplyTo = "replies@example.com";
    message.Date = "Sat, 12 Dec 2026 10:00:00 +0800";
    message.Body = {"one line"};
    smtp->Connect();
    smtp->SendMail();
    smtp->SendMail(); // the lists are still filled
    smtp->Disconnect();
    const auto messages = server->Messages();
    ASSERT_GE(messages.size(), 2u);
    // The last two messages are the two sends above; both must be byte-identical.
    for (const auto& received : {messages[messages.size() - 2], messages.back()}) {
        EXPECT_EQ(received.rcptTos, std::vector<std::string>{"only-hidden@example.com"});
        // Unset fields add no header line: there is no To, CC, Subject or X-Mailer here. Reply-To
        // and Date come between From and Mime-Version.
        EXPECT_EQ(received.content, "From: <a@example.com>\r\n"
                                    "Reply-To: replies@example.com\r\n"
                                    "Date: Sat, 12 Dec 2026 10:00:00 +0800\r\n"
                                    "Mime-Version: 1.0\r\n"
                                    "Content-Type: text/plain; charset=us-ascii\r\n"
                                    "\r\n\r\none line\r\n");
    }
}

TEST_F(SkSMTPServer, AttachmentsDecodeToTheOriginalBytes) {
    // The fixed seed makes the attachment bytes the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    // 45 * 6666 + 14 bytes: the last UU line carries 14 bytes, so it begins with "." and
    // must pass the transparency rule.
    std::string binary(45 * 6666 + 14, '\0');
    for (auto& byte : binary) {
        // The cast keeps only the low byte of each 32-bit draw, giving all byte values including
        // zero and high bytes.
        byte = static_cast<char>(random());
    }
    const auto binaryPath = temp / "data.bin";
    std::ofstream(binaryPath, std::ios::binary) << binary;
    const auto emptyPath = temp / "empty file.dat";
    // Opening the stream creates the file; nothing is written, so the attachment has zero bytes.
    std::ofstream(emptyPath, std::ios::binary).flush();
    // A name with non-ASCII characters and a blank exercises the encoding of the filename
    // parameter.
    const auto namedPath = temp / "订单 Ordre.txt";
    std::ofstream(namedPath, std::ios::binary) << "order\r\n";

    for (const UUMethods method : {UUMethods::uuMime, UUMethods::uuCode}) {
        SCOPED_TRACE(method == UUMethods::uuMime ? "base64" : "uuencode");
        auto smtp = MakeClient(server->Port());
        smtp->EncodeType = method;
        smtp->SubType = TSubType::mtHtml; // the text part of a multipart message is plain
        auto& message = smtp->PostMessage();
        message.FromAddress = "a@example.com";
        message.ToAddress = {"b@example.com"};
        message.Body = {"See the files.", ".dot line"};
        message.Attachments = {binaryPath.string(), emptyPath.string(), namedPath.string()};
        std::vector<std::string> encoded;
        // Records the file each encode-end callback reports, so the check below proves one call
        // per attachment, in attachment order.
        smtp->OnEncodeEnd = [&](QObject*, const std::string& file) { encoded.push_back(file); };

        const Received received = Send(*smtp);
        EXPECT_EQ(encoded, (std::vector<std::string>{binaryPath.string(), emptyPath.string(),
                                                     namedPath.string()}));
        // With ClearParams at its default, the attachment list is emptied after the send.
        EXPECT_TRUE(smtp->PostMessage().Attachments.Empty());
        ExpectCleanWire(received.content);
        // Checks only the shape of the boundary: 20 equals signs, the digits 54535, six letters
        // from a to y, and four equals signs.
        EXPECT_TRUE(QRegularExpression("^={20}54535[a-y]{6}====$")
                        .match(QString::fromStdString(smtp->Boundary()))
                        .hasMatch())
            << smtp->Boundary();

        plix::test::TempDir out;
        const QJsonObject parsed = ParseWithPython(received.file, out.path());
        EXPECT_TRUE(parsed["multipart"].toBool());
        EXPECT_EQ(parsed["boundary"].toString().toStdString(), smtp->Boundary());
        EXPECT_TRUE(parsed["defects"].toArray().isEmpty());
        const QJsonArray parts = parsed["parts"].toArray();
        // One text part followed by one part per attachment, in attachment order.
        ASSERT_EQ(parts.size(), 4);
        EXPECT_EQ(parts[0].toObject()["content_type"].toString(), "text/plain");
        // The line end before a boundary belongs to the boundary.
        EXPECT_EQ(ReadFile(parts[0].toObject()["payload"].toString().toStdString()),
                  "See the files.\r\n.dot line");
        const std::string names[] = {"data.bin", "empty file.dat", "订单 Ordre.txt"};
        const std::string contents[] = {binary, "", "order\r\n"};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject part = parts[i + 1].toObject();
            EXPECT_EQ(part["content_type"].toString(), "application/octet-stream");
            EXPECT_EQ(part["filename"].toString().toStdString(), names[i]);
            EXPECT_EQ(part["encoding"].toString(),
                      method == UUMethods::uuMime ? "base64" : "x-uuencode");
            EXPECT_TRUE(part["defects"].toArray().isEmpty());
            // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both binary
            // strings of about 300 KB; the message names the file instead.
            EXPECT_TRUE(ReadFile(part["payload"].toString().toStdString()) == contents[i])
                << names[i] << " decodes to different bytes";
        }
    }
}

TEST_F(SkSMTPServer, BareLineEndsInTheBodyBecomeSeparateLines) {
    auto smtp = MakeClient(server->Port());
    auto& message = smtp->PostMessage();
    message.FromAddress = "a@example.com";
    message.ToAddress = {"b@example.com"};
    // "\r\n.\r\n" inside a line would end the data early on a lenient server.
    message.Body = {"one\rtwo\nthree\r\nfour", ".\n.", "tail\r\n.\r\nMAIL FROM:<x@y>", "last\n"};
    const Received received = Send(*smtp);
    ExpectCleanWire(received.content);
    // The match is the CRLF ending the last header, then the empty separator line, then the empty
    // first body line; adding 6 skips all three.
    const std::string body = received.content.substr(received.content.find("\r\n\r\n\r\n") + 6);
    // The trailing LF of "last\n" becomes a line end followed by an empty line, so the body ends
    // in two CRLF pairs.
    EXPECT_EQ(body, "one\r\ntwo\r\nthree\r\nfour\r\n.\r\n.\r\ntail\r\n.\r\nMAIL FROM:<x@y>\r\n"
                    "last\r\n\r\n");
}

TEST_F(SkSMTPServer, LongLinesGoOutQuotedPrintable) {
    // Each repetition adds 12 characters, so the line is 4 + 300 * 12 + 2 = 3606 octets, far over
    // 998. It also carries "=" signs, which must be escaped, and dots after blanks.
    std::string longLine = "<td>";
    for (int i = 0; i < 300; ++i) {
        longLine += "&#20013;=x .";
    }
    longLine += "  "; // blanks at the end survive
    const std::vector<std::string> body = {"<html>", longLine, ".starts with a dot", "</html>"};
    for (const bool attachment : {false, true}) {
        SCOPED_TRACE(attachment ? "multipart" : "single part");
        auto smtp = MakeClient(server->Port());
        smtp->SubType = TSubType::mtHtml;
        auto& message = smtp->PostMessage();
        message.FromAddress = "a@example.com";
        message.ToAddress = {"b@example.com"};
        for (const auto& line : body) {
            message.Body.Add(line);
        }
        if (attachment) {
            // Adding an attachment turns the message into multipart, whose text part must be
            // quoted-printable as well.
            std::ofstream(temp / "small.txt") << "small";
            message.Attachments = {(temp / "small.txt").string()};
        }
        const Received received = Send(*smtp);
        ExpectCleanWire(received.content);
        EXPECT_NE(received.content.find("Content-Transfer-Encoding: quoted-printable\r\n"),
                  std::string::npos);

        plix::test::TempDir out;
        const QJsonObject parsed = ParseWithPython(received.file, out.path());
        const QJsonObject text = parsed["parts"].toArray()[0].toObject();
        EXPECT_EQ(text["content_type"].toString(), attachment ? "text/plain" : "text/html");
        EXPECT_EQ(text["encoding"].toString(), "quoted-printable");
        // A single-part body begins with an empty line; in a multipart message the line end
        // before the boundary belongs to the boundary.
        std::string expected = attachment ? "" : "\r\n";
        for (const auto& line : body) {
            expected += line + "\r\n";
        }
        if (attachment) {
            // In the multipart case the CRLF after the last line belongs to the boundary, so it is
            // not part of the decoded payload.
            expected.resize(expected.size() - 2);
        }
        const std::string decoded = ReadFile(text["payload"].toString().toStdString());
        EXPECT_TRUE(decoded == expected) << decoded.substr(0, 100);
    }
}

// A body that is not 7-bit text goes out quoted-printable and decodes back to its bytes; 8-bit
// bytes under the "us-ascii" label are labelled UTF-8, a charset the caller named stays.
TEST_F(SkSMTPServer, BodiesThatAreNot7BitGoOutQuotedPrintable) {
    struct Case {
        const char* name;
        std::vector<std::string> body;
        std::string charset;  // the client's Charset
        std::string labelled; // the charset the text part names
        bool attachment;
    };
    // The first two cases carry 8-bit bytes under the default label and expect utf-8. The
    // zero-byte case is 7-bit but still needs quoted-printable and keeps us-ascii. The last case
    // keeps the charset the caller set.
    const Case cases[] = {
        {"UTF-8",
         {"Gr\xC3\xBC\xC3\x9F"
          "e",
          "\xE4\xBB\xB7\xE6\xA0\xBC 36000", ".dot"},
         "us-ascii",
         "utf-8",
         false},
        {"UTF-8 beside an attachment", {"caf\xC3\xA9"}, "us-ascii", "utf-8", true},
        {"zero byte", {std::string("a\0b", 3), "plain"}, "us-ascii", "us-ascii", false},
        {"a charset named by the caller", {"caf\xE9"}, "iso-8859-1", "iso-8859-1", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto smtp = MakeClient(server->Port());
        smtp->Charset = test.charset;
        auto& message = smtp->PostMessage();
        message.FromAddress = "a@example.com";
        message.ToAddress = {"b@example.com"};
        for (const auto& line : test.body) {
            message.Body.Add(line);
        }
        if (test.attachment) {
            std::ofstream(temp / "small.txt") << "small";
            message.Attachments = {(temp / "small.txt").string()};
        }
        const Received received = Send(*smtp);
        ExpectCleanWire(received.content);
        // A raw NUL must never reach the wire; quoted-printable has to escape it, and the decoded
        // payload must still hold it.
        EXPECT_EQ(received.content.find('\0'), std::string::npos);

        plix::test::TempDir out;
        const QJsonObject parsed = ParseWithPython(received.file, out.path());
        const QJsonObject text = parsed["parts"].toArray()[0].toObject();
        EXPECT_EQ(text["encoding"].toString(), "quoted-printable");
        EXPECT_EQ(text["charset"].toString().toStdString(), test.labelled);
        // Built the same way as in the long-line test: the leading empty line is present only in a
        // single-part body, and the final CRLF is dropped for multipart.
        std::string expected = test.attachment ? "" : "\r\n";
        for (const auto& line : test.body) {
            expected += line + "\r\n";
        }
        if (test.attachment) {
            expected.resize(expected.size() - 2);
        }
        EXPECT_EQ(ReadFile(text["payload"].toString().toStdString()), expected);
    }
}

TEST_F(SkSMTPServer, NonAsciiHeaderValuesAreEncodedWords) {
    auto smtp = MakeClient(server->Port());
    auto& message = smtp->PostMessage();
    const std::string name = "王小明";
    // Eight more repetitions make the subject too long for one encoded word, so it must be folded
    // and still pass the line-length and 7-bit checks.
    std::string subject = "订单 – Ordre № 42";
    for (int i = 0; i < 8; ++i) {
        subject += " 上海纺织设计有限公司";
    }
    message.FromName = name;
    message.FromAddress = "wang@example.com";
    message.ToAddress = {"李四 <li@example.com>", "plain@example.com"};
    message.Subject = subject;
    message.Body = {"body"};
    const Received received = Send(*smtp);
    ExpectCleanWire(received.content);
    // Encoded display names must not leak into the envelope; only the bare addresses are used.
    EXPECT_EQ(received.rcptTos, (std::vector<std::string>{"li@example.com", "plain@example.com"}));

    plix::test::TempDir out;
    const QJsonObject parsed = ParseWithPython(received.file, out.path());
    // Python decodes the encoded words back to the original text, and its rendering puts a blank
    // before "<".
    EXPECT_EQ(Header(parsed, "From"), name + " <wang@example.com>");
    EXPECT_EQ(Header(parsed, "To"), "李四 <li@example.com>, plain@example.com");
    EXPECT_EQ(Header(parsed, "Subject"), subject);
    EXPECT_TRUE(parsed["defects"].toArray().isEmpty());
}

// A display name too long for one header line is folded as encoded words.
TEST_F(SkSMTPServer, LongDisplayNamesStayWithinTheLineLimit) {
    auto smtp = MakeClient(server->Port());
    // 1500 octets cannot fit in one 998-octet header line, so the From line must be split into
    // several encoded words.
    const std::string name(1500, 'n');
    smtp->PostMessage().FromName = name;
    smtp->PostMessage().FromAddress = "a@example.com";
    // A To entry whose display name is over 998 octets by itself, checked by the same wire rules.
    smtp->PostMessage().ToAddress = {std::string(1200, 't') + " <b@example.com>"};
    smtp->PostMessage().Body = {"body"};
    const Received received = Send(*smtp);
    ExpectCleanWire(received.content);
    plix::test::TempDir out;
    const QJsonObject parsed = ParseWithPython(received.file, out.path());
    // Python's address parser keeps a blank between adjacent encoded words; the name itself
    // has none.
    std::string from = Header(parsed, "From");
    // Removing every blank also removes the one Python puts before "<"; the name holds none of its
    // own.
    std::erase(from, ' ');
    EXPECT_EQ(from, name + "<a@example.com>");
}

// Servers refuse 8-bit commands and over-long command lines: a HELO name outside ASCII goes
// out as encoded words, and one too long for the line is cut between them.
TEST_F(SkSMTPServer, HeloNamesStayAsciiAndWithinTheCommandLine) {
    std::string longChinese;
    for (int i = 0; i < 40; ++i) {
        longChinese += "上海纺织";
    }
    struct Case {
        const char* name;
        std::string userId;
        std::string helo;
    } const cases[] = {
        {"chinese", "上海纺织", "=?UTF-8?B?5LiK5rW357q657uH?="},
        {"long ascii", std::string(600, 'a'), std::string(255, 'a')},
        {"long chinese", longChinese, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto smtp = MakeClient(server->Port());
        smtp->UserID = c.userId;
        smtp->PostMessage().FromAddress = "a@example.com";
        smtp->PostMessage().ToAddress = {"b@example.com"};
        smtp->PostMessage().Body = {"body"};
        const Received received = Send(*smtp);
        // An empty expected HELO means the test checks only its shape: at most 255 octets, and
        // starting and ending as an encoded word.
        if (!c.helo.empty()) {
            EXPECT_EQ(received.helo, c.helo);
        } else {
            EXPECT_LE(received.helo.size(), 255U);
            EXPECT_EQ(received.helo.substr(0, 10), "=?UTF-8?B?");
            EXPECT_EQ(received.helo.substr(received.helo.size() - 2), "?=");
        }
    }
}

TEST_F(SkSMTPServer, DisplayNamesWithAddressPunctuationAreQuoted) {
    struct Case {
        std::string name;
        std::string line; // the From line on the wire
        std::string read; // the From header as Python reads it
    };
    // A name with only a blank goes out bare. Commas and periods force quotes, inner quotes are
    // escaped with a backslash inside the quotes, and a name that is already quoted is sent as it
    // is without quoting it again.
    const Case cases[] = {
        {"Order Tool", "From: Order Tool<a@example.com>", "Order Tool <a@example.com>"},
        {"Acme Co., Ltd.", "From: \"Acme Co., Ltd.\"<a@example.com>",
         "\"Acme Co., Ltd.\" <a@example.com>"},
        {"Say \"Hi\" (now)", "From: \"Say \\\"Hi\\\" (now)\"<a@example.com>",
         "\"Say \\\"Hi\\\" (now)\" <a@example.com>"},
        {"\"Already, quoted\"", "From: \"Already, quoted\"<a@example.com>",
         "\"Already, quoted\" <a@example.com>"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto smtp = MakeClient(server->Port());
        auto& message = smtp->PostMessage();
        message.FromName = test.name;
        message.FromAddress = "a@example.com";
        message.ToAddress = {"b@example.com"};
        message.Body = {"x"};
        const Received received = Send(*smtp);
        // Only the first header line is checked, since From is written first.
        EXPECT_TRUE(received.content.starts_with(test.line + "\r\n")) << received.content;
        plix::test::TempDir out;
        const QJsonObject parsed = ParseWithPython(received.file, out.path());
        EXPECT_EQ(Header(parsed, "From"), test.read);
    }
}

} // namespace
