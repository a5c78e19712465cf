#pragma once
// Nearest-colour search over candidates offered one at a time: the sum of the three channel
// distances decides, a smaller largest single distance breaks ties.

#include <cstdint>

class TSearchColor {
public:
    TSearchColor(int c1, int c2, int c3) : target_{c1, c2, c3} {}

    // 2: exact match (nothing remembered); 1: the best candidate so far; 0: not better.
    int Search(int c1, int c2, int c3);

    std::uint16_t MinSum() const { return minSum_; }
    std::uint16_t MaxDiff() const { return maxDiff_; }

private:
    std::uint16_t minSum_ = 768;
    std::uint16_t maxDiff_ = 256;
    int target_[3];
};
