/*
 * Pins the conversions between text and numbers. Both parsers must use up the whole text and
 * otherwise give no value; the writer must give plain digits that read back as the same double.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tandrel {

// The second argument is the largest value accepted, itself included: with 100, "100" passes and
// "101" doesn't.
TEST(ParseUnsigned, DigitsWithOptionalPlus) {
    EXPECT_EQ(parse_unsigned("+42", 100), 42u);
    EXPECT_EQ(parse_unsigned("100", 100), 100u);
    for (const char* bad : {"", "+", "101", "-1", " 1", "1 ", "1e2", "++1"}) {
        EXPECT_FALSE(parse_unsigned(bad, 100).has_value()) << bad;
    }
    EXPECT_EQ(parse_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
    // One past the 64-bit maximum must be refused, not wrap round to 0.
    EXPECT_FALSE(parse_unsigned("18446744073709551616", UINT64_MAX).has_value());
}

// A number too large for a double becomes infinity and "nan" is accepted, so a caller that needs a
// finite value must test for it.
TEST(ParseDecimal, WholeTextNumbers) {
    struct Case {
        const char* text;
        double value;
    } good[] = {{"2", 2.0},      {"+7.5", 7.5}, {"-1", -1.0},
                {"1e3", 1000.0}, {".5", 0.5},   {"1e999", HUGE_VAL}};
    for (const auto& c : good) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isnan(*parse_decimal("nan")));
    for (const char* bad : {"", "x", " 1", "1 ", "+-1", "0x10", "nan(1)", "5m", "1,5"}) {
        EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
    }
}

TEST(ShortestDecimal, PlainDigitsThatReadBack) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {-2.0, "-2"},
        {0.0, "0"},
        {0.1, "0.1"},
        {97.1, "97.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {123456789012.5, "123456789012.5"},
        {18446744073709551616.0, "18446744073709551616"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.text) << c.text;
    // The extremes of the double range, where plain digits run to hundreds of characters. The
    // comparison is exact, so a single lost digit fails.
    for (double v : {1.7976931348623157e308, 4.9406564584124654e-324, -6.02214076e23, 2.5e-300}) {
        const std::string text = shortest_decimal(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(shortest_decimal(NAN), "nan");
    EXPECT_EQ(shortest_decimal(INFINITY), "inf");
    EXPECT_EQ(shortest_decimal(-INFINITY), "-inf");
}

}  // namespace tandrel
