#pragma once
// The order page: the HTML document mailed to the vendor for one order. It shows the order
// as three tables and is at the same time a form whose hidden inputs carry every value to
// the vendor's order page. The page is fixed line by line; it is built from a plain record
// so that it does not depend on the window that collects the values.

#include "core/StringList.h"

#include <array>
#include <string>
#include <string_view>

// The values of one order, as typed (UTF-8), named after the entries they come from.
struct OrderRecord {
    // Distributor
    std::string ACompanyName;
    std::string OrderNumber;
    std::string DateM;
    std::string DateD;
    std::string DateY;
    std::string ADirectorName;
    std::string ADemail;
    std::string ATel;
    std::string AFax;
    std::string AContactPerson;
    std::string ACemail;
    // Customer
    std::string CCompanyName;
    std::string CDirectorName;
    std::string CDemail;
    std::string Address;
    std::string Placetoinstall;
    std::string CTel;
    std::string CFax;
    std::string CContactPerson;
    std::string CCemail;
    // Programs sold, in the order of ProductWords; the type of sale (0 commercial,
    // 1 educational, -1 none chosen); the prices.
    std::array<bool, 8> Products{};
    int TypeIndex = -1;
    std::string Price;
    std::string Price1;
};

// The word of each product in the page, each ending in one blank.
inline constexpr std::array<std::string_view, 8> ProductWords{
    "Orvane ", "Lisket ", "Mopal ", "3D ", "Quenzo ", "Varnelle ", "Ulmar3D ", "Carvessa "};

inline constexpr int OrderPageLineCount = 47;

// The words of the checked products joined with nothing between them ("Orvane Mopal 3D ").
std::string ProductList(const std::array<bool, 8>& products);
// "Commecial" for 0, "Educational" for 1, empty otherwise.
std::string TypeText(int typeIndex);
// Month, day and year joined with nothing between them ("112004").
std::string DateText(const OrderRecord& order);
// "http://" + host + "/home/eng/SetPLIX/plixsend.php".
std::string OrderPageAddress(std::string_view orderHost);

// Makes a typed value safe to stand inside the page: '&', '<', '>', '\'' and '"' become
// character references and every character outside printable ASCII becomes a numeric
// character reference of its code point, so the page is pure US-ASCII and a browser shows
// and submits exactly what was typed. Bytes that are not valid UTF-8 become U+FFFD.
std::string EscapeHtml(std::string_view text);

// The 47 lines of the page (without line breaks) for the given order.
core::StringList BuildOrderPage(const OrderRecord& order, std::string_view orderHost);
// Empties body and appends the 47 lines to it.
void WriteOrderPage(const OrderRecord& order, std::string_view orderHost, core::StringList& body);
