/*
 * Counts amounts per key in a fixed number of places and hands back the key with the largest
 * total. SetSize sets the places and empties them. Append finds the key among the first used_
 * places or takes the next free one. Maximum picks the largest count and resets every place, so
 * each Maximum call ends one round of counting.
 */
#include "imaging/ruler/MaxValue.h"

#include <algorithm>
#include <limits>

void TMaxValue::SetSize(int n) {
    entries_.assign(static_cast<std::size_t>(std::max(0, n)), Entry{});
    used_ = 0;
}

bool TMaxValue::Append(std::uint32_t key, std::int32_t amount) {
    const auto used = entries_.begin() + used_;
    const auto found =
        std::find_if(entries_.begin(), used, [key](const Entry& e) { return e.key == key; });
    if (found != used) {
        // Counts stay within 32 bits instead of wrapping around.
        const std::int64_t sum = std::int64_t{found->count} + amount;
        found->count = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
        return true;
    }
    if (used_ >= static_cast<int>(entries_.size())) {
        return false;
    }
    entries_[static_cast<std::size_t>(used_++)] = {key, amount};
    return true;
}

std::uint32_t TMaxValue::Maximum() {
    if (entries_.empty()) {
        return 0;
    }
    std::size_t best = 0;
    // Only used places are compared, and the strict > keeps the first of equal counts.
    for (std::size_t i = 1; i < static_cast<std::size_t>(used_); ++i) {
        if (entries_[i].count > entries_[best].count) {
            best = i;
        }
    }
    const std::uint32_t key = entries_[best].key;
    // All places are cleared, not only the used ones, so the next round starts from zero counts.
    std::fill(entries_.begin(), entries_.end(), Entry{});
    used_ = 0;
    return key;
}
