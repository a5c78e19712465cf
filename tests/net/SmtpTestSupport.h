#pragma once
// What the SMTP client tests share: a real mail server (aiosmtpd) run for a test suite, the
// messages it received, Python's reading of a message, and a client set up for loopback.

#include "net/SkSMTP.h"
#include "tests/TestSupport.h"

#include <QJsonObject>
#include <QProcess>
#include <memory>
#include <string>
#include <vector>

namespace smtptest {

struct Received {
    std::string helo;
    std::string mailFrom;
    std::vector<std::string> rcptTos;
    std::string content; // the message bytes exactly as the server got them
    std::filesystem::path file;
};

class MailServer {
public:
    MailServer();
    ~MailServer();
    int Port() const { return port_; }
    // Messages received so far, oldest first.
    std::vector<Received> Messages() const;

private:
    plix::test::TempDir dir_;
    QProcess process_;
    int port_ = 0;
};

// Python's email parser on a message file: {"headers": [[name, value]...], "multipart",
// "boundary", "defects", "parts": [{"content_type", "encoding", "filename", "payload"
// (file of the decoded bytes), "defects"}]}.
QJsonObject ParseWithPython(const std::filesystem::path& message,
                            const std::filesystem::path& outDir);

std::string ReadFile(const std::filesystem::path& path);

std::unique_ptr<TSkSMTP> MakeClient(int port);

} // namespace smtptest
