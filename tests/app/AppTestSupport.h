#pragma once
// Fixtures shared by the order window and order page tests.

#include "app/OrderPage.h"

#include <string>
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

// Clicks a check box or radio button on its indicator, where a user would click.
void ClickIndicator(QAbstractButton* button);

} // namespace plix::test
