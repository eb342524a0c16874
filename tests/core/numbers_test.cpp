#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tandrel {

TEST(ParseUnsigned, DigitsWithOptionalPlus) {
    EXPECT_EQ(parse_unsigned("+42", 100), 42u);
    EXPECT_EQ(parse_unsigned("100", 100), 100u);
    for (const char* bad : {"", "+", "101", "-1", " 1", "1 ", "1e2", "++1"}) {
        EXPECT_FALSE(parse_unsigned(bad, 100).has_value()) << bad;
    }
    EXPECT_EQ(parse_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
    EXPECT_FALSE(parse_unsigned("18446744073709551616", UINT64_MAX).has_value());
}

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

}  // namespace tandrel
