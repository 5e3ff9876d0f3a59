/*
 * Checks round_half_even and python_float_repr against results written down from Python's round()
 * and repr(). The tables hold doubles next to the tie or the change of notation, where a rounding
 * done by scaling or a printf format would go wrong. Results are compared exactly, without
 * tolerance.
 */
#include "engine/common/python_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillora::common {
namespace {

struct RoundCase {
    double x;
    // Negative counts round to the left of the point: with -2, 1250 is 12.5 hundreds, a tie, and
    // goes to the even 12, so 1200, while 1250.0000001 is past the tie and gives 1300.
    int ndigits;
    double expected;
};

TEST(RoundHalfEven, MatchesPythonRound) {
    const RoundCase cases[] = {
        {2.675, 2, 2.67},     // 2.675 is stored just below the tie
        {0.125, 2, 0.12},     // an exact tie goes to the even digit
        {0.375, 2, 0.38},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {1.005, 2, 1.0},
        {123.456, 1, 123.5},
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {1250.0000001, -2, 1300.0},
        {49.9, -2, 0.0},
        {99.96, 1, 100.0},
        {0.0001234, 5, 0.00012},
        {1e300, 2, 1e300},
        {-3.5, 0, -4.0},
        {2.4999999999999996, 0, 2.0},                   // just below the tie
        {4503599627370495.5, 0, 4503599627370496.0},    // the last tie a double can hold
        {9007199254740993.0, 0, 9007199254740992.0},    // already whole (stored as 2^53)
        {1e300, 0, 1e300},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_half_even(c.x, c.ndigits), c.expected) << c.x << " to " << c.ndigits << " digits";
}

TEST(RoundHalfEven, KeepsSignOfZeroAndNonFiniteValues) {
    // Signs need signbit because -0.0 == 0.0: the table above would accept either zero.
    EXPECT_TRUE(std::signbit(round_half_even(-0.4)));
    EXPECT_TRUE(std::signbit(round_half_even(-0.5)));
    EXPECT_FALSE(std::signbit(round_half_even(0.5)));
    // NaN is unequal even to itself, so EXPECT_EQ cannot check it.
    EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
    EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), 1), std::numeric_limits<double>::infinity());
}

TEST(PythonFloatRepr, MatchesPythonRepr) {
    // The digits are the fewest that read back as the same double. Exponents begin at 1e16 and
    // below 0.0001, with a sign and at least two digits, hence "1e-05" but "1000000000000000.0".
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},          {0.1, "0.1"},
        {1e-05, "1e-05"},      {0.0001, "0.0001"},
        {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
        {123456789.125, "123456789.125"},
        {1.5e300, "1.5e+300"}, {-2.5, "-2.5"},
        {0.0, "0.0"},          {-0.0, "-0.0"},
        {2.675, "2.675"},      {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},    {12345678901234567890.0, "1.2345678901234567e+19"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(python_float_repr(x), text);
}

}  // namespace
}  // namespace quillora::common
