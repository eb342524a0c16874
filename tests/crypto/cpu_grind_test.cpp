#include "crypto/cpu_grind.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/b2b.h"
#include "crypto/b2b_select.h"
#include "engine/work.h"

namespace tandrel {

namespace {

constexpr std::uint64_t k2to32 = 1ULL << 32;

Header80 sample_header(std::uint8_t seed) {
    Header80 header{};
    for (std::size_t i = 0; i < header.size(); ++i) {
        header[i] = static_cast<std::uint8_t>(i * 29 + seed * 7 + 3);
    }
    set_nonce(header, 0);
    return header;
}

// A target whose first bytes are `lead`, the rest 0xFF: 0x0F lets about one
// nonce in sixteen through, so small ranges give many hits.
Target32 easy_target(std::uint8_t lead) {
    Target32 target;
    target.fill(0xFF);
    target[0] = lead;
    return target;
}

// The nonces a plain hash of every header keeps, checked with libsodium so
// that neither our compression nor our header layout judge themselves.
std::vector<std::uint32_t> reference(const Header80& header, const Target32& target,
                                     std::uint64_t first, std::uint64_t end) {
    if (sodium_init() < 0) ADD_FAILURE() << "sodium_init failed";
    std::vector<std::uint32_t> hits;
    for (std::uint64_t n = first; n < std::min(end, k2to32); ++n) {
        Header80 h = header;
        // The nonce is the header's 64-bit little-endian word at offset 32.
        for (int i = 0; i < 8; ++i) h[32 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        Digest32 digest;
        crypto_generichash(digest.data(), digest.size(), h.data(), h.size(), nullptr, 0);
        if (digest <= target) hits.push_back(static_cast<std::uint32_t>(n));
    }
    return hits;
}

struct Grinder {
    const char* name;
    GrindRange run;
    bool runs_here;
};

// Every scanner this build has, then the one the selector picked.
std::vector<Grinder> grinders() {
    std::vector<Grinder> all;
    for (const B2bVariant& v : b2b_variants()) all.push_back({v.name, v.grind, v.runs_here});
    all.push_back({"dispatched", cpu_grind(), true});
    return all;
}

const std::vector<Grinder> kGrinders = grinders();

// The reference of the tests below (itself checked against libsodium).
const Grinder kPortable{"portable", b2b_portable().grind, true};

std::vector<std::uint32_t> grind(const Grinder& g, const GrindWork& work, std::uint64_t first,
                                 std::uint64_t end) {
    std::vector<std::uint32_t> found;
    g.run(work, first, end, found);
    return found;
}

TEST(CpuGrind, FindsExactlyTheNoncesOfAPlainHashOverAnyRange) {
    struct Case {
        std::uint8_t seed;
        std::uint8_t lead;
        std::uint64_t first;
        std::uint64_t end;
    } cases[] = {
        {1, 0x0F, 0, 4096},                      // many hits, aligned range
        {2, 0x3F, 5, 5 + 1003},                  // unaligned start, odd length
        {3, 0x0F, 17, 17 + 7},                   // shorter than one vector
        {4, 0x7F, 100, 101},                     // a single nonce
        {5, 0x0F, 12345, 12345 + 8 * 37 + 5},    // whole vectors and a tail
        {6, 0x03, 1'000'000, 1'000'000 + 3000},  // fewer hits
        {7, 0x0F, k2to32 - 21, k2to32 + 50},     // stops at 2^32
        {8, 0xFF, k2to32 - 3, k2to32},           // everything hits up to the last nonce
        {9, 0x0F, 0, 0},                         // empty
        {10, 0x0F, 500, 400},                    // first past end
        {11, 0x0F, k2to32, k2to32 + 100},        // wholly past 2^32
    };
    for (const auto& c : cases) {
        const Header80 header = sample_header(c.seed);
        const Target32 target = easy_target(c.lead);
        const GrindWork work = prepare_grind(header, target);
        const auto expected = reference(header, target, c.first, c.end);
        for (const auto& g : kGrinders) {
            if (!g.runs_here) continue;
            EXPECT_EQ(grind(g, work, c.first, c.end), expected)
                << g.name << " seed " << int(c.seed) << " [" << c.first << ", " << c.end << ")";
        }
    }
}

TEST(CpuGrind, EveryRangeLengthKeepsTheLanesAtBothEndsRight) {
    // Each length from 0 to past two passes of the widest scanner, from
    // starts off every pass width and just below 2^32, so every lane is at
    // a range's start and at its end in turn. With the target that every
    // nonce meets, a lane hashed past the end or one left out shows at once;
    // the portable scan is the reference (checked against libsodium above).
    const Header80 header = sample_header(12);
    for (std::uint8_t lead : {std::uint8_t{0xFF}, std::uint8_t{0x3F}}) {
        const GrindWork work = prepare_grind(header, easy_target(lead));
        for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{7}, k2to32 - 41}) {
            for (std::uint64_t length = 0; length <= 40; ++length) {
                const auto expected = grind(kPortable, work, start, start + length);
                for (const auto& g : kGrinders) {
                    if (!g.runs_here) continue;
                    EXPECT_EQ(grind(g, work, start, start + length), expected)
                        << g.name << " target lead " << int(lead) << " [" << start << ", "
                        << start + length << ")";
                }
            }
        }
    }
}

TEST(CpuGrind, ManyHitsReallyOccurInTheComparison) {
    // Guards the test above against comparing empty lists.
    const auto hits = reference(sample_header(1), easy_target(0x0F), 0, 4096);
    EXPECT_GT(hits.size(), 150u);
}

TEST(CpuGrind, ADigestEqualToTheTargetPassesAndOneAboveItDoesNot) {
    // When the first 8 digest bytes tie with the target's, only the later
    // bytes decide: the quick test on the first word must hand it on.
    const Header80 header = sample_header(21);
    const std::uint32_t nonce = 77;
    Header80 h = header;
    set_nonce(h, nonce);
    const Digest32 digest = b2b(h);

    Target32 equal;
    std::copy(digest.begin(), digest.end(), equal.begin());
    Target32 below = equal;
    int i = 31;
    while (below[static_cast<std::size_t>(i)] == 0) below[static_cast<std::size_t>(i--)] = 0xFF;
    --below[static_cast<std::size_t>(i)];

    struct Case {
        const char* what;
        Target32 target;
        bool kept;
    } cases[] = {{"equal", equal, true}, {"one below", below, false}};
    for (const auto& c : cases) {
        const GrindWork work = prepare_grind(header, c.target);
        for (const auto& g : kGrinders) {
            if (!g.runs_here) continue;
            const auto found = grind(g, work, nonce - 3, nonce + 6);
            const bool kept = std::find(found.begin(), found.end(), nonce) != found.end();
            EXPECT_EQ(kept, c.kept) << g.name << " " << c.what;
        }
    }
}

TEST(CpuGrind, KeepsWhatNonceHashPutsUnderTheTargetForAJobsTexts) {
    // The header built from a job's texts, as the sweep builds it, against
    // the engine's own re-check of each nonce text.
    const std::string prevhash(64, 'a');
    const std::string ntime = "00112233";  // short: zero-filled to 8 bytes
    const std::string work_root =
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const auto header = header_template(prevhash, ntime, work_root);
    ASSERT_TRUE(header.has_value());
    const Target32 target = easy_target(0x0F);

    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 0; n < 3000; ++n) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", n);
        const auto digest = nonce_hash(prevhash, ntime, work_root, text);
        ASSERT_TRUE(digest.has_value());
        if (meets_target(*digest, target)) expected.push_back(n);
    }
    ASSERT_FALSE(expected.empty());

    const GrindWork work = prepare_grind(*header, target);
    for (const auto& g : kGrinders) {
        if (!g.runs_here) continue;
        EXPECT_EQ(grind(g, work, 0, 3000), expected) << g.name;
    }
}

TEST(CpuGrind, PrepareKeepsTheHeaderTargetAndItsFirstEightBytes) {
    const Header80 header = sample_header(3);
    Target32 target{};
    for (std::size_t i = 0; i < 8; ++i) target[i] = static_cast<std::uint8_t>(0x10 + i);
    const GrindWork work = prepare_grind(header, target);
    EXPECT_EQ(work.header, header);
    EXPECT_EQ(work.target, target);
    EXPECT_EQ(work.target_hi, 0x1011121314151617ULL);
    EXPECT_EQ(work.m[4], 0u);
}

}  // namespace

}  // namespace tandrel
