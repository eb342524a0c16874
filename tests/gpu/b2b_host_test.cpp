/*
 * Checks the host hash of an 80-byte header against fixed digests, then checks the comparison of
 * such a digest with a target. The two tests are linked: the first hashes the patterned header
 * with nonce 0x12345678 directly, and the second uses that same digest as its exact target.
 */
#include "b2b_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "test_hex.h"

using namespace kiln;

namespace {

// 37 is odd, so the 80 values are distinct modulo 256 and two swapped bytes always change the
// input.
std::array<std::uint8_t, 80> patterned_header() {
    std::array<std::uint8_t, 80> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return h;
}

// Expected digests computed with Python's hashlib.blake2b(digest_size=32).
TEST(B2bHost, MatchesReferenceDigests) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 80> header;
        const char* digest;
    };
    auto with_nonce = patterned_header();
    const std::uint8_t nonce[8] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    // Overwrites the pattern's bytes 32 to 39, so this case differs from the plain pattern in
    // those eight bytes alone.
    std::memcpy(with_nonce.data() + 32, nonce, 8);
    std::array<std::uint8_t, 80> ones;
    ones.fill(0xFF);
    const Case cases[] = {
        {"zeros", {}, "143aa0da2b6a4ca39eee3ee50a6536d75eedff3b5ef0229a6d603afa7854d5b8"},
        {"pattern", patterned_header(),
         "0bcfd23890493030f72112a9a7ae53468803efabdfe202cd36f3e420169c47db"},
        {"pattern with nonce", with_nonce,
         "431f3f04d531a8af3400d98fa86c7d7e3cda7d2fcdf0ae843936abfcfb5a823e"},
        {"ones", ones, "bd1383761c33a0e2ad07b1a75a4f2f373509a3207dbb66072cd06ffd741883df"},
    };
    for (const auto& c : cases) {
        std::uint8_t digest[32];
        b2b_host_80(c.header.data(), digest);
        EXPECT_EQ(bytes_hex(digest, 32), c.digest) << c.name;
    }
}

// The nonce goes into bytes 32-35 little-endian and bytes 36-39 are zeroed,
// whatever the header held there; digest equal to the target passes.
TEST(B2bHost, HeaderMeetsTargetAtTheBoundary) {
    auto header = patterned_header();  // nonce bytes deliberately not zero
    const auto exact =
        hex_bytes("431f3f04d531a8af3400d98fa86c7d7e3cda7d2fcdf0ae843936abfcfb5a823e");
    std::array<std::uint8_t, 32> target;
    std::memcpy(target.data(), exact.data(), 32);
    EXPECT_TRUE(header_meets_target(header.data(), 0x12345678, target.data()));

    // The last byte goes from 0x3e to 0x3d, which leaves the digest one above the target.
    target[31] -= 1;
    EXPECT_FALSE(header_meets_target(header.data(), 0x12345678, target.data()));

    // Back to 0x3e, so that just the leading bytes differ below: 0x43 becomes 0x44 and 0x1f
    // becomes 0.
    target[31] += 1;
    target[0] += 1;  // a higher first byte outweighs every later byte
    target[1] = 0;
    EXPECT_TRUE(header_meets_target(header.data(), 0x12345678, target.data()));
    EXPECT_FALSE(
        header_meets_target(header.data(), 0x12345678, std::array<std::uint8_t, 32>{}.data()));
}

}  // namespace
