/*
 * Tests the work around a kernel launch without running the kernel: ordering devices, building
 * targets, sizing launches, cutting a nonce range into launches, and checking reported nonces on
 * the host. Device lists and report buffers are filled in by hand. A target is carried twice, as
 * 32 bytes and as four 64-bit words with the most significant first, and the target tests hold the
 * two forms to the same value. The report tests take their good and bad nonces from a brute-force
 * run of header_meets_target, so they rely on that function, which has its own tests against fixed
 * digests.
 */
#include "search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "b2b_host.h"
#include "test_hex.h"

using namespace kiln;

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Makes an id out of a plain number, which ids_of turns back, so that an expected order can be
// written as a list of integers.
cl_device_id fake_id(std::uintptr_t n) {
    return reinterpret_cast<cl_device_id>(n);
}

// Devices get consecutive ids from first on: first 10 and count 3 give 10, 11 and 12. Cases use
// ranges that do not overlap, so an id tells which platform it came from.
PlatformDevices platform(const char* name, const char* vendor, std::uintptr_t first, int count) {
    PlatformDevices p{name, vendor, {}};
    for (int i = 0; i < count; ++i) {
        p.devices.push_back({fake_id(first + i), name + std::to_string(i)});
    }
    return p;
}

std::vector<std::uintptr_t> ids_of(const std::vector<GpuDevice>& devices) {
    std::vector<std::uintptr_t> out;
    for (const auto& d : devices) out.push_back(reinterpret_cast<std::uintptr_t>(d.id));
    return out;
}

TEST(EnumGpus, PreferredPlatformsByNameOrVendor) {
    struct Case {
        const char* name;
        const char* vendor;
        bool preferred;
    };
    // A match in either the name or the vendor is enough, and letter case counts. Case matters
    // more than it seems: "Corporation" contains "ati", so a search for ATI that ignored case
    // would prefer platforms it should not.
    const Case cases[] = {
        {"NVIDIA CUDA", "NVIDIA Corporation", true},
        {"AMD Accelerated Parallel Processing", "Advanced Micro Devices, Inc.", true},
        {"Some platform", "Advanced Micro Devices, Inc.", true},
        {"ROCm ATI stack", "someone", true},
        {"CUDA bridge", "x", true},
        {"x", "AMD", true},
        {"Portable Computing Language", "The pocl project", false},
        {"Intel(R) OpenCL Graphics", "Intel(R) Corporation", false},
        {"rusticl", "Mesa/X.org", false},
        {"nvidia lower case", "advanced micro", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_preferred_platform(c.name, c.vendor), c.preferred)
            << c.name << " / " << c.vendor;
    }
}

TEST(EnumGpus, OrdersPreferredPlatformsFirstAndCapsCounts) {
    struct Case {
        const char* what;
        std::vector<PlatformDevices> platforms;
        std::vector<std::uintptr_t> ids;
    };
    // Ids 100 to 115, the first sixteen of the twenty devices that the platform in that case
    // offers.
    std::vector<std::uintptr_t> first16(16);
    std::iota(first16.begin(), first16.end(), 100);
    // Two limits meet here, sixteen devices for one platform and thirty-two in total. The
    // preferred platform is listed second but fills the first half, and the third platform's ids
    // from 300 on fall away, so ordering has to come before the total is cut.
    std::vector<std::uintptr_t> capped32(32);
    for (int i = 0; i < 16; ++i) capped32[i] = 200 + i;  // the preferred one
    for (int i = 0; i < 16; ++i) capped32[16 + i] = 100 + i;
    const Case cases[] = {
        {"vendor Advanced Micro listed second comes first",
         {platform("Intel", "Intel(R) Corporation", 1, 2),
          platform("OpenCL", "Advanced Micro Devices, Inc.", 10, 1)},
         {10, 1, 2}},
        {"others keep the loader's order",
         {platform("Clover", "Mesa", 1, 1), platform("pocl", "The pocl project", 5, 2),
          platform("NVIDIA CUDA", "NVIDIA Corporation", 9, 1)},
         {9, 1, 5, 6}},
        {"twenty devices give sixteen", {platform("pocl", "The pocl project", 100, 20)}, first16},
        {"thirty-two in all",
         {platform("pocl", "p", 100, 16), platform("NVIDIA CUDA", "n", 200, 16),
          platform("Intel", "i", 300, 16)},
         capped32},
        {"no platforms", {}, {}},
    };
    // An empty platform list must give an empty result, not a failure.
    for (const auto& c : cases) EXPECT_EQ(ids_of(order_devices(c.platforms)), c.ids) << c.what;
}

// Just the exact lower-case word "all" widens the search to other device types. An unset variable,
// an empty one and any other spelling tried here fall back to GPUs.
TEST(EnumGpus, DeviceTypeFromEnvironment) {
    EXPECT_EQ(device_type_from_env("all"), CL_DEVICE_TYPE_ALL);
    EXPECT_EQ(device_type_from_env(nullptr), CL_DEVICE_TYPE_GPU);
    EXPECT_EQ(device_type_from_env(""), CL_DEVICE_TYPE_GPU);
    EXPECT_EQ(device_type_from_env("ALL"), CL_DEVICE_TYPE_GPU);
    EXPECT_EQ(device_type_from_env("gpu"), CL_DEVICE_TYPE_GPU);
}

TEST(BuildTarget, BytesAndWordsAgree) {
    struct Case {
        unsigned bits;
        std::uint64_t t0, t1, t2, t3;
    };
    // A target has 32 + bits leading zero bits, then ones. For bits 9 that is 41 zeros, which
    // leaves 23 ones in t0, or 0x7FFFFF. For bits 100 it is 132 zeros: t0 and t1 are used up and
    // t2 loses its top four bits. 223 is the last value that leaves a nonzero target.
    const Case cases[] = {
        {0, 0x00000000FFFFFFFFULL, kAll, kAll, kAll},
        {4, 0x000000000FFFFFFFULL, kAll, kAll, kAll},
        {9, 0x00000000007FFFFFULL, kAll, kAll, kAll},
        {32, 0, kAll, kAll, kAll},
        {100, 0, 0, 0x0FFFFFFFFFFFFFFFULL, kAll},
        {161, 0, 0, 0, 0x7FFFFFFFFFFFFFFFULL},
        {223, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const Target t = build_target(c.bits);
        EXPECT_EQ(t.t0, c.t0) << "bits " << c.bits;
        EXPECT_EQ(t.t1, c.t1) << "bits " << c.bits;
        EXPECT_EQ(t.t2, c.t2) << "bits " << c.bits;
        EXPECT_EQ(t.t3, c.t3) << "bits " << c.bits;
        const std::uint64_t words[4] = {c.t0, c.t1, c.t2, c.t3};
        for (int i = 0; i < 32; ++i) {
            // Byte 0 is the most significant byte of t0. Byte 10, for example, is word 1 shifted
            // right by 40. A byte-wise comparison from the front therefore gives the same answer
            // as comparing t0 to t3 in turn.
            EXPECT_EQ(t.bytes[i], static_cast<std::uint8_t>(words[i / 8] >> (56 - 8 * (i % 8))))
                << "bits " << c.bits << " byte " << i;
        }
    }
}

// A job line's top word stands for every target that begins with it.
TEST(TopWordTarget, TheWordThenAllOnes) {
    // Covers both ends of the range and a word whose upper half is zero, where a slip in the
    // shifts would move the nonzero bytes.
    for (const std::uint64_t top : {std::uint64_t{0}, std::uint64_t{0x00000031FFCE0000},
                                    std::uint64_t{0x00000000FFFFFFFF}, kAll}) {
        const Target t = top_word_target(top);
        EXPECT_EQ(t.t0, top);
        EXPECT_EQ(t.t1, kAll);
        EXPECT_EQ(t.t2, kAll);
        EXPECT_EQ(t.t3, kAll);
        for (int i = 0; i < 32; ++i) {
            const std::uint8_t want = i < 8 ? static_cast<std::uint8_t>(top >> (56 - 8 * i)) : 0xFF;
            EXPECT_EQ(t.bytes[i], want) << std::hex << top << " byte " << std::dec << i;
        }
    }
    // The word of bits 0's target gives bits 0's target back.
    const Target zero = build_target(0);
    // This holds because bits 0 clears just the upper half of t0 and leaves the other three words
    // at all ones, which is also what top_word_target puts there.
    EXPECT_EQ(top_word_target(zero.t0).bytes, zero.bytes);
}

// Past 255 reports a launch loses hits, so a wide target gets shorter launches:
// on average at most 64 hits each. The bits' targets never need it.
TEST(LaunchItems, ShortLaunchesForWideTargets) {
    struct Case {
        const char* what;
        Target target;
        std::uint32_t iter;
        std::uint64_t items;
    };
    // A nonce hits with a chance of (t0 + 1) / 2^64, so 64 hits need 64 * 2^64 / (t0 + 1) nonces.
    // That count is divided by the nonces per item, rounded down, and held between 1 and
    // kItemsPerLaunch. When every hash hits, 64 nonces are wanted: 4 items of 16, but 64 / 512
    // rounds to 0 and is raised to 1, since a launch of no items would make no progress.
    const Case cases[] = {
        {"bits 0", build_target(0), 512, kItemsPerLaunch},
        {"bits 30", build_target(30), 512, kItemsPerLaunch},
        {"difficulty 0.02: 25 hits in a full launch", top_word_target(0x00000031FFCE0000), 512,
         kItemsPerLaunch},
        // 64 * 2^64 / (0x1f3fe0c0000 + 1) = 549,764,202 nonces: 1,073,758 items of 512.
        {"difficulty 0.002", top_word_target(0x000001F3FE0C0000), 512, 1'073'758},
        {"difficulty 0.002, 16 a work item", top_word_target(0x000001F3FE0C0000), 16,
         kItemsPerLaunch},
        {"one hash in four", top_word_target(0x3FFFFFFFFFFFFFFF), 512, 1},
        {"every hash", top_word_target(kAll), 16, 4},
        {"every hash, more nonces an item than hits wanted", top_word_target(kAll), 512, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_items(c.target, c.iter), c.items) << c.what;
}

TEST(PlanLaunches, FewerItemsMakeMoreLaunches) {
    // Four items of 512 nonces cover 2048 a launch, so 10,000 nonces take four full launches and a
    // fifth of 1808. That last one still needs 4 items, because 1808 / 512 is about 3.5 and is
    // rounded up.
    const auto got = plan_launches(100, 10'000, 512, 4);
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].start, 100 + i * 2048);
        EXPECT_EQ(got[i].count, 2048u);
        EXPECT_EQ(got[i].items, 4u);
    }
    EXPECT_EQ(got[4].count, 10'000u - 4 * 2048);
    EXPECT_EQ(got[4].items, 4u);
}

TEST(NoncesPerItem, CustomIterRange) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> iter;
    };
    // Both limits, 16 and 4096, are included. The twenty-digit value does not fit 64 bits and must
    // be refused, not wrapped or clamped into the range.
    const Case cases[] = {
        {"16", 16},
        {"4096", 4096},
        {"1024", 1024},
        {"15", std::nullopt},
        {"4097", std::nullopt},
        {"8", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-512", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(custom_iter(c.text), c.iter) << '"' << c.text << '"';
    // An unset variable gives the same empty result as a refused text, so a caller that must tell
    // them apart has to look at the pointer itself.
    EXPECT_EQ(custom_iter(nullptr), std::nullopt);
}

TEST(PlanLaunches, CutsAtTwoToTheThirtyTwo) {
    // A full launch of 2^22 items with 512 nonces each covers 2^31 nonces, so the whole nonce
    // space takes exactly two.
    constexpr std::uint64_t k31 = std::uint64_t{1} << 31;
    struct Case {
        const char* what;
        std::uint64_t start, span;
        std::uint32_t iter;
        std::vector<Launch> launches;
    };
    // count is the exact number of nonces wanted, while items is rounded up to cover them: 1000
    // nonces at 16 an item give 63 items, which reach 1008. In the last case start + span does not
    // fit 64 bits, so the end cannot be found by plain addition.
    const Case cases[] = {
        {"whole space in two launches",
         0,
         kNonceEnd,
         512,
         {{0, k31, 1u << 22}, {k31, k31, 1u << 22}}},
        {"a short second launch of one item", 0, k31 + 5, 512, {{0, k31, 1u << 22}, {k31, 5, 1}}},
        {"span past the end stops at 2^32",
         0,
         kNonceEnd * 2,
         512,
         {{0, k31, 1u << 22}, {k31, k31, 1u << 22}}},
        {"start near the end", kNonceEnd - 10, 100, 512, {{kNonceEnd - 10, 10, 1}}},
        {"items round up", 7, 1000, 16, {{7, 1000, 63}}},
        {"span 0", 0, 0, 512, {}},
        {"start at 2^32", kNonceEnd, 100, 512, {}},
        {"start past 2^32", kAll - 1, kAll, 512, {}},
    };
    for (const auto& c : cases) {
        const auto got = plan_launches(c.start, c.span, c.iter);
        // Stops the test on a different length, because the loop below indexes the expected list
        // with positions from the result.
        ASSERT_EQ(got.size(), c.launches.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.launches[i].start) << c.what << " #" << i;
            EXPECT_EQ(got[i].count, c.launches[i].count) << c.what << " #" << i;
            EXPECT_EQ(got[i].items, c.launches[i].items) << c.what << " #" << i;
        }
    }
}

// Small launches tile the range without gaps and end exactly at 2^32.
TEST(PlanLaunches, SmallIterTilesTheRangeToTheEnd) {
    // With 16 nonces an item a launch covers 2^26, so 2^32 needs 64 of them. Adding this span to 5
    // would wrap to 4, an end before the start; the plan must run to 2^32 instead.
    const auto got = plan_launches(5, kAll, 16);
    ASSERT_EQ(got.size(), 64u);
    std::uint64_t next = 5;
    for (const auto& l : got) {
        EXPECT_EQ(l.start, next);
        EXPECT_LE(l.count, std::uint64_t{16} << 22);
        next += l.count;
    }
    // Together with the check on each start this shows that no nonce is skipped or covered twice.
    // The first 63 launches are full, and the last one is 5 short because the range began at 5.
    EXPECT_EQ(next, kNonceEnd);
    EXPECT_EQ(got.back().count, (std::uint64_t{1} << 26) - 5);
}

std::array<std::uint8_t, 80> sample_header() {
    std::array<std::uint8_t, 80> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 29 + 3);
    for (std::size_t i = 32; i < 40; ++i) h[i] = 0;
    return h;
}

// A target with only the top byte forced to zero: about one nonce in 256 meets it.
Target loose_target() {
    // Bytes and words are set by hand to the same value. Both have to be changed together, or a
    // check on one form would disagree with a check on the other.
    Target t;
    t.bytes.fill(0xFF);
    t.bytes[0] = 0;
    t.t0 = 0x00FFFFFFFFFFFFFFULL;
    t.t1 = t.t2 = t.t3 = kAll;
    return t;
}

// Returns, in ascending order, the nonces that meet the target when want is true and those that
// miss it when want is false. from + count is computed in 32 bits, so it must stay below 2^32;
// past that the sum wraps and the loop ends at once.
std::vector<std::uint32_t> meeting(const std::array<std::uint8_t, 80>& header, const Target& t,
                                   std::uint32_t from, std::uint32_t count, bool want) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = from; n < from + count; ++n) {
        if (header_meets_target(header.data(), n, t.bytes.data()) == want) out.push_back(n);
    }
    return out;
}

// A kernel that reports a nonce above the target, an offset past the launch or
// a nonce past 2^32 gets no line for it; the good reports keep their order.
TEST(VerifiedReports, DropsFalseAndOutOfRangeReports) {
    const auto header = sample_header();
    const Target t = loose_target();
    const std::uint32_t base = 4'000'000;
    // At one hit in 256, 5000 nonces hold about twenty good ones, and nearly all of the first 50
    // miss. The assertions below guard the indexing of both lists.
    const auto good = meeting(header, t, base, 5000, true);
    const auto bad = meeting(header, t, base, 50, false);
    ASSERT_GE(good.size(), 2u);
    ASSERT_FALSE(bad.empty());

    // 313 items of 16 nonces test 5008, eight more than the count, so a kernel can really report
    // the offsets 5000 to 5007.
    const Launch launch{base, 5000, 313};
    // Laid out like the kernel's report buffer: word 0 is the number of reports, and the following
    // words are offsets from the launch's start, not nonces.
    std::array<std::uint32_t, 256> words{};
    words[0] = 5;
    words[1] = good[1] - base;
    words[2] = bad[0] - base;  // false report
    words[3] = 5000;           // tested past the launch's count
    words[4] = good[0] - base;
    words[5] = good[1] - base;  // reported twice stays twice
    EXPECT_EQ(verified_reports(header.data(), t, launch, words),
              (std::vector<std::uint32_t>{good[1], good[0], good[1]}));

    // Offset 3 from here is 2^32, which would become nonce 0 if it were cut to 32 bits, so it must
    // be dropped on its offset before it is narrowed.
    const Launch at_end{kNonceEnd - 3, 3, 1};
    std::array<std::uint32_t, 256> past{};
    past[0] = 1;
    past[1] = 3;  // nonce 2^32 itself
    EXPECT_TRUE(verified_reports(header.data(), t, at_end, past).empty());
}

// Below difficulty 1 the host check holds the kernel's reports against the
// top word's target: what lies above it is dropped, what lies below is kept,
// also where the bits' target would have refused it.
TEST(VerifiedReports, HoldsReportsToATopWordTarget) {
    const auto header = sample_header();
    const Target wide = top_word_target(0x0100000000000000);  // one hash in 256
    const auto good = meeting(header, wide, 0, 5000, true);
    const auto bad = meeting(header, wide, 0, 50, false);
    ASSERT_GE(good.size(), 2u);
    ASSERT_FALSE(bad.empty());
    // Confirms that these nonces tell the two targets apart: bits 0 asks for 32 leading zero bits,
    // while this target asks for about eight. Without it the test could pass even if the bits'
    // target were used.
    for (const std::uint32_t n : good) {
        EXPECT_FALSE(header_meets_target(header.data(), n, build_target(0).bytes.data())) << n;
    }
    // The launch starts at 0, so here an offset and its nonce are the same number. The bad report
    // sits between two good ones to show that reading goes on after a drop.
    std::array<std::uint32_t, 256> words{};
    words[0] = 3;
    words[1] = good[0];
    words[2] = bad[0];
    words[3] = good[1];
    EXPECT_EQ(verified_reports(header.data(), wide, Launch{0, 5000, 10}, words),
              (std::vector<std::uint32_t>{good[0], good[1]}));
}

// More than 255 reports are counted by the kernel but only 255 are stored.
TEST(VerifiedReports, ReadsAtMost255Offsets) {
    const auto header = sample_header();
    const Target t = loose_target();
    const auto good = meeting(header, t, 0, 5000, true);
    ASSERT_FALSE(good.empty());
    std::array<std::uint32_t, 256> words{};
    // The count is far above the 255 offsets that fit behind it in the 256 words, so a loop that
    // trusted it would read past the end of the array.
    words[0] = 100000;
    // One good nonce in each slot is enough, because repeated reports are kept and the size of the
    // result then equals the number of offsets read.
    for (int k = 1; k < 256; ++k) words[k] = good[0];
    EXPECT_EQ(verified_reports(header.data(), t, Launch{0, 5000, 10}, words).size(), 255u);
}

}  // namespace
