#pragma once
// Fixtures shared by the order window and order page tests.

#include "app/OrderPage.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class TForm2;

namespace plix::test {

// The web host the golden page was written for.
inline constexpr const char* GoldenOrderHost = "orders.example.test";

// The fully filled order of tests/app/data/order-page-full.txt.
OrderRecord FullOrder();
// Types FullOrder into the window's entries, date boxes, check boxes and radio group.
void TypeOrder(TForm2& form, const OrderRecord& order);
// The lines of a text file in the source tree (line breaks removed).
std::vector<std::string> ReadLines(const std::string& relativePath);

// A port of 127.0.0.1 where nothing listens, and the message a connection to it ends with.
int ClosedPort();
inline constexpr const char* RefusedText = "Connection Failed";

// The browser check of an order page (tests/browser/order_page.mjs): opens pageFile in
// Chromium, checks that the tables show each of visible, presses "DataBase" and checks that a
// stand-in order page on 127.0.0.1:port receives the 24 values of order (overridden by
// submitted, for values a browser sends in another form) and submit=DataBase. Returns ""
// when every check passed, else what failed.
std::string
CheckPageInBrowser(const std::filesystem::path& pageFile, const OrderRecord& order, int port,
                   const std::vector<std::string>& visible,
                   const std::vector<std::pair<std::string, std::string>>& submitted = {});
// Whether node, Chromium and playwright-core are there (scripts/test installs them).
bool BrowserAvailable();
// A free port of 127.0.0.1 (0 when there is none).
int FreeLoopbackPort();

// Clicks a check box or radio button on its indicator, where a user would click.
void ClickIndicator(QAbstractButton* button);

} // namespace plix::test
