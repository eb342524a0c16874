/*
 * Runs the BLAKE2b code over generated messages and compares the digests with libsodium's, or with
 * fixed values where libsodium can't serve. The parameterized tests repeat for each compression
 * function, which digest_hex hands to b2b_digest. The plain tests at the end cover the fixed
 * 32-byte call, the choice of compression and the refusal of bad digest sizes.
 */
#include "engine/b2b.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/hex.h"

namespace {

// Deterministic message bytes; message n is the first n of them.
std::vector<std::uint8_t> message(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string digest_hex(std::span<const std::uint8_t> data, std::size_t outlen,
                       B2bCompress compress) {
    // The digest size isn't passed separately: b2b_digest takes it from the length of this buffer.
    std::vector<std::uint8_t> out(outlen);
    EXPECT_TRUE(b2b_digest(data, out, compress));
    return to_hex(out);
}

std::string sodium_hex(std::span<const std::uint8_t> data, std::size_t outlen) {
    std::vector<std::uint8_t> out(outlen);
    // A null key of length 0 asks libsodium for the unkeyed hash.
    EXPECT_EQ(crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0), 0);
    return to_hex(out);
}

// One compression function under test. The name becomes part of the test's name, so it may hold
// only letters and digits.
struct Impl {
    const char* name;
    B2bCompress compress;
    bool needs_avx2;
};

class B2bImpl : public testing::TestWithParam<Impl> {
  protected:
    void SetUp() override {
        // sodium_init returns 1 when the library is already set up, as happens from the second
        // test on, so only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        // Skipping in SetUp keeps the test body from running, so AVX2 instructions are never
        // executed on a processor that lacks them.
        if (GetParam().needs_avx2 && !b2b_has_avx2()) GTEST_SKIP() << "no AVX2 here";
    }
};

TEST_P(B2bImpl, MatchesRfc7693AbcVector) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(digest_hex(abc, 64, GetParam().compress),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// Every length from empty through the one- and two-block boundaries (128,
// 129, 256, 257) and the 80-byte header, at the digest sizes libsodium serves.
TEST_P(B2bImpl, MatchesLibsodiumForEveryLengthUpTo300) {
    const auto all = message(300);
    for (std::size_t n = 0; n <= all.size(); ++n) {
        // A view of exactly n bytes; n = 0 gives an empty message, which must still produce a
        // digest.
        std::span<const std::uint8_t> data(all.data(), n);
        for (std::size_t outlen : {16u, 20u, 32u, 48u, 63u, 64u}) {
            EXPECT_EQ(digest_hex(data, outlen, GetParam().compress), sodium_hex(data, outlen))
                << "length " << n << ", digest size " << outlen;
        }
    }
}

TEST_P(B2bImpl, MatchesLibsodiumForLongMessages) {
    // With 128-byte blocks, 4096 is exactly 32 blocks, while 4095 and 4097 fall one byte either
    // side; 100000 ends in a partial block of 32 bytes.
    for (std::size_t n : {1024u, 4095u, 4096u, 4097u, 100000u}) {
        const auto data = message(n);
        EXPECT_EQ(digest_hex(data, 32, GetParam().compress), sodium_hex(data, 32)) << n;
    }
}

// libsodium refuses digests under 16 bytes; these come from Python's
// hashlib.blake2b(message(n), digest_size=outlen).
TEST_P(B2bImpl, ShortDigestSizes) {
    struct Case {
        std::size_t outlen;
        std::size_t n;
        const char* hex;
    };
    // BLAKE2b mixes the digest size into its starting state, so a short digest isn't the start of
    // a longer one: the empty message gives 2e at size 1 but begins with 4e at size 7.
    const Case cases[] = {
        {1, 0, "2e"},
        {1, 80, "71"},
        {1, 129, "16"},
        {2, 3, "a9e4"},
        {2, 200, "7992"},
        {7, 0, "4e9b03474eda9a"},
        {7, 80, "3bc0170ec9a8c3"},
        {15, 3, "2cee25367dcd3ca813cda4d05f1ce4"},
        {15, 129, "54153799978886d9834952e39beb81"},
        {15, 200, "52d4478046b2b1ad49a3778cc7d147"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digest_hex(message(c.n), c.outlen, GetParam().compress), c.hex)
            << "length " << c.n << ", digest size " << c.outlen;
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, B2bImpl,
                         testing::Values(Impl{"Portable", b2b_compress_portable, false},
                                         Impl{"Avx2", b2b_compress_avx2, true}),
                         [](const testing::TestParamInfo<Impl>& info) { return info.param.name; });

// Here b2b gets no compression function from the caller, so this covers whichever one it uses by
// itself. The lengths lie around the 80-byte header and the 128-byte block.
TEST(B2b, ThirtyTwoByteDigestMatchesLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    for (std::size_t n : {0u, 1u, 79u, 80u, 81u, 127u, 128u, 129u, 300u}) {
        const auto data = message(n);
        EXPECT_EQ(to_hex(b2b(data)), sodium_hex(data, 32)) << n;
    }
}

TEST(B2b, DispatchPicksAvx2ExactlyWhenAvailable) {
    // Compares function pointers, not digests, so a wrong choice shows even though both functions
    // should hash alike.
    EXPECT_EQ(b2b_compress(), b2b_has_avx2() ? b2b_compress_avx2 : b2b_compress_portable);
}

TEST(B2b, RejectsDigestSizesOutsideOneTo64) {
    const auto data = message(10);
    for (std::size_t outlen : {0u, 65u, 128u}) {
        // The 0xAB filling reveals any write: a refused call must leave the buffer as it was. At
        // size 0 only the false result tells anything.
        std::vector<std::uint8_t> out(outlen, 0xAB);
        EXPECT_FALSE(b2b_digest(data, out, b2b_compress_portable)) << outlen;
        EXPECT_EQ(out, std::vector<std::uint8_t>(outlen, 0xAB)) << outlen;
    }
}

}  // namespace
