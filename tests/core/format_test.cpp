/*
 * Pins the exact text each number formatter gives, mostly through tables pairing an input with the
 * string it must become. Tables for functions that take a lone double go through one shared
 * helper, which calls the formatter by pointer. Rows gather where the unit or the number of digits
 * changes, and at zero, negatives, NaN and the infinities, because the formatters differ there.
 * Whole strings are compared, so spacing and trailing zeros are part of what is fixed.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. It is above zero, so it shows whether a formatter tests the value
// itself or its rounded form.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct Case {
    double in;
    const char* want;
};

// A failed EXPECT_EQ doesn't end the loop, so one bad row doesn't hide the rest. The pointer
// carries no name, hence `fn` for the message.
void expect_all(std::string (*f)(double), std::initializer_list<Case> cases, const char* fn) {
    for (const auto& c : cases) EXPECT_EQ(f(c.in), c.want) << fn << "(" << c.in << ")";
}

}  // namespace

// Units are cut off, not rounded: 3,599 s is 59m, and 200,000 / 86,400 = 2.3 gives 2d. Days are
// the last unit, so even the 64-bit maximum is just a large day count.
TEST(Format, Ago) {
    // Has its own integer row type, since a double can't hold the 64-bit maximum exactly.
    const struct {
        std::uint64_t in;
        const char* want;
    } cases[] = {
        {0, "0s"},      {59, "59s"},     {60, "1m"},
        {3'599, "59m"}, {3'600, "1h"},   {86'399, "23h"},
        {86'400, "1d"}, {200'000, "2d"}, {18'446'744'073'709'551'615u, "213503982334601d"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_ago(c.in), c.want) << c.in;
}

// Below 0.0001 BTC the text changes to whole sats: 0.000012 × 100,000,000 = 1200. Negative
// infinity gets the dash like other negatives, while NaN gets past that test and loses its sign.
TEST(Format, Btc) {
    expect_all(fmt_btc,
               {
                   {0, "—"},
                   {-1, "—"},
                   {-kInf, "—"},
                   {0.000012, "1200 sats"},
                   {0.00009999, "9999 sats"},
                   {0.0001, "0.00010 BTC"},
                   {1.5, "1.50000 BTC"},
                   {3.125, "3.12500 BTC"},
                   {kNaN, "NaN BTC"},
                   {-kNaN, "NaN BTC"},
                   {kInf, "inf BTC"},
               },
               "fmt_btc");
}

// Here NaN and both infinities give the dash, unlike in fmt_btc. The unit is picked before
// rounding, so 59.6 reads "60 s", not "1.0 min". A year is 365.25 days × 86,400 = 31,557,600 s,
// and one second less still reads in days.
TEST(Format, Dur) {
    expect_all(fmt_dur,
               {
                   {0, "—"},
                   {-5, "—"},
                   {kNaN, "—"},
                   {kInf, "—"},
                   {-kInf, "—"},
                   {kTiny, "0 s"},
                   {59.4, "59 s"},
                   {59.6, "60 s"},
                   {60, "1.0 min"},
                   {90, "1.5 min"},
                   {5'400, "1.5 h"},
                   {86'400, "1.0 d"},
                   {31'557'599, "365.2 d"},
                   {31'557'600, "1.0 yr"},
                   {63'115'200, "2.0 yr"},
               },
               "fmt_dur");
}

// Zero is a real count here, not a dash. Negatives get no suffix whatever their size, and infinity
// ends up with the largest one.
TEST(Format, Num) {
    expect_all(fmt_num,
               {
                   {0, "0"},
                   {999, "999"},
                   {999.4, "999"},
                   {1'000, "1.0K"},
                   {1'500, "1.5K"},
                   {2'500'000, "2.5M"},
                   {3'210'000'000, "3.2G"},
                   {-2'000, "-2000"},
                   {kNaN, "NaN"},
                   {-kInf, "-inf"},
                   {kInf, "infG"},
               },
               "fmt_num");
}

// The input is in TH/s, so 0.00025 is 250 MH/s and 1,234 is 1.23 PH/s. KH/s is the lowest unit and
// has no decimals.
TEST(Format, Ths) {
    expect_all(fmt_ths,
               {
                   {0, "—"},
                   {-1, "—"},
                   {0.5, "500.00 GH/s"},
                   {1, "1.00 TH/s"},
                   {1'234, "1.23 PH/s"},
                   {2'000'000, "2.00 EH/s"},
                   {0.000'25, "250.00 MH/s"},
                   {0.000'000'5, "500 KH/s"},
                   {kNaN, "NaN KH/s"},
                   {kInf, "inf EH/s"},
               },
               "fmt_ths");
}

// The style changes at 1: 0.9999 rounds to a bare "1", while 1 itself gets two decimals. The
// suffix is chosen before rounding, so 999.999 gives "1000.00" without a K.
TEST(Format, Diff) {
    expect_all(fmt_diff,
               {
                   {0, "—"},
                   {-3, "—"},
                   // Below 1 three significant digits: a best share of a
                   // small pool difficulty never reads as 0.
                   {0.5, "0.5"},
                   {0.0034, "0.0034"},
                   {0.001, "0.001"},
                   {1e-9, "0.000000001"},
                   {0.9999, "1"},
                   {1, "1.00"},
                   {999.999, "1000.00"},
                   {1'000, "1.00K"},
                   {2'500'000, "2.50M"},
                   {7.25e9, "7.25G"},
                   {1.5e12, "1.50T"},
                   {kNaN, "NaN"},
                   {kInf, "infT"},
               },
               "fmt_diff");
}

// A pool's share difficulty, one text wherever it is shown: never 0 for a
// fraction, three significant digits, the whole number from 100 up.
TEST(Format, ShareDiff) {
    // Unlike fmt_diff, this one writes zero as "0", drops trailing zeros and uses no suffix, so
    // 2.5e12 is written out in full.
    expect_all(fmt_share_diff,
               {
                   {0.5, "0.5"},
                   {0.05, "0.05"},
                   {0.02, "0.02"},
                   {0.005, "0.005"},
                   {0.001, "0.001"},
                   {0.00012, "0.00012"},
                   {0.0012345, "0.00123"},
                   {1e-9, "0.000000001"},
                   {1.0 / 3, "0.333"},
                   {0.999, "0.999"},
                   {0.9999, "1"},
                   {0, "0"},
                   {1, "1"},
                   {1.5, "1.5"},
                   {12.345, "12.3"},
                   {1234.4, "1234"},
                   {16383.75, "16384"},
                   {65536, "65536"},
                   {2.5e12, "2500000000000"},
                   {kNaN, "NaN"},
                   {kInf, "inf"},
               },
               "fmt_share_diff");
    // The smallest double still shows its digits, not a 0.
    const std::string tiny = fmt_share_diff(kTiny);
    // The value is about 4.94e-324, so three significant digits end in 494 after a long run of
    // zeros. Checking both ends avoids spelling that out.
    EXPECT_TRUE(tiny.starts_with("0.000") && tiny.ends_with("494")) << tiny;
}

TEST(Format, Fixed) {
    EXPECT_EQ(fmt_fixed(0.5, 8), "0.50000000");
    // NaN loses its sign but infinity keeps it, and neither is padded with decimals.
    EXPECT_EQ(fmt_fixed(-kNaN, 8), "NaN");
    EXPECT_EQ(fmt_fixed(-kInf, 2), "-inf");
}

}  // namespace tandrel
