/*
 * Converts a double into a fraction of 32-bit integers. Value takes the whole part, and Process
 * adds one decimal digit to Numerator and a factor ten to Denominator per call. Value then rounds
 * with the first digit left over and divides both by their gcd. MaxDepth bounds the digits, and
 * Numerator and Denominator carry the state between the calls.
 */
#include "imaging/ruler/Fraction.h"

#include <cmath>
#include <cstdlib>
#include <limits>

std::int32_t gcd(std::int32_t a, std::int32_t b) {
    // Unsigned, so that |INT32_MIN| does not overflow.
    auto x = static_cast<std::uint32_t>(a < 0 ? -static_cast<std::int64_t>(a) : a);
    auto y = static_cast<std::uint32_t>(b < 0 ? -static_cast<std::int64_t>(b) : b);
    while (y != 0) {
        const std::uint32_t r = x % y;
        x = y;
        y = r;
    }
    return static_cast<std::int32_t>(x);
}

void TFraction::Value(double x) {
    Negative = x < 0;
    x = std::fabs(x);
    Denominator = 1;
    // NaN fails x == x; it gives 0/1 and is not negative.
    if (!(x == x)) {
        Numerator = 0;
        return;
    }
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    // Whole parts beyond the 32-bit range are limited to it; no digits fit after them.
    const double whole = std::floor(x);
    Numerator =
        whole >= kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(whole);
    const double fraction = whole >= kMax ? 0.0 : x - whole;
    const int digit = Process(1, fraction);
    // For 0.125, the digits 1, 2, 5 and then zeros are taken until Denominator is 10^9, giving
    // 125000000/10^9. The next digit, 0, does not round, and the gcd reduces the result to 1/8.
    if (digit > 4 && Numerator < std::numeric_limits<std::int32_t>::max()) {
        ++Numerator;
    }
    const std::int32_t divisor = gcd(Numerator, Denominator);
    if (divisor > 1) {
        Numerator /= divisor;
        Denominator /= divisor;
    }
}

int TFraction::Process(std::int32_t depth, double fraction) {
    const double a = 10.0 * fraction;
    const int d = static_cast<int>(std::floor(a));
    // Stops before a digit that would overflow: Numerator*10+d must stay within INT32_MAX, and a
    // Denominator above INT32_MAX/10 cannot take another ten. a reaches 10 only by rounding a
    // fraction just below 1, and the 10 it returns rounds up.
    if (a == 10.0 || (MaxDepth != 0 && depth > MaxDepth) || (0x7FFFFFFF - d) / 10.0 < Numerator ||
        Denominator > 214748364.7) {
        return d;
    }
    Numerator = Numerator * 10 + d;
    Denominator *= 10;
    return Process(depth + 1, a - d);
}
