#pragma once
// An ordered, growable list of 8-bit strings (header lines, addresses, body lines, comments).
// Look-ups compare without regard to ASCII case, as the framework's string list does.

#include <string>
#include <string_view>
#include <vector>

namespace core {

class Stream;

enum class Duplicates { Ignore, Accept, Error };

class StringList {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> lines) : items_(lines) {}

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    // Checked access: an index outside 0..Count-1 raises ERangeError.
    const std::string& Strings(int index) const;
    void Put(int index, std::string value);
    const std::string& operator[](int index) const { return Strings(index); }

    // Appends (or, in a sorted list, inserts in order) and returns the position.
    int Add(std::string value);
    void Insert(int index, std::string value);
    void Delete(int index);
    void Clear() { items_.clear(); }
    void Assign(const StringList& other) { items_ = other.items_; }
    void AddStrings(const StringList& other);

    // Position of the first string equal to value ignoring ASCII case, or -1.
    int IndexOf(std::string_view value) const;

    // "name=value" lines: the part before the first '=' and after it.
    std::string Names(int index) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);

    // Every line followed by CR LF.
    std::string Text() const;
    // Splits at CR LF, LF or CR; a final line break does not start another line.
    void SetText(std::string_view text);
    // The lines joined by commas (no quoting).
    std::string CommaText() const;

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    Duplicates DuplicatePolicy() const { return duplicates_; }
    void SetDuplicates(Duplicates policy) { duplicates_ = policy; }
    // In a sorted list: true and the position when found, else false and where it would go.
    bool Find(std::string_view value, int& index) const;

    void LoadFromStream(Stream& stream);
    void SaveToStream(Stream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    bool operator==(const StringList&) const = default;

private:
    void CheckIndex(int index, bool allowEnd) const;

    std::vector<std::string> items_;
    bool sorted_ = false;
    Duplicates duplicates_ = Duplicates::Ignore;
};

// ASCII case-insensitive comparison (<0, 0, >0), as the list's look-ups use.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

} // namespace core
