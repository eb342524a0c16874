/*
 * Table tests for the text helpers: trimming, lower-casing, checking and repairing UTF-8,
 * percent-encoding, removing substrings and shortening addresses. Some helpers work on bytes and
 * others on whole Unicode characters, and many rows are chosen to tell the two apart. Such a row
 * fails if a byte-wise helper starts to interpret characters, or the reverse.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tandrel {

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  abc\t", "abc"},
        {"\u00a0\u3000x y\u2028", "x y"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Text, TrimsAsciiBlanksOnly) {
    for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(is_ascii_blank(c)) << int(c);
    // 0xA0 is the second byte of a no-break space in UTF-8; counting it as blank would let
    // trimming cut that character in half.
    for (char c : std::string_view("a0_\x1f\x7f\xa0")) EXPECT_FALSE(is_ascii_blank(c)) << int(c);
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {" \t\r\nabc d\v\f ", "abc d"},
        {"\u00a0x\u00a0", "\u00a0x\u00a0"},  // no-break spaces stay
        {"  ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.in), c.out) << c.in;
}

TEST(Text, LowerCasesByUnicodeRules) {
    // The Σ stands before another letter, so the word-final form ς does not come into play.
    EXPECT_EQ(lower_unicode("Runic ÄÖ ΣΑ"), "runic äö σα");
    EXPECT_EQ(lower_unicode("\xff\xfe"), "\xff\xfe");  // invalid UTF-8 left alone
}

TEST(Text, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("ᛞ ok"));
    // 0xC3 announces a two-byte character, and the second byte is absent.
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a lone surrogate
}

}  // namespace tandrel

namespace tandrel {

TEST(Text, PercentEncodesAllButUnreservedBytes) {
    // Encoding goes byte by byte with upper-case hex digits, so the three-byte "ᛞ" becomes three
    // groups. A blank becomes %20, not a plus sign.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"bc1qAZaz09-._~", "bc1qAZaz09-._~"},
        {"a b&c=d#e?f/g+h%", "a%20b%26c%3Dd%23e%3Ff%2Fg%2Bh%25"},
        {"ᛞ", "%E1%9B%9E"},
        {"\x01\x7f\xff", "%01%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(Text, ReplacesEachIllFormedPartOfUtf8) {
    // E2 82 is a proper start of a character and gets one mark, but A0 may not follow ED, so each
    // of those three bytes gets its own. The literal after \xFF is split because a hex escape
    // would take in the "b" as another digit.
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\x89", "caf\xC3\xA9 \xF0\x9F\x8E\x89"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut short at the end
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // one mark for the broken start
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong slash
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_invalid_utf8(c.in), c.want) << c.in;
        EXPECT_TRUE(is_valid_utf8(replace_invalid_utf8(c.in)));
    }
}

TEST(Text, WithoutTakesOutEveryOccurrence) {
    // Searches from left to right and goes on behind each match: in "xbcbcx" the part "bcb" is
    // found at 1, the search resumes at 4, and "xcx" is left. An empty part removes nothing.
    const struct {
        std::string text, part, want;
    } cases[] = {
        {"Tandrel · ORVANTS", "Tandrel · ", "ORVANTS"},
        {"a-b-c", "-", "abc"},
        {"aaaa", "aa", ""},
        // What a removal joins is not looked at again.
        {"abcbcd", "bc", "ad"},
        {"xbcbcx", "bcb", "xcx"},
        {"plain", "", "plain"},
        {"", "x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without(c.text, c.part), c.want) << c.text;
}

TEST(Text, MaskAddr) {
    struct Case {
        std::string_view text;
        bool full;
        std::string_view masked;
    };
    // Up to 14 characters stay whole; 15 or more become the first six, an ellipsis and the last
    // four. The last row has 14 letters in 28 bytes, so a limit counted in bytes would wrongly
    // shorten it.
    const Case cases[] = {
        {"", false, ""},
        {"abcdefghijklmn", false, "abcdefghijklmn"},
        {"abcdefghijklmno", false, "abcdef…lmno"},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", false, "bc1qw5…f3t4"},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", true,
         "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
        // cut by characters, not bytes
        {"ééééééééééééééé", false, "éééééé…éééé"},
        {"αβγδεζηθικλμνξο", false, "αβγδεζ…μνξο"},
        {"αβγδεζηθικλμνξ", false, "αβγδεζηθικλμνξ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_addr(c.text, c.full), c.masked) << c.text;
    }
}

}  // namespace tandrel
