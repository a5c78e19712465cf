#pragma once
// A real number as a reduced fraction of 32-bit integers, found from its decimal digits: used
// for inch labels such as 1/8.

#include <cstdint>

// Greatest common divisor of the absolute values; gcd(a, 0) = |a|.
std::int32_t gcd(std::int32_t a, std::int32_t b);

class TFraction {
public:
    // maxDepth: the most decimal digits examined; 0 means no limit other than the 32-bit range.
    explicit TFraction(std::int32_t maxDepth = 0) : MaxDepth(maxDepth) {}

    // Sets Negative, Numerator and Denominator for x: the digits are taken while they fit,
    // the first digit not taken rounds, and the fraction is reduced.
    void Value(double x);
    // One decimal digit of the expansion of fraction (0 <= fraction < 1) at depth; returns
    // the first digit that was not taken.
    int Process(std::int32_t depth, double fraction);

    std::int32_t MaxDepth = 0;
    bool Negative = false;
    std::int32_t Numerator = 0;
    std::int32_t Denominator = 1;
};
