/*
 * Pins down the conversions between bytes and hex text, and the digit tests, by feeding them
 * valid, malformed and borderline characters.
 */
#include "crypto/hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>

namespace tandrel {

TEST(Hex, RoundTripsBytes) {
    std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa5ff");
    EXPECT_EQ(from_hex("000FA5ff"), bytes);
}

TEST(Hex, RejectsMalformedText) {
    // "0", "abc" and " 00" have odd lengths; "0g" and "zz" have an even length but hold characters
    // that aren't hex digits.
    for (const char* bad : {"0", "0g", "zz", "abc", " 00"}) {
        EXPECT_FALSE(from_hex(bad).has_value()) << bad;
    }
    // Empty text is valid and decodes to no bytes, which differs from the missing value that
    // malformed text gives.
    EXPECT_EQ(from_hex("")->size(), 0u);
}

TEST(Hex, TellsHexDigitsOfEitherCase) {
    const std::string_view digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hex_digit(digits[i]), int(i)) << digits[i];
        const char upper = static_cast<char>(std::toupper(digits[i]));
        EXPECT_EQ(hex_digit(upper), int(i)) << upper;
    }
    // Several of these sit right beside a valid range in ASCII: '/' and ':' around the digits, '@'
    // before 'A', '`' before 'a', 'G' and 'g' after the last letters.
    for (char c : std::string_view("gG/:@`xz ")) EXPECT_EQ(hex_digit(c), -1) << c;
    struct Case {
        std::string_view text;
        bool hex;
    } cases[] = {{"", true}, {"0aF9", true}, {"abc", true}, {"0x1f", false}, {"12 34", false}};
    for (const auto& c : cases) EXPECT_EQ(is_hex(c.text), c.hex) << c.text;
}

}  // namespace tandrel
