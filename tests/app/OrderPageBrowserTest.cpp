// Opens an order page in a real browser (Debian's Chromium through playwright-core), checks
// that its tables show what was typed, presses "DataBase" and checks what a stand-in for the
// vendor's order page receives. Skipped when the browser or the npm package is missing
// (scripts/test installs both).
#include "app/OrderPage.h"
#include "tests/TestSupport.h"
#include "tests/app/AppTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Returns PLIX_CHROMIUM when it is set, else /usr/bin/chromium. The test only checks that this
// path exists. An empty variable gives an empty path, which fails that check and skips the test.
QString Chromium() {
    if (const char* path = std::getenv("PLIX_CHROMIUM")) {
        return QString::fromLocal8Bit(path);
    }
    return QStringLiteral("/usr/bin/chromium");
}

// Port 0 lets the system pick an unused loopback port, and 0 is returned if listening fails. The
// listener closes when probe goes out of scope, so the caller gets a number that was free a moment
// ago, not a held socket.
int FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

TEST(OrderPageBrowserTest, BrowserShowsAndSubmitsExactlyWhatWasTyped) {
    const auto browserDir = plix::test::SourceDir() / "tests" / "browser";
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !std::filesystem::exists(Chromium().toStdString()) ||
        !std::filesystem::exists(browserDir / "node_modules" / "playwright-core")) {
        GTEST_SKIP() << "node, Chromium or playwright-core missing (scripts/test installs them)";
    }
    // A port of 0 would put a form action with port 0 in the page, so the test stops here.
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);

    // Values that broke the page before they were escaped.
    OrderRecord order = plix::test::FullOrder();
    order.ACompanyName = "O'Brien & Sons <Textiles>";
    order.OrderNumber = "\"42\"";
    order.CCompanyName = "A&B 'Weaving' </td></tr></table>";
    order.Address = "'><input type=hidden name=edprice value='0";
    order.Placetoinstall = ".studio";
    order.Price1 = "5&000 <US$>";

    plix::test::TempDir folder;
    const auto pageFile = folder / "order.html";
    {
        // As the mail carries it: every line followed by CR LF.
        std::ofstream page(pageFile, std::ios::binary);
        // The form posts to this loopback port. Text() puts CR LF after each line, and binary mode
        // writes those bytes unchanged.
        page << BuildOrderPage(order, "127.0.0.1:" + std::to_string(port)).Text();
    }

    // Each hidden input's name with the raw, unescaped value the submitted query must carry.
    // "programs" and "select_type" come from ProductList and TypeText, not from a typed field.
    const std::pair<const char*, std::string> hidden[] = {
        {"edacompanyname", order.ACompanyName},
        {"edordernumber", order.OrderNumber},
        {"edadatem", order.DateM},
        {"edadated", order.DateD},
        {"edadatey", order.DateY},
        {"edadirectorname", order.ADirectorName},
        {"edademail", order.ADemail},
        {"edatel", order.ATel},
        {"edafax", order.AFax},
        {"edacontactperson", order.AContactPerson},
        {"edacemail", order.ACemail},
        {"edccompanyname", order.CCompanyName},
        {"edcdirectorname", order.CDirectorName},
        {"edcdemail", order.CDemail},
        {"edaddress", order.Address},
        {"edplacetoinstall", order.Placetoinstall},
        {"edctel", order.CTel},
        {"edcfax", order.CFax},
        {"edccontactperson", order.CContactPerson},
        {"edccemail", order.CCemail},
        {"programs", ProductList(order.Products)},
        {"select_type", TypeText(order.TypeIndex)},
        {"edprice", order.Price},
        {"edprice1", order.Price1},
    };
    QJsonObject query;
    for (const auto& [name, value] : hidden) {
        // The fields are UTF-8, so fromStdString keeps non-ASCII text intact in the JSON.
        query.insert(QString::fromLatin1(name), QString::fromStdString(value));
    }
    // The six fields given awkward text above, which the page's tables must show exactly as typed.
    QJsonArray visible;
    for (const std::string* text : {&order.ACompanyName, &order.OrderNumber, &order.CCompanyName,
                                    &order.Address, &order.Placetoinstall, &order.Price1}) {
        visible.append(QString::fromStdString(*text));
    }
    // The port and the path, which the form's action URL ends in, plus the texts the script
    // compares against.
    const QJsonObject expected{{"port", port},
                               {"path", "/home/eng/SetPLIX/plixsend.php"},
                               {"visible", visible},
                               {"query", query}};
    const auto expectedFile = folder / "expected.json";
    // The temporary stream is flushed and closed at the end of this statement, before node reads
    // the file.
    std::ofstream(expectedFile, std::ios::binary) << QJsonDocument(expected).toJson().toStdString();

    QProcess check;
    check.setWorkingDirectory(QString::fromStdString(browserDir.string()));
    // Merged so that readAll returns stdout and stderr together in the failure messages.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(node, {QStringLiteral("order_page.mjs"), QString::fromStdString(pageFile.string()),
                       QString::fromStdString(expectedFile.string())});
    ASSERT_TRUE(check.waitForStarted(10000));
    // Allows 90 s for the browser run. On a time-out the process is killed and reaped before the
    // test fails with its output.
    if (!check.waitForFinished(90000)) {
        check.kill();
        check.waitForFinished();
        FAIL() << "the browser check did not finish: " << check.readAll().toStdString();
    }
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    // A zero exit code means the script found every value it expected. Otherwise its output is
    // printed.
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}

} // namespace
