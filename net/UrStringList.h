#pragma once
// The string list that holds a mail header: lines "Name: value", found and set by name.

#include "core/StringList.h"

#include <string_view>

class ZUrStringList : public core::StringList {
public:
    using core::StringList::StringList;

    // Index of the line whose name (the text before its first ':') equals name, ignoring
    // ASCII case; -1 when there is none. A sorted list is searched by halving.
    int IndexOfHeader(std::string_view name) const;
    // Sets the line "name: value" (the name written as passed), replacing the line of that
    // name or adding one; an empty value deletes the line.
    void SetHeaderValue(std::string_view name, std::string_view value);
};
