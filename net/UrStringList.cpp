#include "net/UrStringList.h"

#include <string>

namespace {

// The name of a header line; a line without ':' has none (unsorted look-ups skip it) and
// sorts by its whole text.
std::string_view HeaderName(std::string_view line, bool& hasColon) {
    const auto colon = line.find(':');
    hasColon = colon != std::string_view::npos;
    return hasColon ? line.substr(0, colon) : line;
}

} // namespace

int ZUrStringList::IndexOfHeader(std::string_view name) const {
    if (!Sorted()) {
        for (int i = 0; i < Count(); ++i) {
            bool hasColon = false;
            const std::string_view lineName = HeaderName(Strings(i), hasColon);
            if (hasColon && core::SameText(lineName, name)) {
                return i;
            }
        }
        return -1;
    }
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        bool hasColon = false;
        const int order = core::CompareText(HeaderName(Strings(middle), hasColon), name);
        if (order == 0) {
            return middle;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}

void ZUrStringList::SetHeaderValue(std::string_view name, std::string_view value) {
    const int index = IndexOfHeader(name);
    if (value.empty()) {
        if (index >= 0) {
            Delete(index);
        }
        return;
    }
    std::string line = std::string(name) + ": " + std::string(value);
    if (Sorted()) {
        // A sorted list keeps its order: the replaced line may sort elsewhere.
        if (index >= 0) {
            Delete(index);
        }
        Add(std::move(line));
    } else if (index >= 0) {
        Put(index, std::move(line));
    } else {
        Add(std::move(line));
    }
}
