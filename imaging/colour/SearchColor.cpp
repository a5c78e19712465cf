/*
 * Compares one candidate with the target and keeps it when its summed distance is smaller, or
 * equal with a smaller largest distance. Example: target (10,10,10), candidate (12,9,10): sum 3,
 * largest 2.
 */
#include "imaging/colour/SearchColor.h"

#include <algorithm>
#include <cstdlib>

int TSearchColor::Search(int c1, int c2, int c3) {
    const int d1 = std::abs(c1 - target_[0]);
    const int d2 = std::abs(c2 - target_[1]);
    const int d3 = std::abs(c3 - target_[2]);
    const int sum = d1 + d2 + d3;
    const int largest = std::max({d1, d2, d3});
    if (sum == 0) {
        return 2;
    }
    if (sum < minSum_) {
        minSum_ = static_cast<std::uint16_t>(sum);
        maxDiff_ = static_cast<std::uint16_t>(largest);
        return 1;
    }
    if (sum == minSum_ && maxDiff_ > largest) {
        maxDiff_ = static_cast<std::uint16_t>(largest);
        return 1;
    }
    return 0;
}
