// The OpenCL grinder and the CPU workers must agree on which nonces of a
// range meet a share target: the miner hands the same work to both and
// treats their reports alike. hashkiln runs as a program on whatever OpenCL
// device is present (a CPU runtime will do); the CPU side runs in-process on
// the same header, range and bits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/b2b.h"
#include "crypto/b2b_select.h"
#include "crypto/cpu_grind.h"
#include "engine/sweep.h"
#include "engine/work.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

// A header with one nonce whose digest starts with exactly 36 zero bits: the
// share targets of bits 0..4 admit it, bits 5 no longer does. hashkiln's
// easiest target (bits 0) admits about one nonce in 2^32, so a short range
// only holds hits by construction.
constexpr const char* kPrev = "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186";
constexpr const char* kNtime = "d3f81d42678cb1d6";
constexpr const char* kRoot = "fb20456a8fb4d9fe23486d92b7dc01264b7095badf04294e7398bde2072c5176";
constexpr std::uint32_t kHit = 0x721DE0C9;

#ifdef TANDREL_HASHKILN_BIN
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct GrinderRun {
    int code = -1;
    std::vector<std::uint32_t> nonces;
    std::string err;
};

// hashkiln on device 0 from the binary's own folder, where its kernel source
// lies, with `args` and `input` on its standard input. Its nonce lines are
// eight hex digits each; a daemon's END line is no nonce.
GrinderRun run_hashkiln(const TempDir& dir, const std::string& args, const std::string& input) {
    const std::filesystem::path bin = TANDREL_HASHKILN_BIN;
    const std::filesystem::path err = dir.path() / "hashkiln.err";
    const std::string command = "cd " + quoted(bin.parent_path().string()) + " && printf %s " +
                                quoted(input) +
                                " | env -u TANDREL_GPU_ITER TANDREL_GPU_DEVICES=all " +
                                quoted(bin.string()) + " " + args + " 2>" + quoted(err.string());
    const ProgramResult r = run_program(command);
    GrinderRun out{r.code, {}, slurp(err)};
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto nonce = parse_hex_u32(line); nonce && line.size() == 8) {
            out.nonces.push_back(*nonce);
        } else if (!line.starts_with("END ")) {
            ADD_FAILURE() << "not a nonce line: \"" << line << '"';
        }
    }
    std::sort(out.nonces.begin(), out.nonces.end());
    return out;
}

// One one-shot sweep of the sample header at share bits `bits`.
GrinderRun run_one_shot(const TempDir& dir, std::uint32_t bits, std::uint64_t start,
                        std::uint64_t span) {
    return run_hashkiln(dir,
                        std::string(kPrev) + " " + kNtime + " " + kRoot + " " +
                            std::to_string(bits) + " 0 " + std::to_string(start) + " " +
                            std::to_string(span),
                        "");
}

bool no_device(const GrinderRun& run) {
    return run.code != 0 && run.err.starts_with("no OpenCL GPU device found");
}
#endif

TEST(GrinderParity, HashkilnAndCpuWorkersFindTheSameNonces) {
#ifndef TANDREL_HASHKILN_BIN
    GTEST_SKIP() << "hashkiln is not built";
#else
    const std::optional<Header80> header = header_template(kPrev, kNtime, kRoot);
    ASSERT_TRUE(header.has_value());

    struct Case {
        const char* what;
        std::uint32_t bits;
        std::vector<std::uint32_t> expected;
    };
    // 4000 nonces make eight work items of 512, the launch shape of hashkiln's
    // own tests, so a runtime that compiles per work-group size has done so.
    const std::uint64_t start = kHit - 1'700, span = 4'000;
    const Case cases[] = {
        {"the hit at the loosest target that still admits it", 4, {kHit}},
        {"one bit tighter admits nothing", 5, {}},
    };

    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GrinderRun gpu = run_one_shot(dir, c.bits, start, span);
        if (no_device(gpu)) GTEST_SKIP() << "no OpenCL device of any type";
        ASSERT_EQ(gpu.code, 0) << gpu.err;

        const GrindWork work = prepare_grind(*header, grinder_target(c.bits));
        for (const B2bVariant& v : b2b_variants()) {
            if (!v.runs_here) continue;
            std::vector<std::uint32_t> cpu;
            v.grind(work, start, start + span, cpu);
            EXPECT_EQ(cpu, gpu.nonces) << v.name << " worker";
        }
        // Agreeing on a wrong answer is no agreement.
        EXPECT_EQ(gpu.nonces, c.expected);
    }
#endif
}

// Below difficulty 1 the job line the miner writes makes a hashkiln daemon
// search what the CPU workers search: every nonce of the range whose hash
// meets the share difficulty, though the share bits (0) reach no further
// than difficulty 1.
TEST(GrinderParity, BelowDifficultyOneTheDaemonSearchesTheShareTarget) {
#ifndef TANDREL_HASHKILN_BIN
    GTEST_SKIP() << "hashkiln is not built";
#else
    constexpr double kDifficulty = 1e-7;  // about one hash in 430
    const std::uint64_t start = kHit - 1'700, span = 4'000;
    const Work work{kPrev, kNtime, kRoot, share_bits(kDifficulty), 0, kDifficulty};

    TempDir dir;
    const GrinderRun gpu = run_hashkiln(dir, "daemon 0", job_line(work, {start, span}));
    if (no_device(gpu)) GTEST_SKIP() << "no OpenCL device of any type";
    ASSERT_EQ(gpu.code, 0) << gpu.err;

    const std::optional<Header80> header = header_template(kPrev, kNtime, kRoot);
    ASSERT_TRUE(header.has_value());
    std::vector<std::uint32_t> cpu;
    b2b_portable().grind(prepare_grind(*header, cpu_target(work.bits, kDifficulty)), start,
                         start + span, cpu);
    EXPECT_EQ(gpu.nonces, cpu);

    // No share of the range is missing, and there are some.
    std::vector<std::uint32_t> shares;
    for (std::uint64_t n = start; n < start + span; ++n) {
        const auto hash = nonce_hash(kPrev, kNtime, kRoot, fmt::format("{:08x}", n));
        if (hash_diff(*hash) >= kDifficulty) shares.push_back(static_cast<std::uint32_t>(n));
    }
    EXPECT_GT(shares.size(), 3u);
    EXPECT_TRUE(std::includes(gpu.nonces.begin(), gpu.nonces.end(), shares.begin(), shares.end()));
#endif
}

}  // namespace

}  // namespace tandrel
