#include "crypto/b2b.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "crypto/hex.h"
#include "engine/work.h"

namespace tandrel {

namespace {

// Deterministic message bytes; message n is the first n of them.
std::vector<std::uint8_t> message(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string digest_hex(std::span<const std::uint8_t> data, std::size_t outlen,
                       B2bCompress compress) {
    std::vector<std::uint8_t> out(outlen);
    EXPECT_TRUE(b2b_digest(data, out, compress));
    return to_hex(out);
}

std::string sodium_hex(std::span<const std::uint8_t> data, std::size_t outlen) {
    std::vector<std::uint8_t> out(outlen);
    EXPECT_EQ(crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0), 0);
    return to_hex(out);
}

struct Impl {
    const char* name;
    B2bCompress compress;
    bool needs_avx2;
};

class B2bImpl : public testing::TestWithParam<Impl> {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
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
        std::span<const std::uint8_t> data(all.data(), n);
        for (std::size_t outlen : {16u, 20u, 32u, 48u, 63u, 64u}) {
            EXPECT_EQ(digest_hex(data, outlen, GetParam().compress), sodium_hex(data, outlen))
                << "length " << n << ", digest size " << outlen;
        }
    }
}

TEST_P(B2bImpl, MatchesLibsodiumForLongMessages) {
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

const Impl kImpls[] = {
    {"Portable", b2b_compress_portable, false},
#ifdef TANDREL_HAVE_AVX2
    {"Avx2", b2b_compress_avx2, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Compressions, B2bImpl, testing::ValuesIn(kImpls),
                         [](const testing::TestParamInfo<Impl>& info) { return info.param.name; });

TEST(B2b, ThirtyTwoByteDigestMatchesLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    for (std::size_t n : {0u, 1u, 79u, 80u, 81u, 127u, 128u, 129u, 300u}) {
        const auto data = message(n);
        EXPECT_EQ(to_hex(b2b(data)), sodium_hex(data, 32)) << n;
    }
}

// The variant the selector should take here, found by asking the processor
// itself rather than trusting the b2b_has_... tests.
const B2bVariant& fastest_variant_here() {
#if defined(TANDREL_HAVE_AVX2)
    const bool avx2 = __builtin_cpu_supports("avx2");
#endif
#if defined(TANDREL_HAVE_AVX512)
    if (avx2 && __builtin_cpu_supports("avx512f")) return kB2bAvx512;
#endif
#if defined(TANDREL_HAVE_AVX2)
    if (avx2) return kB2bAvx2;
#endif
    return kB2bPortable;
}

TEST(B2b, DispatchPicksTheFastestVariantTheProcessorRuns) {
    const B2bVariant& expected = fastest_variant_here();
    std::printf("BLAKE2b variant: %s\n", b2b_variant_name());
    EXPECT_STREQ(b2b_variant_name(), expected.name);
    EXPECT_EQ(b2b_compress(), expected.compress);
    EXPECT_EQ(cpu_grind(), expected.grind);
    EXPECT_EQ(&b2b_selected(), &b2b_selected());
}

TEST(B2bSelect, CandidatesAreTheVariantsThisProcessorRunsFastestFirst) {
    const std::vector<B2bVariant> candidates = b2b_candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_STREQ(candidates.front().name, fastest_variant_here().name);
    EXPECT_STREQ(candidates.back().name, kB2bPortable.name);
    std::vector<std::string> names;
    for (const B2bVariant& v : candidates) names.emplace_back(v.name);
    std::vector<std::string> expected;
#ifdef TANDREL_HAVE_AVX512
    if (b2b_has_avx512()) expected.emplace_back("avx512");
#endif
#ifdef TANDREL_HAVE_AVX2
    if (b2b_has_avx2()) expected.emplace_back("avx2");
#endif
    expected.emplace_back("portable");
    EXPECT_EQ(names, expected);
    // Each gives the known answers here: the selector never has to fall back
    // on a sound processor.
    for (const B2bVariant& v : candidates) EXPECT_TRUE(b2b_self_check(v)) << v.name;
}

bool sodium_hit(const B2bCheck& check, std::uint64_t n) {
    Header80 header = check.header;
    set_nonce(header, static_cast<std::uint32_t>(n));
    Digest32 digest;
    crypto_generichash(digest.data(), digest.size(), header.data(), header.size(), nullptr, 0);
    return digest <= check.target;
}

TEST(B2bSelect, KnownAnswersAreLibsodiums) {
    ASSERT_GE(sodium_init(), 0);
    const B2bCheck& check = b2b_check();
    EXPECT_EQ(to_hex(check.digest), sodium_hex(check.header, 32));

    std::vector<std::uint32_t> hits;
    for (std::uint64_t n = check.first; n < check.end; ++n) {
        if (sodium_hit(check, n)) hits.push_back(static_cast<std::uint32_t>(n));
    }
    EXPECT_EQ(hits, check.nonces);
    // Hits on the range's first and last nonce, so a scan one short at either
    // end gives a wrong answer.
    ASSERT_GE(check.nonces.size(), 2u);
    EXPECT_EQ(check.nonces.front(), check.first);
    EXPECT_EQ(check.nonces.back(), check.end - 1);
}

TEST(B2bSelect, TheCheckReachesEveryLaneAndPastTheEndOfEachScanner) {
    // For each pass width of the vector scanners: a lane that never finds,
    // or one whose find past the range is kept, fails the self-check.
    ASSERT_GE(sodium_init(), 0);
    const B2bCheck& check = b2b_check();
    for (std::uint64_t width : {4u, 16u}) {
        std::vector<bool> lane_hit(width, false);
        for (std::uint32_t n : check.nonces) lane_hit[(n - check.first) % width] = true;
        EXPECT_EQ(std::count(lane_hit.begin(), lane_hit.end(), false), 0) << "width " << width;

        const std::uint64_t passes = (check.end - check.first + width - 1) / width;
        bool past_end_hit = false;
        for (std::uint64_t n = check.end; n < check.first + passes * width; ++n) {
            past_end_hit = past_end_hit || sodium_hit(check, n);
        }
        EXPECT_TRUE(past_end_hit) << "width " << width;
    }
}

// Portable, with one bit of the chain value flipped: every digest is wrong.
void flipped_compress(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                      bool last) {
    b2b_compress_portable(h, block, counter, last);
    h[3] ^= 1;
}

// Scanners, each wrong in a way a vector loop can be.
void scan_nothing(const GrindWork&, std::uint64_t, std::uint64_t, std::vector<std::uint32_t>&) {}
void scan_one_short(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                    std::vector<std::uint32_t>& found) {
    cpu_grind_portable(work, first, end - 1, found);
}
void scan_one_late(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                   std::vector<std::uint32_t>& found) {
    cpu_grind_portable(work, first + 1, end, found);
}
void scan_whole_vectors(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                        std::vector<std::uint32_t>& found) {
    cpu_grind_portable(work, first, first + (end - first + 3) / 4 * 4, found);
}
void scan_twice(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                std::vector<std::uint32_t>& found) {
    cpu_grind_portable(work, first, end, found);
    cpu_grind_portable(work, first, end, found);
}

bool anywhere() {
    return true;
}

TEST(B2bSelect, TakesACandidateOnlyWhenItGivesEveryKnownAnswer) {
    struct Case {
        const char* what;
        B2bVariant candidate;
        bool sound;
        bool (*runs_here)();
    };
    const Case cases[] = {
        {"sound", {"sound", b2b_compress_portable, cpu_grind_portable}, true, anywhere},
        {"wrong digest", {"avx2", flipped_compress, cpu_grind_portable}, false, anywhere},
        {"finds nothing", {"avx2", b2b_compress_portable, scan_nothing}, false, anywhere},
        {"misses the last nonce", {"avx2", b2b_compress_portable, scan_one_short}, false, anywhere},
        {"misses the first nonce", {"avx2", b2b_compress_portable, scan_one_late}, false, anywhere},
        {"keeps a hit past the end",
         {"avx2", b2b_compress_portable, scan_whole_vectors},
         false,
         anywhere},
        {"keeps each nonce twice", {"avx2", b2b_compress_portable, scan_twice}, false, anywhere},
#ifdef TANDREL_HAVE_AVX2
        {"the AVX2 pair", kB2bAvx2, true, b2b_has_avx2},
        {"AVX2 with a wrong digest",
         {"avx2", flipped_compress, cpu_grind_avx2},
         false,
         b2b_has_avx2},
        {"AVX2 finding nothing", {"avx2", b2b_compress_avx2, scan_nothing}, false, b2b_has_avx2},
#endif
#ifdef TANDREL_HAVE_AVX512
        {"the AVX-512 pair", kB2bAvx512, true, b2b_has_avx512},
        {"AVX-512 with a wrong digest",
         {"avx512", flipped_compress, cpu_grind_avx512},
         false,
         b2b_has_avx512},
#endif
    };
    for (const Case& c : cases) {
        if (!c.runs_here()) continue;
        EXPECT_EQ(b2b_self_check(c.candidate), c.sound) << c.what;
        const B2bVariant chosen = b2b_choose(std::span(&c.candidate, 1));
        const B2bVariant& expected = c.sound ? c.candidate : kB2bPortable;
        EXPECT_STREQ(chosen.name, expected.name) << c.what;
        EXPECT_EQ(chosen.compress, expected.compress) << c.what;
        EXPECT_EQ(chosen.grind, expected.grind) << c.what;
    }
}

TEST(B2bSelect, AFailedCandidateGivesWayToTheNextThatPasses) {
    const B2bVariant broken_scan{"broken scan", b2b_compress_portable, scan_one_short};
    const B2bVariant broken_digest{"broken digest", flipped_compress, cpu_grind_portable};
    const B2bVariant sound{"sound", b2b_compress_portable, cpu_grind_portable};
    const B2bVariant also_sound{"also sound", b2b_compress_portable, cpu_grind_portable};
    struct Case {
        const char* what;
        std::vector<B2bVariant> candidates;
        const char* chosen;
    } cases[] = {
        {"first sound", {sound, broken_scan}, "sound"},
        {"after two failures", {broken_scan, broken_digest, sound, also_sound}, "sound"},
        {"none sound", {broken_scan, broken_digest}, "portable"},
        {"no candidates", {}, "portable"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(b2b_choose(c.candidates).name, c.chosen) << c.what;
    }
}

TEST(B2bSelect, PortableVariantPassesItsOwnCheck) {
    // The fallback is taken unchecked; this is its check.
    EXPECT_TRUE(b2b_self_check(kB2bPortable));
}

TEST(B2b, RejectsDigestSizesOutsideOneTo64) {
    const auto data = message(10);
    for (std::size_t outlen : {0u, 65u, 128u}) {
        std::vector<std::uint8_t> out(outlen, 0xAB);
        EXPECT_FALSE(b2b_digest(data, out, b2b_compress_portable)) << outlen;
        EXPECT_EQ(out, std::vector<std::uint8_t>(outlen, 0xAB)) << outlen;
    }
}

}  // namespace

}  // namespace tandrel
