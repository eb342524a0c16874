#include "crypto/hex.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(Hex, RoundTripsBytes) {
    std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa5ff");
    EXPECT_EQ(from_hex("000FA5ff"), bytes);
}

TEST(Hex, RejectsMalformedText) {
    for (const char* bad : {"0", "0g", "zz", "abc", " 00"}) {
        EXPECT_FALSE(from_hex(bad).has_value()) << bad;
    }
    EXPECT_EQ(from_hex("")->size(), 0u);
}

}  // namespace tandrel
