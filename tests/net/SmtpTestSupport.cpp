/*
 * Supplies the SMTP client tests with a real mail sink. MailServer starts a Python script as a
 * child process that stores each message in a temporary directory, reads the port from the
 * script's first output line, and stops it by closing its standard input. Messages reads the
 * stored .eml files back with their .json envelope files. ParseWithPython runs a second script on
 * one message, and MakeClient configures a TSkSMTP client for the loopback server.
 */
#include "tests/net/SmtpTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>

namespace smtptest {

namespace {
QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}
} // namespace

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

MailServer::MailServer() {
    const auto script = plix::test::SourceDir() / "scripts/lib/mailsink.py";
    // Port argument 0 lets the script pick a free port, which it reports on its first line.
    process_.start("/usr/bin/python3",
                   {PathText(script), PathText(dir_.path()), "0", "--until-eof"});
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("cannot start the mail server");
    }
    // Waits until a whole line is buffered, since output may arrive in pieces. 15 s without output
    // counts as a failed start, and the script's stderr goes into the exception text.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(15000)) {
            throw std::runtime_error("mail server did not start: " +
                                     process_.readAllStandardError().toStdString());
        }
    }
    // mid(5) drops the five characters of "port ". For example, "port 40123\n" trims to "port
    // 40123" and gives 40123; an unparsable rest gives 0.
    port_ = process_.readLine().trimmed().mid(5).toInt(); // "port N"
}

MailServer::~MailServer() {
    // Closing its input ends the server; a kill is the fallback.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::vector<Received> MailServer::Messages() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().extension() == ".eml") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order, so sorting by path makes the result order
    // repeatable.
    std::sort(files.begin(), files.end());
    std::vector<Received> messages;
    for (const auto& file : files) {
        // Each .eml file has a .json file of the same stem holding the envelope. A missing or
        // malformed one parses to an empty object, so the fields come out empty instead of
        // throwing.
        auto json =
            QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(
                                        std::filesystem::path(file).replace_extension(".json"))))
                .object();
        Received received;
        received.helo = json["helo"].toString().toStdString();
        received.mailFrom = json["mail_from"].toString().toStdString();
        for (const auto& to : json["rcpt_tos"].toArray()) {
            received.rcptTos.push_back(to.toString().toStdString());
        }
        received.content = ReadFile(file);
        received.file = file;
        messages.push_back(std::move(received));
    }
    return messages;
}

QJsonObject ParseWithPython(const std::filesystem::path& message,
                            const std::filesystem::path& outDir) {
    QProcess python;
    python.start("/usr/bin/python3", {PathText(plix::test::SourceDir() / "tests/net/parse_mail.py"),
                                      PathText(message), PathText(outDir)});
    // A time-out or a non-zero exit adds a non-fatal gtest failure and returns an empty object, so
    // the calling test goes on and fails on its own checks.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "parse_mail.py failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

std::unique_ptr<TSkSMTP> MakeClient(int port) {
    auto smtp = std::make_unique<TSkSMTP>();
    smtp->Host = "127.0.0.1";
    smtp->Port = port;
    smtp->UserID = "client.test";
    // TimeOut is in milliseconds, as the socket session tests use it; ReportLevel 0 keeps status
    // texts from being reported.
    smtp->TimeOut = 10000;
    smtp->ReportLevel = 0;
    return smtp;
}

} // namespace smtptest
