/*
 * Checks the BLAKE2b code in every variant of the build, then the selector that picks one. A
 * B2bVariant pairs a compression with a nonce scanner; the B2bImpl tests run each compression
 * against libsodium and stored digests. The B2bSelect tests follow the way from b2b_variants()
 * through b2b_candidates() and b2b_self_check() to b2b_choose(), feeding in deliberately broken
 * pairs to show that they are refused. A variant the processor cannot run must never be called,
 * because its instructions would end the process.
 */
#include "crypto/b2b.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "crypto/hex.h"
#include "engine/work.h"

namespace tandrel {

// A variant in a test's name or message: its name, not its pointers' bytes.
void PrintTo(const B2bVariant& variant, std::ostream* os) {
    *os << variant.name;
}

namespace {

// Deterministic message bytes; message n is the first n of them.
std::vector<std::uint8_t> message(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // The bytes start 3, 10, 17 and repeat only after 256, so neighbouring 128-byte blocks differ
    // and a mixed-up block changes the digest.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string digest_hex(std::span<const std::uint8_t> data, std::size_t outlen,
                       B2bCompress compress) {
    // The size of out is what tells b2b_digest() the digest length.
    std::vector<std::uint8_t> out(outlen);
    EXPECT_TRUE(b2b_digest(data, out, compress));
    return to_hex(out);
}

std::string sodium_hex(std::span<const std::uint8_t> data, std::size_t outlen) {
    std::vector<std::uint8_t> out(outlen);
    // No key is given, so this is the plain hash that b2b_digest() must reproduce.
    EXPECT_EQ(crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0), 0);
    return to_hex(out);
}

class B2bImpl : public testing::TestWithParam<B2bVariant> {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // A skip in SetUp keeps the test body from running, so no unsupported instruction is
        // reached.
        if (!GetParam().runs_here)
            GTEST_SKIP() << "this processor does not run " << GetParam().name;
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
        // BLAKE2b mixes the digest size into its starting state, so a short digest is not a
        // cut-off long one and each size needs its own comparison.
        for (std::size_t outlen : {16u, 20u, 32u, 48u, 63u, 64u}) {
            EXPECT_EQ(digest_hex(data, outlen, GetParam().compress), sodium_hex(data, outlen))
                << "length " << n << ", digest size " << outlen;
        }
    }
}

TEST_P(B2bImpl, MatchesLibsodiumForLongMessages) {
    // 4096 is exactly 32 blocks, with one byte less and one more beside it; 100000 is 781 blocks
    // and 32 bytes over.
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

// Every variant this build has, each with its own compression.
INSTANTIATE_TEST_SUITE_P(Compressions, B2bImpl, testing::ValuesIn(b2b_variants()),
                         [](const testing::TestParamInfo<B2bVariant>& info) {
                             // The name becomes part of the test's name, where GoogleTest allows
                             // only letters, digits and underscores and wants no duplicates.
                             return std::string(info.param.name);
                         });

TEST(B2b, ThirtyTwoByteDigestMatchesLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    for (std::size_t n : {0u, 1u, 79u, 80u, 81u, 127u, 128u, 129u, 300u}) {
        const auto data = message(n);
        // b2b() takes no compression argument, so unlike digest_hex() this goes the way ordinary
        // callers do.
        EXPECT_EQ(to_hex(b2b(data)), sodium_hex(data, 32)) << n;
    }
}

// Whether the processor runs the variant of that name, asked of the
// processor itself rather than taken from the variant's runs_here.
bool processor_runs(std::string_view name) {
    if (name == "portable") return true;
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (name == "avx2") return avx2;
    // Asks for AVX2 as well as AVX-512F; a processor reporting only the latter does not count.
    if (name == "avx512") return avx2 && __builtin_cpu_supports("avx512f");
#endif
    // A new variant has to be added above, or the tests that ask about it fail here.
    ADD_FAILURE() << "a variant this test does not know: " << name;
    return false;
}

// The variant the selector should take here: the first of the list, fastest
// first, that the processor runs.
const B2bVariant& fastest_variant_here() {
    for (const B2bVariant& v : b2b_variants()) {
        // Returns a reference into the list, which therefore has to outlive this call.
        if (processor_runs(v.name)) return v;
    }
    return b2b_portable();
}

TEST(B2b, DispatchPicksTheFastestVariantTheProcessorRuns) {
    const B2bVariant& expected = fastest_variant_here();
    std::printf("BLAKE2b variant: %s\n", b2b_variant_name());
    EXPECT_STREQ(b2b_variant_name(), expected.name);
    // Name, compression and scanner must all come from the same variant; a mixed pair would never
    // have been checked as a whole.
    EXPECT_EQ(b2b_compress(), expected.compress);
    EXPECT_EQ(cpu_grind(), expected.grind);
    // The same address twice: the choice is kept, not made afresh for each call.
    EXPECT_EQ(&b2b_selected(), &b2b_selected());
}

TEST(B2bSelect, CandidatesAreTheVariantsThisProcessorRunsFastestFirst) {
    const std::vector<B2bVariant> candidates = b2b_candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_STREQ(candidates.front().name, fastest_variant_here().name);
    // The portable variant runs everywhere, so it closes the list as the last resort.
    EXPECT_STREQ(candidates.back().name, b2b_portable().name);
    std::vector<std::string> names;
    for (const B2bVariant& v : candidates) names.emplace_back(v.name);
    std::vector<std::string> expected;
    for (const B2bVariant& v : b2b_variants()) {
        // Compares the variant's own claim with the processor's answer, so a wrong runs_here shows
        // up even when the order is right.
        EXPECT_EQ(v.runs_here, processor_runs(v.name)) << v.name;
        if (processor_runs(v.name)) expected.emplace_back(v.name);
    }
    EXPECT_EQ(names, expected);
    // Each gives the known answers here: the selector never has to fall back
    // on a sound processor.
    for (const B2bVariant& v : candidates) EXPECT_TRUE(b2b_self_check(v)) << v.name;
}

bool sodium_hit(const B2bCheck& check, std::uint64_t n) {
    // Works on a copy, so the shared check keeps its header whatever nonce is tried.
    Header80 header = check.header;
    set_nonce(header, static_cast<std::uint32_t>(n));
    Digest32 digest;
    crypto_generichash(digest.data(), digest.size(), header.data(), header.size(), nullptr, 0);
    // A digest equal to the target still counts as a hit.
    return digest <= check.target;
}

TEST(B2bSelect, KnownAnswersAreLibsodiums) {
    ASSERT_GE(sodium_init(), 0);
    const B2bCheck& check = b2b_check();
    EXPECT_EQ(to_hex(check.digest), sodium_hex(check.header, 32));

    std::vector<std::uint32_t> hits;
    // Tries the whole range with libsodium, end excluded. Hits are gathered in rising order, so
    // check.nonces has to be stored that way too.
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
        // A pass takes width nonces in a row, so a nonce's lane is its distance from first modulo
        // width: first + 5 is in lane 1 at width 4 and in lane 5 at width 16.
        for (std::uint32_t n : check.nonces) lane_hit[(n - check.first) % width] = true;
        EXPECT_EQ(std::count(lane_hit.begin(), lane_hit.end(), false), 0) << "width " << width;

        // Rounds up to whole passes. A range of 18 nonces at width 16, say, takes (18 + 15) / 16 =
        // 2 passes and so touches 32 nonces, 14 of them past the end.
        const std::uint64_t passes = (check.end - check.first + width - 1) / width;
        bool past_end_hit = false;
        // Looks for a hit in that overhang. If the range were a multiple of the width there would
        // be no overhang and the test would fail, so a changed range must not divide evenly.
        for (std::uint64_t n = check.end; n < check.first + passes * width; ++n) {
            past_end_hit = past_end_hit || sodium_hit(check, n);
        }
        EXPECT_TRUE(past_end_hit) << "width " << width;
    }
}

// Portable, with one bit of the chain value flipped: every digest is wrong.
void flipped_compress(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                      bool last) {
    b2b_portable().compress(h, block, counter, last);
    // h[3] holds bytes 24 to 31 of the digest. The header fits in one block, so a flip in h[4] or
    // above would not show in a 32-byte digest.
    h[3] ^= 1;
}

// Scanners, each wrong in a way a vector loop can be.
void scan_nothing(const GrindWork&, std::uint64_t, std::uint64_t, std::vector<std::uint32_t>&) {}
void scan_one_short(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                    std::vector<std::uint32_t>& found) {
    // end is exclusive, so this drops the last nonce; the check notices because that nonce is a
    // hit.
    b2b_portable().grind(work, first, end - 1, found);
}
void scan_one_late(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                   std::vector<std::uint32_t>& found) {
    b2b_portable().grind(work, first + 1, end, found);
}
void scan_whole_vectors(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                        std::vector<std::uint32_t>& found) {
    // Rounds the range up to whole groups of four: 18 nonces become (18 + 3) / 4 * 4 = 20, and
    // hits among the two extra ones are kept.
    b2b_portable().grind(work, first, first + (end - first + 3) / 4 * 4, found);
}
void scan_twice(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                std::vector<std::uint32_t>& found) {
    b2b_portable().grind(work, first, end, found);
    // The scanner adds to found without clearing it, so every hit is there twice.
    b2b_portable().grind(work, first, end, found);
}

TEST(B2bSelect, TakesACandidateOnlyWhenItGivesEveryKnownAnswer) {
    struct Case {
        std::string what;
        B2bVariant candidate;
        bool sound;
    };
    const B2bVariant& portable = b2b_portable();
    std::vector<Case> cases = {
        {"sound", {"sound", portable.compress, portable.grind}, true},
        {"wrong digest", {"avx2", flipped_compress, portable.grind}, false},
        {"finds nothing", {"avx2", portable.compress, scan_nothing}, false},
        {"misses the last nonce", {"avx2", portable.compress, scan_one_short}, false},
        {"misses the first nonce", {"avx2", portable.compress, scan_one_late}, false},
        {"keeps a hit past the end", {"avx2", portable.compress, scan_whole_vectors}, false},
        {"keeps each nonce twice", {"avx2", portable.compress, scan_twice}, false},
    };
    // Each variant the processor runs: sound as it is, refused with either
    // half broken.
    for (const B2bVariant& v : b2b_variants()) {
        // The self-check really calls both functions, so a variant this processor cannot run must
        // be left out.
        if (!v.runs_here) continue;
        const std::string name = v.name;
        cases.push_back({"the " + name + " pair", v, true});
        // Breaks one half at a time and leaves the real other half, so the digest and the scan are
        // each shown to be checked on their own.
        cases.push_back(
            {name + " with a wrong digest", {v.name, flipped_compress, v.grind}, false});
        cases.push_back({name + " finding nothing", {v.name, v.compress, scan_nothing}, false});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(b2b_self_check(c.candidate), c.sound) << c.what;
        // With a single candidate the choice is either that one or the portable fallback, so the
        // result shows whether it was accepted.
        const B2bVariant chosen = b2b_choose(std::span(&c.candidate, 1));
        const B2bVariant& expected = c.sound ? c.candidate : portable;
        EXPECT_STREQ(chosen.name, expected.name) << c.what;
        EXPECT_EQ(chosen.compress, expected.compress) << c.what;
        EXPECT_EQ(chosen.grind, expected.grind) << c.what;
    }
}

TEST(B2bSelect, AFailedCandidateGivesWayToTheNextThatPasses) {
    const B2bVariant& portable = b2b_portable();
    const B2bVariant broken_scan{"broken scan", portable.compress, scan_one_short};
    const B2bVariant broken_digest{"broken digest", flipped_compress, portable.grind};
    const B2bVariant sound{"sound", portable.compress, portable.grind};
    const B2bVariant also_sound{"also sound", portable.compress, portable.grind};
    struct Case {
        const char* what;
        // Candidates are tried in order and the first that passes is taken, so "also sound" is
        // never chosen. When all fail, or there are none, the portable variant steps in.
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
    EXPECT_TRUE(b2b_self_check(b2b_portable()));
}

TEST(B2b, RejectsDigestSizesOutsideOneTo64) {
    const auto data = message(10);
    for (std::size_t outlen : {0u, 65u, 128u}) {
        // The filler shows that a refused call leaves the buffer untouched. At size 0 there is
        // nothing to compare, so only the returned false counts.
        std::vector<std::uint8_t> out(outlen, 0xAB);
        EXPECT_FALSE(b2b_digest(data, out, b2b_portable().compress)) << outlen;
        EXPECT_EQ(out, std::vector<std::uint8_t>(outlen, 0xAB)) << outlen;
    }
}

}  // namespace

}  // namespace tandrel
