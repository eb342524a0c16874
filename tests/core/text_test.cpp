#include "core/text.h"

#include <gtest/gtest.h>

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

TEST(Text, LowerCasesByUnicodeRules) {
    EXPECT_EQ(lower_unicode("Runic ÄÖ ΣΑ"), "runic äö σα");
    EXPECT_EQ(lower_unicode("\xff\xfe"), "\xff\xfe");  // invalid UTF-8 left alone
}

TEST(Text, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("ᛞ ok"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a lone surrogate
}

}  // namespace tandrel
