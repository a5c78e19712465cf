/*
 * Tests how an order is turned into its page, a list of 47 lines (OrderPageLineCount) that go out
 * each followed by CR LF. Each line holds one escaped value and then a fixed literal that closes
 * one element and opens the next. ValueAt cuts off the literal, using the same line of a page
 * built from an empty order, to leave only the value, and Unescape turns the value back into the
 * typed text. The tests cover the golden file, the shape of each line, where every field lands,
 * the cases of EscapeHtml, that the page holds only printable ASCII, and that writing a page
 * replaces the whole body.
 */
#include "app/OrderPage.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using plix::test::FullOrder;
using plix::test::GoldenOrderHost;

// Copies the page into a vector so it compares element by element with the golden lines.
std::vector<std::string> Lines(const core::StringList& list) {
    return {list.begin(), list.end()};
}

// Undoes EscapeHtml the way a browser reads character references (the five named ones the
// page uses and decimal numeric ones), producing UTF-8.
std::string Unescape(const std::string& text) {
    std::string plain;
    for (std::size_t position = 0; position < text.size();) {
        if (text[position] != '&') {
            plain += text[position++];
            continue;
        }
        // Expects every '&' to open a reference that a ';' closes, as EscapeHtml's output does.
        const std::size_t end = text.find(';', position);
        const std::string name = text.substr(position + 1, end - position - 1);
        position = end + 1;
        if (name == "amp") {
            plain += '&';
        } else if (name == "lt") {
            plain += '<';
        } else if (name == "gt") {
            plain += '>';
        } else if (name == "quot") {
            plain += '"';
        } else {
            // A name that is not one of the four above is read as a decimal reference: "#39" loses
            // its '#', and stoul gives 39, an apostrophe.
            const auto code = static_cast<char32_t>(std::stoul(name.substr(1)));
            if (code < 0x80) {
                plain += static_cast<char>(code);
            } else if (code < 0x800) {
                plain += static_cast<char>(0xC0 | (code >> 6));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                plain += static_cast<char>(0xE0 | (code >> 12));
                plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                plain += static_cast<char>(0xF0 | (code >> 18));
                plain += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
    }
    return plain;
}

// The value standing at the start of line number (1-based) of a page, before its literal,
// with the literal taken from a page built from an all-empty order.
std::string ValueAt(const core::StringList& page, int number) {
    static const core::StringList empty = BuildOrderPage(OrderRecord{}, GoldenOrderHost);
    const std::string& line = page[number - 1];
    const std::string& literal = empty[number - 1];
    // If the line does not end in the literal, the prefix returned means nothing, so the failure
    // names the line.
    EXPECT_TRUE(line.ends_with(literal)) << "line " << number;
    return line.substr(0, line.size() - literal.size());
}

// Both sizes are asserted first, so the loop can index both lists up to 47.
TEST(OrderPageTest, FullOrderMatchesGoldenFileLineByLine) {
    const auto golden = plix::test::ReadLines("tests/app/data/order-page-full.txt");
    const auto page = Lines(BuildOrderPage(FullOrder(), GoldenOrderHost));
    ASSERT_EQ(golden.size(), 47U);
    ASSERT_EQ(page.size(), 47U);
    for (std::size_t index = 0; index < golden.size(); ++index) {
        EXPECT_EQ(page[index], golden[index]) << "line " << index + 1;
    }
}

TEST(OrderPageTest, EveryLineEndsInTwoBlanksAndTheFormPostsToTheOrderHost) {
    const auto page = BuildOrderPage(OrderRecord{}, "shop.example.net:8080");
    ASSERT_EQ(page.Count(), OrderPageLineCount);
    for (const std::string& line : page) {
        EXPECT_TRUE(line.ends_with("  ")) << line;
    }
    EXPECT_EQ(page[0], "<html>     <body>       <form name='FrmMod' method='get' "
                       "action='http://shop.example.net:8080/home/eng/SetPLIX/plixsend.php'>  "
                       "<input type=hidden name=edacompanyname value='  ");
    // An empty optional field leaves only the literal.
    EXPECT_EQ(page[6], "'>  <input type=hidden name=edademail value='  ");
    // Each line goes out followed by CR LF; no value or literal holds a line break itself.
    std::string joined;
    // Text() must equal this join, so it puts CR LF after every line, the last one included.
    for (const std::string& line : page) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        joined += line + "\r\n";
    }
    EXPECT_EQ(page.Text(), joined);
}

// The eight flags pick product names in a fixed order, each name followed by one blank. Type 0
// gives "Commecial" and type 1 gives "Educational". The table's date is month, day and year joined
// with no separator, so 1/12/2026 and 11/2/2026 both show "1122026". The date parts are taken as
// free text.
TEST(OrderPageTest, ProductListTypeAndDateStandWhereTheyBelong) {
    struct Case {
        const char* name;
        std::array<bool, 8> products;
        int typeIndex;
        const char* month;
        const char* day;
        const char* year;
        const char* productList;
        const char* typeText;
        const char* dateText;
    };
    const Case cases[] = {
        {"only 3D",
         {false, false, false, true, false, false, false, false},
         0,
         "1",
         "1",
         "2004",
         "3D ",
         "Commecial",
         "112004"},
        {"all products",
         {true, true, true, true, true, true, true, true},
         1,
         "11",
         "2",
         "2026",
         "Orvane Lisket Mopal 3D Quenzo Varnelle Ulmar3D Carvessa ",
         "Educational",
         "1122026"},
        {"first and last",
         {true, false, false, false, false, false, false, true},
         1,
         "1",
         "12",
         "2026",
         "Orvane Carvessa ",
         "Educational",
         "1122026"},
        {"free-text date",
         {false, true, false, false, false, false, false, false},
         0,
         "13",
         "xx",
         "",
         "Lisket ",
         "Commecial",
         "13xx"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        OrderRecord order;
        order.Products = test.products;
        order.TypeIndex = test.typeIndex;
        order.DateM = test.month;
        order.DateD = test.day;
        order.DateY = test.year;
        const auto page = BuildOrderPage(order, GoldenOrderHost);
        EXPECT_EQ(ProductList(test.products), test.productList);
        // The hidden inputs and the "Set Program" table.
        EXPECT_EQ(ValueAt(page, 22), test.productList);
        EXPECT_EQ(ValueAt(page, 44), test.productList);
        EXPECT_EQ(ValueAt(page, 23), test.typeText);
        EXPECT_EQ(ValueAt(page, 45), test.typeText);
        // Month, day and year go separately into the hidden inputs, joined into the table.
        EXPECT_EQ(ValueAt(page, 4), test.month);
        EXPECT_EQ(ValueAt(page, 5), test.day);
        EXPECT_EQ(ValueAt(page, 6), test.year);
        EXPECT_EQ(ValueAt(page, 28), test.dateText);
    }
}

TEST(OrderPageTest, EveryFieldLandsInItsHiddenInputAndItsCell) {
    // Distinct text per field, so a swapped pair shows.
    OrderRecord order;
    std::vector<std::pair<std::string*, std::vector<int>>> fields = {
        {&order.ACompanyName, {2, 26}},
        {&order.OrderNumber, {3, 27}},
        {&order.DateM, {4}},
        {&order.DateD, {5}},
        {&order.DateY, {6}},
        {&order.ADirectorName, {7, 29}},
        {&order.ADemail, {8, 30}},
        {&order.ATel, {9, 31}},
        {&order.AFax, {10, 32}},
        {&order.AContactPerson, {11, 33}},
        {&order.ACemail, {12, 34}},
        {&order.CCompanyName, {13, 35}},
        {&order.CDirectorName, {14, 36}},
        {&order.CDemail, {15, 37}},
        {&order.Address, {16, 38}},
        {&order.Placetoinstall, {17, 39}},
        {&order.CTel, {18, 40}},
        {&order.CFax, {19, 41}},
        {&order.CContactPerson, {20, 42}},
        {&order.CCemail, {21, 43}},
        {&order.Price, {24, 46}},
        {&order.Price1, {25, 47}},
    };
    // Gives "value0" through "value21", so each field's text is different.
    for (std::size_t index = 0; index < fields.size(); ++index) {
        *fields[index].first = "value" + std::to_string(index);
    }
    const auto page = BuildOrderPage(order, GoldenOrderHost);
    for (std::size_t index = 0; index < fields.size(); ++index) {
        for (const int line : fields[index].second) {
            EXPECT_EQ(ValueAt(page, line), *fields[index].first) << "line " << line;
        }
    }
}

// Printable ASCII passes unchanged except for the five markup characters. The apostrophe becomes
// numeric (&#39;), and so do tab, DEL and every non-ASCII code point. Each bad UTF-8 sequence
// becomes &#65533;: the overlong pair gives two, and a lone trailing \xC3 gives one. An existing
// reference is escaped again, so it stays as typed.
TEST(OrderPageTest, EscapeHtmlTurnsMarkupAndNonAsciiIntoReferences) {
    struct Case {
        const char* name;
        std::string typed;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain ASCII", "Abc 123 ~!#$%()*+,-./:;=?@[\\]^_`{|}",
         "Abc 123 ~!#$%()*+,-./:;=?@[\\]^_`{|}"},
        {"apostrophe", "O'Brien's", "O&#39;Brien&#39;s"},
        {"markup", "<b>\"A\" & B</b>", "&lt;b&gt;&quot;A&quot; &amp; B&lt;/b&gt;"},
        {"existing reference", "&amp;", "&amp;amp;"},
        {"Latin-1", "Caf\xC3\xA9", "Caf&#233;"},
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "&#20013;&#25991;"},
        {"outside the BMP", "\xF0\x9F\x98\x80", "&#128512;"},
        {"control characters", "a\tb\x7F", "a&#9;b&#127;"},
        {"invalid UTF-8",
         "a\xFF"
         "b\xC3",
         "a&#65533;b&#65533;"},
        {"overlong encoding", "\xC0\xAF", "&#65533;&#65533;"},
        {"leading full stop", ".", "."},
        {"empty", "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(EscapeHtml(test.typed), test.escaped);
    }
}

TEST(OrderPageTest, ApostropheStaysInsideTheHiddenValue) {
    OrderRecord order;
    order.ACompanyName = "O'Brien's Textiles";
    const auto page = BuildOrderPage(order, GoldenOrderHost);
    EXPECT_EQ(page[1],
              "O&#39;Brien&#39;s Textiles'>  <input type=hidden name=edordernumber value='  ");
    EXPECT_EQ(ValueAt(page, 26), "O&#39;Brien&#39;s Textiles");
    // The value='…' of the hidden input closes at the literal's apostrophe, not before.
    const std::string hidden = page[0] + "\r\n" + page[1];
    const std::string opening = "name=edacompanyname value='";
    const std::size_t start = hidden.find(opening);
    ASSERT_NE(start, std::string::npos);
    const std::size_t valueStart = start + opening.size();
    const std::size_t valueEnd = hidden.find('\'', valueStart);
    ASSERT_NE(valueEnd, std::string::npos);
    // Traced: the text between the apostrophes is "  \r\n" plus the escaped name, which reads back
    // as "  \r\nO'Brien's Textiles".
    EXPECT_EQ(Unescape(hidden.substr(valueStart, valueEnd - valueStart)),
              "  \r\nO'Brien's Textiles");
    EXPECT_EQ(hidden.substr(valueEnd), "'>  <input type=hidden name=edordernumber value='  ");
}

TEST(OrderPageTest, PageIsPureAsciiAndCarriesExactlyWhatWasTyped) {
    const std::string tricky[] = {
        "Smith & Sons <Ltd>",       "\"Quoted\" 'single'",   "M\xC3\xBCller GmbH",
        "\xE5\x8C\x97\xE4\xBA\xAC", "&#39; typed literally", "tab\there",
    };
    for (const std::string& typed : tricky) {
        SCOPED_TRACE(typed);
        OrderRecord order = FullOrder();
        order.ACompanyName = typed;
        order.Address = typed;
        order.Price1 = typed;
        const auto page = BuildOrderPage(order, GoldenOrderHost);
        for (const std::string& line : page) {
            // Only 0x20 to 0x7E pass, so the tab and the non-ASCII text must arrive as references.
            EXPECT_TRUE(std::ranges::all_of(line, [](char c) { return c >= 0x20 && c < 0x7F; }))
                << line;
        }
        // Nothing typed can open or close a tag or a quoted attribute value.
        for (const int line : {2, 16, 25, 26, 38, 47}) {
            const std::string value = ValueAt(page, line);
            EXPECT_EQ(value.find_first_of("<>'\""), std::string::npos);
            // "&#39; typed literally" has to come back as written, not as an apostrophe, because
            // its '&' went out as &amp;.
            EXPECT_EQ(Unescape(value), typed) << "line " << line;
        }
    }
}

// The two leftover lines must vanish, and a second write gives the same 47 lines rather than
// adding to them.
TEST(OrderPageTest, WritingAgainReplacesTheWholeBody) {
    core::StringList body{"left over", "from before"};
    WriteOrderPage(FullOrder(), GoldenOrderHost, body);
    const core::StringList first = body;
    WriteOrderPage(FullOrder(), GoldenOrderHost, body);
    EXPECT_EQ(body.Count(), OrderPageLineCount);
    EXPECT_EQ(body, first);
    EXPECT_EQ(body, BuildOrderPage(FullOrder(), GoldenOrderHost));
}

} // namespace
