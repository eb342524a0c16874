// The real kernel on the first OpenCL device of any type (a CPU runtime such
// as PoCL will do), against a brute-force search with the host hash. Targets
// here are far looser than share targets so that a few thousand nonces give
// dozens of hits, and the exact-digest targets make the kernel
// compare past the first digest word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "b2b_host.h"
#include "search.h"

using namespace kiln;

namespace {

Target target_from_bytes(const std::uint8_t bytes[32]) {
    Target t;
    std::memcpy(t.bytes.data(), bytes, 32);
    std::uint64_t* words[4] = {&t.t0, &t.t1, &t.t2, &t.t3};
    for (int w = 0; w < 4; ++w) {
        *words[w] = 0;
        for (int k = 0; k < 8; ++k) *words[w] = (*words[w] << 8) | bytes[8 * w + k];
    }
    return t;
}

Target top_bits_zero(int zero_bits) {
    std::uint8_t b[32];
    std::memset(b, 0xFF, 32);
    for (int i = 0; i < zero_bits; ++i) b[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
    return target_from_bytes(b);
}

std::vector<std::uint32_t> reference(const std::uint8_t* header, const Target& t,
                                     std::uint64_t start, std::uint64_t end) {
    std::vector<std::uint32_t> out;
    for (std::uint64_t n = start; n < end; ++n) {
        if (header_meets_target(header, static_cast<std::uint32_t>(n), t.bytes.data())) {
            out.push_back(static_cast<std::uint32_t>(n));
        }
    }
    return out;
}

std::vector<std::uint32_t> read_nonces(std::FILE* f) {
    std::rewind(f);
    std::vector<std::uint32_t> out;
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        EXPECT_EQ(std::strlen(line), 9u) << line;  // eight digits and the line feed
        out.push_back(static_cast<std::uint32_t>(std::strtoul(line, nullptr, 16)));
    }
    return out;
}

class Kernel : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("TANDREL_GPU_DEVICES", "all", 1);
        ASSERT_EQ(chdir(HASHKILN_KERNEL_DIR), 0);
        if (enum_gpus().empty()) return;
        GpuSetup s = gpu_setup(0);
        ASSERT_TRUE(s.ctx.has_value()) << s.error;
        ctx_ = new GpuCtx(*s.ctx);
    }
    void SetUp() override {
        if (!ctx_) GTEST_SKIP() << "no OpenCL device of any type";
    }
    static GpuCtx* ctx_;
};
GpuCtx* Kernel::ctx_ = nullptr;

std::array<std::uint8_t, 80> sample_header() {
    std::array<std::uint8_t, 80> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 151 + 7);
    for (std::size_t i = 32; i < 40; ++i) h[i] = 0;
    return h;
}

// Every nonce of the range is tested exactly once: the reported list is the
// brute-force set, without repeats and without nonces outside the range.
TEST_F(Kernel, ReportsExactlyTheNoncesAtOrBelowTheTarget) {
    const auto header = sample_header();
    struct Case {
        const char* what;
        std::uint64_t start, span, covered;
        int zero_bits;
    };
    // Every launch here has eight work items, as have those of the other tests,
    // so that a CPU runtime that compiles the kernel per work-group size does
    // it once.
    const Case cases[] = {
        // Neither end on a work-item boundary: the last item runs past the range.
        {"unaligned range", 1'000'003, 3'900, 3'900, 7},
        {"cut at 2^32", kNonceEnd - 3'800, 10'000, 3'800, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Target t = top_bits_zero(c.zero_bits);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const RangeResult r = hashkiln_range(*ctx_, header.data(), t, c.start, c.span, out);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.done, c.covered);
        auto got = read_nonces(out);
        std::fclose(out);
        const auto want = reference(header.data(), t, c.start, c.start + c.covered);
        ASSERT_FALSE(want.empty());
        ASSERT_LE(want.size(), 255u);  // all must fit in one launch's reports
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

// Below difficulty 1 the kernel searches the target of a job line's top word.
// One hash in four meets this one: 4000 nonces hold about a thousand hits,
// far past the 255 reports of one launch, and short launches find them all.
TEST_F(Kernel, FindsEveryHitOfATopWordTarget) {
    const auto header = sample_header();
    const Target t = top_word_target(std::uint64_t{1} << 62);
    const std::uint64_t start = 77'777, span = 4000;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const RangeResult r = hashkiln_range(*ctx_, header.data(), t, start, span, out);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.done, span);
    auto got = read_nonces(out);
    std::fclose(out);
    const auto want = reference(header.data(), t, start, start + span);
    ASSERT_GT(want.size(), 3 * kMaxReports);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

// A target equal to the best digest of a range admits exactly that nonce; one
// less admits none. Both are decided past the first digest word.
TEST_F(Kernel, ComparesTheWholeDigestWhenTheFirstWordTies) {
    auto header = sample_header();
    const std::uint64_t start = 123'456, span = 4096;
    std::uint8_t best[32];
    std::memset(best, 0xFF, 32);
    std::uint32_t best_nonce = 0;
    for (std::uint64_t n = start; n < start + span; ++n) {
        auto h = header;
        for (int k = 0; k < 4; ++k) h[32 + k] = static_cast<std::uint8_t>(n >> (8 * k));
        std::uint8_t d[32];
        b2b_host_80(h.data(), d);
        if (std::memcmp(d, best, 32) < 0) {
            std::memcpy(best, d, 32);
            best_nonce = static_cast<std::uint32_t>(n);
        }
    }
    std::uint8_t below[32];
    std::memcpy(below, best, 32);
    int i = 31;
    while (below[i] == 0) below[i--] = 0xFF;
    below[i] -= 1;

    struct Case {
        const char* what;
        const std::uint8_t* target;
        std::vector<std::uint32_t> nonces;
    };
    const Case cases[] = {{"equal passes", best, {best_nonce}}, {"one less", below, {}}};
    for (const auto& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const RangeResult r =
            hashkiln_range(*ctx_, header.data(), target_from_bytes(c.target), start, span, out);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(read_nonces(out), c.nonces) << c.what;
        std::fclose(out);
    }
}

}  // namespace
