/*
 * Implements the string list as a vector of strings with a sorted flag and a duplicate policy.
 * Look-ups use an ASCII-only case-insensitive comparison. When the list is sorted, Add and IndexOf
 * binary-search through Find; otherwise they append or scan. The name=value helpers split each
 * line at its first '='. Text and SetText convert to and from line-broken text, and the stream and
 * file forms are built on them. Insert and Put place strings exactly where asked, so in a sorted
 * list the caller keeps the order.
 */
#include "core/StringList.h"

#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"

#include <algorithm>

namespace core {

namespace {
// Only A to Z are folded; every other byte, non-ASCII included, compares as it is.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
} // namespace

int CompareText(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Bytes compare as unsigned, so bytes of 0x80 and above sort after ASCII.
        const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // A proper prefix sorts first: "ab" comes before "abc".
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

void StringList::CheckIndex(int index, bool allowEnd) const {
    // allowEnd admits Count itself, the one extra position Insert may use to append.
    const int limit = allowEnd ? Count() : Count() - 1;
    if (index < 0 || index > limit) {
        throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
    }
}

const std::string& StringList::Strings(int index) const {
    CheckIndex(index, false);
    return items_[static_cast<std::size_t>(index)];
}

void StringList::Put(int index, std::string value) {
    CheckIndex(index, false);
    items_[static_cast<std::size_t>(index)] = std::move(value);
}

int StringList::Add(std::string value) {
    // An unsorted list appends every string, duplicates included; the policy applies only when
    // sorted.
    if (!sorted_) {
        items_.push_back(std::move(value));
        return Count() - 1;
    }
    int index = 0;
    // Find leaves index at the insertion point, so a new string lands in order. With Accept, a
    // duplicate goes before the equal strings already there.
    if (Find(value, index)) {
        if (duplicates_ == Duplicates::Ignore) {
            return index;
        }
        if (duplicates_ == Duplicates::Error) {
            throw Exception("String list does not allow duplicates");
        }
    }
    items_.insert(items_.begin() + index, std::move(value));
    return index;
}

void StringList::Insert(int index, std::string value) {
    CheckIndex(index, true);
    items_.insert(items_.begin() + index, std::move(value));
}

void StringList::Delete(int index) {
    CheckIndex(index, false);
    items_.erase(items_.begin() + index);
}

void StringList::AddStrings(const StringList& other) {
    for (const auto& line : other.items_) {
        // Each line goes through Add, so a sorted target places it in order and applies its own
        // duplicate policy.
        Add(line);
    }
}

int StringList::IndexOf(std::string_view value) const {
    if (sorted_) {
        int index = 0;
        return Find(value, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i) {
        if (SameText(items_[static_cast<std::size_t>(i)], value)) {
            return i;
        }
    }
    return -1;
}

std::string StringList::Names(int index) const {
    const std::string& line = Strings(index);
    // A line without '=' has an empty name.
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

int StringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = items_[static_cast<std::size_t>(i)];
        const auto equals = line.find('=');
        // Lines without '=' are skipped; a line such as "=x" matches an empty name.
        if (equals != std::string::npos &&
            SameText(std::string_view(line).substr(0, equals), name)) {
            return i;
        }
    }
    return -1;
}

std::string StringList::Values(std::string_view name) const {
    const int index = IndexOfName(name);
    if (index < 0) {
        return {};
    }
    const std::string& line = items_[static_cast<std::size_t>(index)];
    // IndexOfName only returns lines holding '=', so the value here is everything after the first
    // '='.
    return line.substr(line.find('=') + 1);
}

void StringList::SetValue(std::string_view name, std::string_view value) {
    const int index = IndexOfName(name);
    // An empty value removes the line instead of storing "name=".
    if (value.empty()) {
        if (index >= 0) {
            Delete(index);
        }
        return;
    }
    std::string line = std::string(name) + "=" + std::string(value);
    if (index >= 0) {
        items_[static_cast<std::size_t>(index)] = std::move(line);
    } else {
        // A new pair goes through Add, so a sorted list places it in order.
        Add(std::move(line));
    }
}

std::string StringList::Text() const {
    std::size_t size = 0;
    for (const auto& line : items_) {
        // Two bytes per line are counted for CR LF, so the text is built in one allocation.
        size += line.size() + 2;
    }
    std::string text;
    text.reserve(size);
    for (const auto& line : items_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void StringList::SetText(std::string_view text) {
    items_.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        items_.emplace_back(text.substr(start, end - start));
        // CR followed by LF is taken as one break. Example: "a\r\nb" gives two lines, but "a\n\rb"
        // gives "a", "" and "b".
        if (end < text.size() && text[end] == '\r') {
            ++end;
        }
        if (end < text.size() && text[end] == '\n') {
            ++end;
        }
        start = end;
    }
    if (sorted_) {
        // The sort is stable and ignores the duplicate policy, so every duplicate in the text is
        // kept.
        std::stable_sort(items_.begin(), items_.end(),
                         [](const auto& a, const auto& b) { return CompareText(a, b) < 0; });
    }
}

std::string StringList::CommaText() const {
    std::string text;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += items_[i];
    }
    return text;
}

void StringList::SetSorted(bool sorted) {
    // Turning sorting on sorts the current lines once; turning it off keeps their present order.
    if (sorted && !sorted_) {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const auto& a, const auto& b) { return CompareText(a, b) < 0; });
    }
    sorted_ = sorted;
}

bool StringList::Find(std::string_view value, int& index) const {
    // lower_bound needs the items in CompareText order; on an unsorted list the returned index
    // means nothing.
    const auto position = std::lower_bound(
        items_.begin(), items_.end(), value,
        [](const std::string& item, std::string_view v) { return CompareText(item, v) < 0; });
    index = static_cast<int>(position - items_.begin());
    return position != items_.end() && CompareText(*position, value) == 0;
}

void StringList::LoadFromStream(Stream& stream) {
    // Reading starts at the stream's current position, not at its start.
    const std::int64_t remaining = stream.Size() - stream.Position();
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0)), '\0');
    stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    SetText(text);
}

void StringList::SaveToStream(Stream& stream) const {
    const std::string text = Text();
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void StringList::LoadFromFile(const std::string& fileName) {
    FileStream file(fileName, FileMode::OpenRead);
    LoadFromStream(file);
}

void StringList::SaveToFile(const std::string& fileName) const {
    FileStream file(fileName, FileMode::Create);
    SaveToStream(file);
}

} // namespace core
