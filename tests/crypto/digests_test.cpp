/*
 * Compares SHA-256, RIPEMD-160 and the two hashes built from them with fixed hex digests. Inputs
 * become byte vectors, through bytes_of for text or from_hex for a key, and results pass through
 * to_hex, so a fault in the hex helpers would show up here too.
 */
#include "crypto/digests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.h"

namespace tandrel {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Digests, PublishedVectors) {
    struct Case {
        std::string input;
        std::string_view sha256;
        std::string_view ripemd160;
    };
    // Both hashes work on 64-byte blocks. The million letters fill exactly 15625 of them, so the
    // padding needs a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
         "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const Case& c : cases) {
        auto data = bytes_of(c.input);
        // The label is cut to 20 characters so that a failure doesn't print the million-letter
        // input.
        EXPECT_EQ(to_hex(sha256(data)), c.sha256) << c.input.substr(0, 20);
        EXPECT_EQ(to_hex(ripemd160(data)), c.ripemd160) << c.input.substr(0, 20);
    }
}

TEST(Digests, Hash160OfTheGeneratorPoint) {
    // The compressed public key of secret key 1.
    auto pubkey = from_hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    // Stops here if the text didn't decode, since the next line dereferences the result.
    ASSERT_TRUE(pubkey);
    EXPECT_EQ(to_hex(hash160(*pubkey)), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

// The second pass hashes the 32 raw bytes of the first digest, not its hex text.
TEST(Digests, Sha256dIsShaTwice) {
    auto data = bytes_of("hello");
    EXPECT_EQ(to_hex(sha256d(data)),
              "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
}

}  // namespace

}  // namespace tandrel
