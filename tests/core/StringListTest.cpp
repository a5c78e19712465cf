/*
 * Checks StringList. SetText splits text at CR LF, LF or CR, and Text joins lines with CR LF.
 * Lookups and name=value access fold ASCII case only. Sorted lists insert in order under each
 * duplicate policy, and indices out of range raise ERangeError.
 */
#include "core/StringList.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using core::StringList;

TEST(StringList, SetTextSplitsEveryLineEnd) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> lines;
    } const cases[] = {
        {"empty", "", {}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"no final break", "a\r\nb", {"a", "b"}},
        {"bare lf and cr", "a\nb\rc", {"a", "b", "c"}},
        {"blank lines kept", "a\r\n\r\nb\n\n", {"a", "", "b", ""}},
        {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}},
    };
    // CR followed by LF is one break, but LF followed by CR counts as two, which gives the empty
    // middle line; a final break adds no empty line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringList list;
        list.SetText(c.text);
        ASSERT_EQ(list.Count(), static_cast<int>(c.lines.size()));
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(list[i], c.lines[static_cast<std::size_t>(i)]);
        }
    }
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
    StringList list{"one", "", "three"};
    EXPECT_EQ(list.Text(), "one\r\n\r\nthree\r\n");
    StringList copy;
    // Round trip: splitting the joined text gives back the same lines, because the trailing CR LF
    // does not add an empty line.
    copy.SetText(list.Text());
    EXPECT_EQ(copy, list);
}

TEST(StringList, LookUpsIgnoreAsciiCaseOnly) {
    StringList list{"Content-Type: x", "From=Alice", "\xC4rger"};
    EXPECT_EQ(list.IndexOf("content-type: X"), 0);
    EXPECT_EQ(list.IndexOf("\xE4rger"), -1); // only ASCII letters fold
    EXPECT_EQ(list.IndexOf("missing"), -1);
    EXPECT_EQ(list.Values("FROM"), "Alice");
    // SetValue finds the name regardless of case and rewrites the whole line using the name
    // exactly as passed, so the line then starts with lowercase from.
    list.SetValue("from", "Bob");
    EXPECT_EQ(list[1], "from=Bob");
    list.SetValue("New", "1");
    EXPECT_EQ(list.Count(), 4);
    // An empty value deletes the line with the matching name, so the count drops from 4 back to 3.
    list.SetValue("new", "");
    EXPECT_EQ(list.Count(), 3);
}

TEST(StringList, SortedListsInsertInOrderAndHonourDuplicates) {
    StringList list;
    list.SetSorted(true);
    EXPECT_EQ(list.Add("pear"), 0);
    // Sorting ignores case, so Apple goes before pear at index 0 and zebra ends at index 2.
    EXPECT_EQ(list.Add("Apple"), 0);
    EXPECT_EQ(list.Add("zebra"), 2);
    EXPECT_EQ(list.Add("APPLE"), 0); // ignored duplicate
    EXPECT_EQ(list.Count(), 3);
    int index = -1;
    // On a miss, Find still reports where the string would go: plum sorts between pear and zebra,
    // at index 2.
    EXPECT_FALSE(list.Find("plum", index));
    EXPECT_EQ(index, 2);
    list.SetDuplicates(core::Duplicates::Error);
    EXPECT_THROW(list.Add("pear"), core::Exception);
    list.SetDuplicates(core::Duplicates::Accept);
    list.Add("pear");
    EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, IndexOutOfRangeRaisesRangeError) {
    StringList list{"a"};
    EXPECT_THROW(list.Strings(1), core::ERangeError);
    EXPECT_THROW(list.Delete(-1), core::ERangeError);
    EXPECT_THROW(list.Insert(2, "x"), core::ERangeError);
    // Index 1 equals Count, one past the last item, so this Insert is allowed and appends, while
    // index 2 was refused.
    list.Insert(1, "b");
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
}
