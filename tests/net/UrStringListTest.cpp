// The header list: finding and setting lines "Name: value" by name.
#include "net/UrStringList.h"

#include <gtest/gtest.h>

namespace {

// The name must equal the whole part before the first colon, ignoring case: "Subj" misses, a
// colonless line never matches even by its full text, the first of two matching lines wins (2, not
// 3), and "X-Mailer: tool: 2" is cut at its first colon.
TEST(UrStringList, IndexOfHeader) {
    ZUrStringList header;
    header.Add("From: <a@example.com>");
    header.Add("no colon line");
    header.Add("Subject: first");
    header.Add("subject: second");
    header.Add("X-Mailer: tool: 2");
    struct Case {
        const char* name;
        int index;
    } const cases[] = {{"From", 0},           {"SUBJECT", 2}, {"subject", 2}, {"X-Mailer", 4},
                       {"no colon line", -1}, {"Subj", -1},   {"", -1},       {"To", -1}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(header.IndexOfHeader(test.name), test.index);
    }
    EXPECT_EQ(ZUrStringList().IndexOfHeader("From"), -1);
}

// Once sorting is set, every name is still found in any letter case, and names that would sort
// before the first line ("A") or after the last ("Z") miss.
TEST(UrStringList, SortedListIsSearchedByName) {
    ZUrStringList header;
    header.SetSorted(true);
    for (const char* line : {"To: x", "Date: d", "From: f", "cc: c", "Subject: s", "X-Mailer: m",
                             "Mime-Version: 1.0"}) {
        header.Add(line);
    }
    for (const char* name : {"to", "DATE", "From", "CC", "subject", "x-mailer", "Mime-Version"}) {
        SCOPED_TRACE(name);
        const int index = header.IndexOfHeader(name);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(core::SameText(header[index].substr(0, header[index].find(':')), name));
    }
    EXPECT_EQ(header.IndexOfHeader("Reply-To"), -1);
    EXPECT_EQ(header.IndexOfHeader("A"), -1);
    EXPECT_EQ(header.IndexOfHeader("Z"), -1);

    // A name not yet present is added at its sorted place, here first because "Bcc" sorts before
    // every other name.
    header.SetHeaderValue("Bcc", "b");
    EXPECT_EQ(header[0], "Bcc: b") << "stays sorted";
    EXPECT_EQ(header.IndexOfHeader("bcc"), 0);
}

// An empty value removes the named line and, for an absent name, adds nothing; a new value
// replaces the line in place with the name written as passed; Text ends every line with CR LF.
TEST(UrStringList, SetHeaderValue) {
    ZUrStringList header;
    header.SetHeaderValue("Subject", "");
    EXPECT_EQ(header.Count(), 0) << "empty value for an absent name changes nothing";

    header.SetHeaderValue("Subject", "Order");
    header.SetHeaderValue("Date", "today");
    EXPECT_EQ(header.Text(), "Subject: Order\r\nDate: today\r\n");

    header.SetHeaderValue("subject", "Changed");
    EXPECT_EQ(header.Text(), "subject: Changed\r\nDate: today\r\n")
        << "replaced in place, the name written as passed";

    header.SetHeaderValue("SUBJECT", "");
    EXPECT_EQ(header.Text(), "Date: today\r\n");
}

} // namespace
