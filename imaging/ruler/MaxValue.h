#pragma once
// A counter that finds the most frequent key: amounts are added per key, Maximum gives the key
// with the largest total and empties the counter.

#include <cstdint>
#include <vector>

class TMaxValue {
public:
    struct Entry {
        std::uint32_t key = 0;
        std::int32_t count = 0;
    };

    // Room for n distinct keys between two Maximum calls; none in use.
    void SetSize(int n);
    // Adds amount to the key's count (a new key starts at amount). Returns false, counting
    // nothing, when the key is new and all n places are taken.
    bool Append(std::uint32_t key, std::int32_t amount);
    // The key with the largest count (the first among equal counts), then empties the
    // counter. An empty counter gives the key of its first place: 0.
    std::uint32_t Maximum();

    int Size() const { return static_cast<int>(entries_.size()); }
    int Used() const { return used_; }

private:
    std::vector<Entry> entries_;
    int used_ = 0;
};
