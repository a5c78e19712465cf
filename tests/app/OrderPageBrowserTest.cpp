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

TEST(OrderPageBrowserTest, BrowserShowsAndSubmitsExactlyWhatWasTyped) {
    if (!plix::test::BrowserAvailable()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "node, Chromium or playwright-core missing";
        }
        GTEST_SKIP() << "node, Chromium or playwright-core missing (scripts/test installs them)";
    }
    const int port = plix::test::FreeLoopbackPort();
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
        page << BuildOrderPage(order, "127.0.0.1:" + std::to_string(port)).Text();
    }

    EXPECT_EQ(
        plix::test::CheckPageInBrowser(pageFile, order, port,
                                       {order.ACompanyName, order.OrderNumber, order.CCompanyName,
                                        order.Address, order.Placetoinstall, order.Price1}),
        "");
}

} // namespace
