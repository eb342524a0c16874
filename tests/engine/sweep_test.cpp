/*
 * Checks a sweep from its planning to its verdicts, with grinders made of a pipe and two channels
 * and no process behind them. Rates and seconds become nonce weights, weights become ranges, and a
 * range with its job becomes a line on a grinder's input. Where an answer is wanted it is queued
 * before the call, so grind_all or collect_replies finds it waiting. Faults come from closing an
 * output or dating the sweep's start into the past, and fake kill functions note their limit in a
 * shared global. The CPU tests hash for real and rest on three fixed header texts with a known
 * share.
 */
#include "engine/sweep.h"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/work.h"
#include "platform/channel.h"
#include "platform/pipe.h"

namespace tandrel {

using namespace std::chrono_literals;

namespace {

using Found = std::vector<std::pair<std::size_t, std::string>>;
// What a grinder's trouble says: an alert or a log line.
Note gpu_down(std::string text) {
    return alert_note("GPU down", std::move(text));
}
using Groups = std::vector<std::vector<std::size_t>>;

// One past the last 32-bit nonce, used as an exclusive end. It doesn't fit in 32 bits itself, so
// starts and ends are handled as 64-bit numbers.
constexpr std::uint64_t k2to32 = 1ULL << 32;

// These three texts belong together: the share at nonce 00029580 that the CPU tests expect comes
// from hashing exactly them, and a change to any one moves it. They live as long as the program,
// which matters because a Work only refers to its texts.
const std::string kPrev = "7a3c5e9b1d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c2e4b6d8f0a1c3e5b7d9f2a4c";
const std::string kNtime = "00000000665f1e2d";
const std::string kRoot = "00000000000000000000000000000000000000000000000000005eed000005bb";

// Zero bits asks for the widest target the bits can express, the one under which the known share
// counts.
Work sample_work(std::uint32_t bits = 0) {
    return Work{kPrev, kNtime, kRoot, bits};
}

// A grinder as the sweep sees it, with the test holding the other ends: the
// read end of its standard input and the senders of its two output channels.
struct FakeGrinder {
    // Tests move this part into their vector and keep the rest, so the FakeGrinder has to stay in
    // scope for as long as the sweep may write to its input or read from its channels.
    Daemon daemon;
    platform::Fd input;
    platform::LineSender out;
    platform::LineSender err;
};

FakeGrinder fake_grinder(std::string name, double ghs) {
    FakeGrinder g;
    auto pipe = platform::make_pipe();
    EXPECT_TRUE(pipe.has_value());
    g.input = std::move(pipe->read);
    // The two pipe ends part here: the sweep writes jobs to this one, and the test reads them back
    // from `input`.
    g.daemon.stdin = std::move(pipe->write);
    auto [out_tx, out_rx] = platform::make_channel<std::string>();
    auto [err_tx, err_rx] = platform::make_channel<std::string>();
    g.out = std::move(out_tx);
    g.err = std::move(err_tx);
    g.daemon.stdout_rx = std::move(out_rx);
    g.daemon.stderr_rx = std::move(err_rx);
    g.daemon.name = std::move(name);
    g.daemon.ghs = ghs;
    // A start time of now means almost no uptime, so a finished sweep doesn't wipe out the crash
    // count unless a test moves `started` back.
    g.daemon.started = g.daemon.down_since = std::chrono::steady_clock::now();
    return g;
}

// Everything written to the grinder's input so far, without waiting.
std::string written(const platform::Fd& input) {
    std::string text;
    // The write end may still be open, and then a read on an empty pipe would block. Asking poll
    // with a timeout of 0 before each read ends the loop once the pipe is drained, and gives an
    // empty text if nothing was written.
    pollfd p{input.get(), POLLIN, 0};
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        char buf[512];
        const ssize_t n = ::read(input.get(), buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Has only what planning looks at, the rate and whether the grinder is down. Without pipes or
// channels it is no use for a sweep that is really run.
Daemon plain_daemon(double ghs, bool down = false) {
    Daemon d;
    d.ghs = ghs;
    d.down = down;
    return d;
}

}  // namespace

// Converting a negative, NaN or too large double to an integer is undefined in C++, so each needs
// an answer of its own: 0 for the first two, the maximum for the last. 2^64 is the smallest value
// that no longer fits, while 2^63 still converts exactly. Fractions are cut off, 1.9 to 1.
TEST(SweepWeights, SaturatingConversion) {
    struct Case {
        double in;
        std::uint64_t out;
    } cases[] = {
        {-1.0, 0},
        {std::nan(""), 0},
        {0.0, 0},
        {1.9, 1},
        {350'000'000.0, 350'000'000},
        {0x1p64, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
        {0x1p63, 1ULL << 63},
    };
    for (const auto& c : cases) EXPECT_EQ(saturating_u64(c.in), c.out) << c.in;
}

// The weight is the number of nonces done in the time: 1.0 GH/s for 0.35 s is 350,000,000. The
// floor applies afterwards: 0.001 GH/s for 0.35 s is 350,000 and is raised to 2,000,000. A
// negative rate ends at the floor too.
TEST(SweepWeights, RatesTimesSecondsWithTheirFloors) {
    struct Case {
        double ghs;
        double secs;
        std::uint64_t floor;
        std::uint64_t weight;
    } cases[] = {
        {1.0, 0.35, kMinGpuNonces, 350'000'000},
        {0.05, 0.06, kMinGpuNonces, 4'194'304},  // a new grinder: the floor, not 3,000,000
        {0.05, 0.35, kMinCpuNonces, 17'500'000},
        {0.001, 0.35, kMinCpuNonces, 2'000'000},
        {-3.0, 1.0, kMinCpuNonces, 2'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nonce_weight(c.ghs, c.secs, c.floor), c.weight) << c.ghs << " x " << c.secs;
    }
}

// Slices follow one another in worker order and are scaled only if their sum passes 2^32: two of
// 4,000,000,000 become 2^31 each. A weight of zero always gives {0, 0}, even in the middle where
// the running position is 5, but a weight above zero never rounds down to nothing. The sum has to
// be formed without wrapping, or two saturated weights would look small.
TEST(SweepSplit, SplitsAGroupByWeight) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::vector<std::uint64_t> weights;
        std::vector<NonceRange> ranges;
    } cases[] = {
        {"alone", {350'000'000}, {{0, 350'000'000}}},
        {"two by rate",
         {2'000'000'000, 1'000'000'000},
         {{0, 2'000'000'000}, {2'000'000'000, 1'000'000'000}}},
        {"past 2^32 scaled down",
         {4'000'000'000, 4'000'000'000},
         {{0, 1ULL << 31}, {1ULL << 31, 1ULL << 31}}},
        {"idle workers keep nothing", {0, 5, 0, 7}, {{0, 0}, {0, 5}, {0, 0}, {5, 7}}},
        {"all idle", {0, 0}, {{0, 0}, {0, 0}}},
        {"a tiny share is raised to one nonce", {max, 1}, {{0, k2to32 - 1}, {k2to32 - 1, 1}}},
        {"saturated weights do not overflow the sum",
         {max, max},
         {{0, 1ULL << 31}, {1ULL << 31, 1ULL << 31}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_group(c.weights), c.ranges) << c.what;
}

// Scaled to the nonce space, the weights 3:2:1 are worth 2,147,483,648, about 1,431,655,765.3 and
// about 715,827,882.7 nonces. Whole slices can't match that exactly, so up to one nonce for each
// slice may stay unsearched, but none may lie past the end.
TEST(SweepSplit, WeightsPastTheNonceSpaceCoverItWhole) {
    const std::vector<std::uint64_t> weights = {3'000'000'000, 2'000'000'000, 1'000'000'000};
    const auto ranges = split_group(weights);
    EXPECT_EQ(ranges.front().start, 0u);
    // No gap and no overlap: a gap would leave nonces untried, and an overlap would have two
    // grinders search the same ones.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].start, ranges[i - 1].start + ranges[i - 1].span);
    }
    const std::uint64_t end = ranges.back().start + ranges.back().span;
    EXPECT_LE(end, k2to32);
    EXPECT_GE(end, k2to32 - ranges.size());
}

// Workers are numbered with the grinders first and the CPU last, and `works` and `expected` follow
// that order. Each group lists the workers that share a job and thus one nonce space.
TEST(SweepRanges, GivesEachWorkerItsSliceOfItsJob) {
    const Work w = sample_work();
    struct Case {
        const char* what;
        std::vector<Daemon> daemons;
        std::size_t cpu_threads;
        double cpu_rate;
        std::vector<std::optional<Work>> works;
        Groups groups;
        double secs;
        std::vector<NonceRange> expected;
    };
    std::vector<Case> cases;
    // Grinders are added after the case is in place: an initializer list would copy its elements,
    // while push_back can move them in.
    cases.push_back(
        {"one grinder", {}, 0, 0.05, {w, std::nullopt}, {{0}}, 0.35, {{0, 350'000'000}, {}}});
    cases.back().daemons.push_back(plain_daemon(1.0));
    cases.push_back({"two grinders, one job",
                     {},
                     0,
                     0.05,
                     {w, w, std::nullopt},
                     {{0, 1}},
                     1.0,
                     {{0, 2'000'000'000}, {2'000'000'000, 1'000'000'000}, {}}});
    // Rates of 2.0 and 1.0 for one second give 2,000,000,000 and 1,000,000,000 nonces. Together
    // they stay below 2^32, so nothing is scaled, and the second slice begins where the first
    // ends.
    cases.back().daemons.push_back(plain_daemon(2.0));
    cases.back().daemons.push_back(plain_daemon(1.0));
    cases.push_back({"the CPU alone", {}, 4, 0.05, {w}, {{0}}, 0.35, {{0, 17'500'000}}});
    cases.push_back({"CPU threads 0: the CPU idles", {}, 0, 0.05, {w}, {{0}}, 0.35, {{}}});
    cases.push_back({"a down grinder idles, the CPU takes the job",
                     {},
                     2,
                     0.05,
                     {w, w},
                     {{0, 1}},
                     0.35,
                     {{}, {0, 17'500'000}}});
    // The down grinder still has a rate and a job. It must be left out of the split itself, so
    // that the CPU starts at 0 and no slice is set aside for a worker that can't search it.
    cases.back().daemons.push_back(plain_daemon(1.0, true));
    cases.push_back(
        {"no work: idle", {}, 2, 0.05, {std::nullopt, w}, {{0, 1}}, 1.0, {{}, {0, 50'000'000}}});
    cases.back().daemons.push_back(plain_daemon(1.0));
    // Different jobs have separate nonce spaces, so both slices may start at 0 without any work
    // being done twice.
    cases.push_back({"two jobs each start at 0",
                     {},
                     1,
                     0.05,
                     {w, w},
                     {{0}, {1}},
                     1.0,
                     {{0, 1'000'000'000}, {0, 50'000'000}}});
    cases.back().daemons.push_back(plain_daemon(1.0));
    // Index 7 names no worker and is passed over. Index 1 is the CPU, which has threads but no
    // entry in the one-element work list, so it counts as having no job.
    cases.push_back({"unknown worker indices and short work lists are idle",
                     {},
                     1,
                     0.05,
                     {w},
                     {{7, 0, 1}},
                     1.0,
                     {{0, 1'000'000'000}, {}}});
    cases.back().daemons.push_back(plain_daemon(1.0));
    // A job alone isn't enough: a worker that no group lists stays idle.
    cases.push_back({"no groups", {}, 4, 0.05, {w}, {}, 0.35, {{}}});

    for (const auto& c : cases) {
        EXPECT_EQ(sweep_ranges(c.daemons, c.cpu_threads, c.cpu_rate, c.works, c.groups, c.secs),
                  c.expected)
            << c.what;
    }
}

// The start and length of the range come last, in decimal, and the newline ends the job. A
// difficulty of exactly 1.0 adds no field, so the line is the same as when none is given.
TEST(SweepJobLine, SixFieldsSeparatedByBlanks) {
    struct Case {
        Work work;
        NonceRange range;
        std::string line;
    } cases[] = {
        {sample_work(17),
         {0, 350'000'000},
         kPrev + " " + kNtime + " " + kRoot + " 17 0 350000000\n"},
        // A short ntime goes out as it is: the grinder refuses it, the CPU does not.
        {Work{kPrev, "665f1e2d", kRoot, 0},
         {2'000'000'000, 1'000'000'000},
         kPrev + " 665f1e2d " + kRoot + " 0 2000000000 1000000000\n"},
        {Work{kPrev, kNtime, kRoot, 0, 0, 1.0},
         {0, 5},
         kPrev + " " + kNtime + " " + kRoot + " 0 0 5\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(job_line(c.work, c.range), c.line);
}

// Below difficulty 1 a seventh field carries the top word of the target. The
// six before it are the line as it always was, so a grinder that reads six
// fields finds its job unchanged and searches the bits' target.
TEST(SweepJobLine, BelowDifficultyOneTheTopWordComesLast) {
    // The word is the top 64 bits of the target, which grows as the difficulty falls: from
    // 00000000ffff0000 at difficulty 1, halving to 0.5 doubles it to 00000001fffe0000, and 0.02
    // multiplies it by 50. Just below 1 the expected word is 00000000ffffffff, more than the bare
    // quotient, so it isn't the result of the division alone.
    struct Case {
        double difficulty;
        std::string top;
    } cases[] = {
        {0.5, "00000001fffe0000"},
        {0.02, "00000031ffce0000"},
        {0.99999, "00000000ffffffff"},
    };
    for (const auto& c : cases) {
        const Work work{kPrev, kNtime, kRoot, 0, 0, c.difficulty};
        // The start of 4000 comes from the range, while the job's own first nonce is 0: by the
        // time a line is written, the planning has already settled where the slice begins.
        const std::string six = kPrev + " " + kNtime + " " + kRoot + " 0 4000 350000000";
        EXPECT_EQ(job_line(work, {4000, 350'000'000}), six + " " + c.top + "\n") << c.difficulty;
    }
}

// At 2.5 s the formula gives just 30, so up to there the floor decides; 4 s gives 45 and 10 s
// gives 105.
TEST(SweepBudget, TenTimesTheLastSweepPlusFiveButAtLeastThirty) {
    struct Case {
        double last_sweep;
        double budget;
    } cases[] = {{0, 30}, {2.5, 30}, {4, 45}, {10, 105}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(reply_budget_secs(c.last_sweep), c.budget);
}

// The CPU is in the group but has no threads and no job, so only the grinder takes part. Blank
// lines are dropped and blanks around a nonce trimmed, and each find carries the index of its
// worker.
TEST(GrindAll, WritesOneJobLinePerGrinderAndReadsItsAnswer) {
    FakeGrinder g = fake_grinder("GPU 0", 1.0);
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(g.daemon));
    // The grinder's lines are already waiting: the sweep reads them in order.
    for (const char* line : {"0000abcd", "   ", "END", " 00001234 ", "END 1.50", "0badc0de"}) {
        g.out.send(line);
    }
    const Work w = sample_work(3);
    const std::vector<std::optional<Work>> works = {w, std::nullopt};
    double cpu_rate = 0.05;

    const SweepResult r = grind_all(daemons, 0, cpu_rate, works, Groups{{0, 1}}, 0.35);

    // 1.0 GH/s for 0.35 s, starting at 0 as the group's only busy worker.
    EXPECT_EQ(written(g.input), job_line(w, {0, 350'000'000}));
    // "END" without its blank is a nonce like any other line.
    EXPECT_EQ(r.found, (Found{{0, "0000abcd"}, {0, "END"}, {0, "00001234"}}));
    EXPECT_EQ(r.rates, std::vector<double>{1.5});
    EXPECT_EQ(r.cpu_ghs, 0);
    // The rate is passed by reference and may be overwritten with a measurement; a CPU that didn't
    // hash must leave it as it was.
    EXPECT_EQ(cpu_rate, 0.05);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(daemons[0].ghs, 1.5);
    EXPECT_GE(daemons[0].last_sweep, 0);
    EXPECT_LT(daemons[0].last_sweep, 30);
    EXPECT_FALSE(daemons[0].down);
    // The line after "END" belongs to the next sweep.
    auto next = daemons[0].stdout_rx.try_recv();
    ASSERT_EQ(next.status, platform::RecvStatus::Got);
    EXPECT_EQ(*next.value, "0badc0de");
}

// The reported rate and the rate used for planning part ways when the number is zero or
// unreadable: the sweep shows 0, but the grinder keeps its earlier 2.0 and so a sensible share
// next time. Trailing characters spoil the whole number, so "1.5x" isn't read as 1.5.
TEST(GrindAll, ReadsTheRateOfTheEndLine) {
    struct Case {
        const char* line;
        double rate;
        double ghs_after;  // from 2.0 before
    } cases[] = {
        {"END 0", 0, 2.0},  // keeps the previous rate, reports 0
        {"END 0.00", 0, 2.0}, {"END 3.25", 3.25, 3.25},     {"END fast", 0, 2.0},
        {"END 1.5x", 0, 2.0}, {"  END 0.75  ", 0.75, 0.75},
    };
    for (const auto& c : cases) {
        FakeGrinder g = fake_grinder("GPU 0", 2.0);
        std::vector<Daemon> daemons;
        daemons.push_back(std::move(g.daemon));
        g.out.send(c.line);
        const std::vector<std::optional<Work>> works = {sample_work()};
        double cpu_rate = 0.05;
        const SweepResult r = grind_all(daemons, 0, cpu_rate, works, Groups{{0}}, 0.35);
        EXPECT_EQ(r.rates, std::vector<double>{c.rate}) << c.line;
        EXPECT_EQ(daemons[0].ghs, c.ghs_after) << c.line;
        EXPECT_TRUE(r.found.empty()) << c.line;
    }
}

// A grinder that crashes, comes back and finishes one quick sweep must not start its backoff from
// the beginning. The cases stand one second to either side of 300 because real time passes between
// setting `started` and the check.
TEST(GrindAll, ForgivesCrashesOnlyAfterFiveMinutesOfUptime) {
    struct Case {
        std::chrono::seconds uptime;
        std::uint32_t crashes_after;
    } cases[] = {{299s, 3}, {301s, 0}};
    for (const auto& c : cases) {
        FakeGrinder g = fake_grinder("GPU 0", 1.0);
        g.daemon.crashes = 3;
        g.daemon.started = std::chrono::steady_clock::now() - c.uptime;
        std::vector<Daemon> daemons;
        daemons.push_back(std::move(g.daemon));
        g.out.send("END 1.00");
        const std::vector<std::optional<Work>> works = {sample_work()};
        double cpu_rate = 0.05;
        grind_all(daemons, 0, cpu_rate, works, Groups{{0}}, 0.35);
        EXPECT_EQ(daemons[0].crashes, c.crashes_after) << c.uptime.count();
    }
}

// One grinder has a job but is down, the other is up but has no job. Both have an end line
// waiting, so a sweep that read from either would report a rate of 1.0 or leave the channel empty.
TEST(GrindAll, LeavesDownAndIdleGrindersAlone) {
    FakeGrinder down = fake_grinder("GPU 0", 1.0);
    down.daemon.down = true;
    FakeGrinder idle = fake_grinder("GPU 1", 1.0);
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(down.daemon));
    daemons.push_back(std::move(idle.daemon));
    down.out.send("END 1.00");
    idle.out.send("END 1.00");
    const std::vector<std::optional<Work>> works = {sample_work(), std::nullopt, std::nullopt};
    double cpu_rate = 0.05;

    const SweepResult r = grind_all(daemons, 0, cpu_rate, works, Groups{{0, 1, 2}}, 0.35);

    EXPECT_EQ(written(down.input), "");
    EXPECT_EQ(written(idle.input), "");
    EXPECT_EQ(r.rates, (std::vector<double>{0, 0}));
    EXPECT_TRUE(r.found.empty());
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(daemons[0].stdout_rx.try_recv().status, platform::RecvStatus::Got);  // unread
    EXPECT_EQ(daemons[1].stdout_rx.try_recv().status, platform::RecvStatus::Got);
}

// Jobs, a working grinder and four CPU threads are all there, but no group gives them a slice. The
// rates still have one entry for each grinder, so callers can index them without asking whether
// anything ran.
TEST(GrindAll, AnEmptySweepDoesNothing) {
    FakeGrinder g = fake_grinder("GPU 0", 1.0);
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(g.daemon));
    const std::vector<std::optional<Work>> works = {sample_work(), sample_work()};
    double cpu_rate = 0.05;
    const SweepResult r = grind_all(daemons, 4, cpu_rate, works, Groups{}, 0.35);
    EXPECT_EQ(written(g.input), "");
    EXPECT_TRUE(r.found.empty());
    EXPECT_EQ(r.rates, std::vector<double>{0});
    EXPECT_EQ(r.cpu_ghs, 0);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(cpu_rate, 0.05);
}

// The starting rate of 0.0001 GH/s would give only 35,000 nonces in 0.35 s. The share is at
// 0x29580, which is 169,344, so it's found only because the floor raises the slice to 2,000,000.
TEST(GrindAllCpu, WithoutGrindersTheCpuDoesAllTheWorkAndMeasuresItsRate) {
    // Nonce 0x00029580 of this job is a share at bits 0 (the digest begins
    // with four zero bytes); the CPU's floor of 2,000,000 nonces reaches it.
    struct Case {
        // One, three and eight threads cut the slice in different places; the share must turn up
        // once each time, neither lost at a seam nor reported twice.
        std::size_t threads;
    } cases[] = {{1}, {3}, {8}};
    for (const auto& c : cases) {
        std::vector<Daemon> none;
        const std::vector<std::optional<Work>> works = {sample_work(0)};
        double cpu_rate = 0.0001;
        const SweepResult r = grind_all(none, c.threads, cpu_rate, works, Groups{{0}}, 0.35);
        EXPECT_EQ(r.found, (Found{{0, "00029580"}})) << c.threads << " threads";
        EXPECT_TRUE(r.rates.empty());
        EXPECT_GT(r.cpu_ghs, 0);
        EXPECT_EQ(cpu_rate, r.cpu_ghs);
    }
    // Hashes the nonce again on its own, so the expected text above is tied to the hash and the
    // target and not only to what the sweep returned.
    const auto digest = nonce_hash(kPrev, kNtime, kRoot, "00029580");
    ASSERT_TRUE(digest.has_value());
    EXPECT_TRUE(meets_target(*digest, grinder_target(0)));
}

// Forty bits are out of reach for this slice. The rate above zero shows that the CPU hashed all
// the same: finding nothing is a normal result and not a failure.
TEST(GrindAllCpu, NothingIsFoundUnderAHarderTarget) {
    std::vector<Daemon> none;
    const std::vector<std::optional<Work>> works = {sample_work(40)};
    double cpu_rate = 0.0001;
    const SweepResult r = grind_all(none, 2, cpu_rate, works, Groups{{0}}, 0.35);
    EXPECT_TRUE(r.found.empty());
    EXPECT_GT(r.cpu_ghs, 0);
}

// A job that can't be parsed is never hashed, so there is no measurement. Were 0 written into the
// rate, the next good job would be planned from it and shrink to the floor.
TEST(GrindAllCpu, AJobTheCpuCannotReadLeavesItsRateAlone) {
    // Work only refers to its texts, so they must outlive the cases.
    const std::string short_root = kRoot.substr(0, 62);
    struct Case {
        Work work;
    } cases[] = {
        {Work{"zz", kNtime, kRoot, 0}},
        {Work{kPrev, kNtime, short_root, 0}},
    };
    for (const auto& c : cases) {
        std::vector<Daemon> none;
        const std::vector<std::optional<Work>> works = {c.work};
        double cpu_rate = 0.05;
        const SweepResult r = grind_all(none, 2, cpu_rate, works, Groups{{0}}, 0.35);
        EXPECT_TRUE(r.found.empty());
        EXPECT_EQ(r.cpu_ghs, 0);
        EXPECT_EQ(cpu_rate, 0.05);
    }
}

// The grinder's find is queued before the sweep begins, and still the CPU's comes first. The order
// is therefore set by how the results are put together and not by who was quicker.
TEST(GrindAllCpu, TheCpuFindsComeBeforeTheGrinders) {
    FakeGrinder g = fake_grinder("GPU 0", 1.0);
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(g.daemon));
    g.out.send("deadbeef");
    g.out.send("END 1.00");
    // The CPU mines its own job in a group of its own, from nonce 0.
    const std::vector<std::optional<Work>> works = {sample_work(5), sample_work(0)};
    double cpu_rate = 0.0001;
    const SweepResult r = grind_all(daemons, 2, cpu_rate, works, Groups{{0}, {1}}, 0.35);
    EXPECT_EQ(r.found, (Found{{1, "00029580"}, {0, "deadbeef"}}));
    EXPECT_EQ(written(g.input), job_line(sample_work(5), {0, 350'000'000}));
}

namespace {

// Keeps the time limit of the last kill. Tests set it to 0 before the call, so a 0 afterwards
// means that no kill was asked for.
std::uint64_t g_kill_ms = 0;
// Reports that the process outlived the kill, which is what makes the sweep mark a grinder as
// hung.
bool kill_fails(ChildHandle&, std::uint64_t ms, std::stop_token) {
    g_kill_ms = ms;
    return false;
}
// Reports success but touches neither the handle nor any process, so the made-up pids in the tests
// are never signalled.
bool kill_works(ChildHandle&, std::uint64_t ms, std::stop_token) {
    g_kill_ms = ms;
    return true;
}

// One row holds the state before the fault, the way it is brought about and the state expected
// after. Silence needs no real waiting: `started_ago` puts the sweep's start so far back that the
// budget is already spent.
struct FaultCase {
    const char* what;
    bool close_output;      // crash; otherwise silence
    std::uint32_t crashes;  // before
    std::uint32_t silences;
    double last_sweep;
    std::chrono::seconds started_ago;  // sweep start in the past: the budget is spent
    KillChild kill;
    bool has_child;
    std::uint32_t crashes_after;
    std::uint32_t silences_after;
    std::uint64_t delay;
    bool hung;
    Notes messages;
};

}  // namespace

// Calls collect_replies directly, since grind_all doesn't let a test choose when the sweep
// started.
TEST(GrindAllFaults, CrashesSilencesAndHungDrivers) {
    const std::string hung_text =
        "✗ GPU 0 GPU DRIVER HUNG — its grinder ignores kill (stuck in the driver). This GPU stays "
        "off until you reboot the rig (a miner restart can't free it)";
    // An alert goes out for the first fault of a kind, later ones only log: a first silence alerts
    // despite four crashes. Crashes set the delay by their count, the sixth giving 300 s, while
    // silences give 10 s. A last sweep of 4 s makes the budget 45 s, hence a start 46 s ago. A
    // failed kill swaps the usual text for the hung one but still counts the crash. Without a
    // child the kill isn't called, so even kill_fails leaves `hung` unset.
    const FaultCase cases[] = {
        {"first crash",
         true,
         0,
         0,
         0,
         0s,
         kill_works,
         true,
         1,
         0,
         10,
         false,
         {gpu_down("⚠ GPU 0 grinder exited (crash #1) — respawning in 10s")}},
        {"second crash only logs",
         true,
         1,
         0,
         0,
         0s,
         kill_works,
         true,
         2,
         0,
         20,
         false,
         {log_note("⚠ GPU 0 grinder exited (crash #2) — respawning in 20s")}},
        {"sixth crash waits five minutes",
         true,
         5,
         2,
         0,
         0s,
         nullptr,
         false,
         6,
         2,
         300,
         false,
         {log_note("⚠ GPU 0 grinder exited (crash #6) — respawning in 300s")}},
        {"first silence alerts even after crashes",
         false,
         4,
         0,
         0,
         31s,
         kill_works,
         true,
         4,
         1,
         10,
         false,
         {gpu_down("⚠ GPU 0 silent for 30s (sweep started 31s ago · last sweep 0.00s) — killed · "
                   "respawning in 10s")}},
        {"a later silence with a longer budget",
         false,
         0,
         1,
         4,
         46s,
         kill_works,
         true,
         0,
         2,
         10,
         false,
         {log_note("⚠ GPU 0 silent for 45s (sweep started 46s ago · last sweep 4.00s) — killed · "
                   "respawning in 10s")}},
        {"a grinder that will not die is hung",
         true,
         0,
         0,
         0,
         0s,
         kill_fails,
         true,
         1,
         0,
         10,
         true,
         {gpu_down(hung_text)}},
        {"without a child nothing is killed",
         false,
         0,
         0,
         0,
         31s,
         kill_fails,
         false,
         0,
         1,
         10,
         false,
         {gpu_down("⚠ GPU 0 silent for 30s (sweep started 31s ago · last sweep 0.00s) — killed · "
                   "respawning in 10s")}},
    };
    for (const auto& c : cases) {
        FakeGrinder g = fake_grinder("GPU 0", 1.5);
        g.daemon.crashes = c.crashes;
        g.daemon.silences = c.silences;
        g.daemon.last_sweep = c.last_sweep;
        if (c.has_child) {
            g.daemon.child.emplace();
            g.daemon.child->pid = 4242;  // never signalled: the kill is the test's
        }
        // Closing the channel doesn't discard what is queued, and a spent budget doesn't either.
        // The nonce must be in the results in every case, as work done before the fault is still
        // good.
        g.out.send("00c0ffee");  // read before the fault
        if (c.close_output) g.out.close();
        std::vector<Daemon> daemons;
        daemons.push_back(std::move(g.daemon));
        const std::vector<NonceRange> ranges = {{0, 100}, {}};
        SweepResult r;
        r.rates.assign(1, 0);
        g_kill_ms = 0;
        // Read once and used twice: the sweep's start is counted back from it, and down_since must
        // not be earlier, which shows that the fault is dated when it was noticed and not when the
        // sweep began.
        const auto before = std::chrono::steady_clock::now();
        collect_replies(daemons, ranges, before - c.started_ago, c.kill, r);

        const Daemon& d = daemons[0];
        EXPECT_EQ(r.found, (Found{{0, "00c0ffee"}})) << c.what;
        EXPECT_EQ(r.notes, c.messages) << c.what;
        EXPECT_EQ(r.rates, std::vector<double>{0}) << c.what;
        EXPECT_TRUE(d.down) << c.what;
        EXPECT_EQ(d.ghs, 0) << c.what;
        EXPECT_EQ(d.crashes, c.crashes_after) << c.what;
        EXPECT_EQ(d.silences, c.silences_after) << c.what;
        EXPECT_EQ(d.respawn_delay, c.delay) << c.what;
        EXPECT_EQ(d.hung, c.hung) << c.what;
        EXPECT_GE(d.down_since, before) << c.what;
        // The kill gets 10,000 ms to take effect. It is expected only where the case has both a
        // child and a kill function, so the 0 elsewhere also catches a call that should not
        // happen.
        EXPECT_EQ(g_kill_ms, c.has_child && c.kill ? 10000u : 0u) << c.what;
    }
}

// The message about the fault comes first and the grinder's own words follow, each a log line with
// its name, so the cause can be read beneath the crash it belongs to.
TEST(GrindAllFaults, WhatTheGrinderSaidOnStandardErrorFollowsTheMessage) {
    FakeGrinder g = fake_grinder("RX 7900", 1.0);
    g.err.send("ERR -5 in clFinish");
    g.err.send("   ");
    // Only the escape character is dropped; the printable "[1m" and "[0m" around it stay, as the
    // expected line shows. This way a grinder's output can't change the colours of the log.
    g.err.send("\x1b[1mbuild log\x1b[0m");
    for (int i = 0; i < 25; ++i) g.err.send("line " + std::to_string(i));
    g.out.close();
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(g.daemon));
    const std::vector<std::optional<Work>> works = {sample_work()};
    double cpu_rate = 0.05;

    const SweepResult r = grind_all(daemons, 0, cpu_rate, works, Groups{{0}}, 0.35);

    // At most 20 lines are taken; the blank one counts but says nothing.
    Notes expected = {gpu_down("⚠ RX 7900 grinder exited (crash #1) — respawning in 10s"),
                      log_note("  RX 7900 stderr: ERR -5 in clFinish"),
                      log_note("  RX 7900 stderr: [1mbuild log[0m")};
    // The limit of 20 is used up by the error, the blank line, the build log and 17 numbered
    // lines, 0 to 16.
    for (int i = 0; i < 17; ++i) {
        expected.push_back(log_note("  RX 7900 stderr: line " + std::to_string(i)));
    }
    EXPECT_EQ(r.notes, expected);
    auto rest = daemons[0].stderr_rx.try_recv();
    ASSERT_EQ(rest.status, platform::RecvStatus::Got);
    EXPECT_EQ(*rest.value, "line 17");
}

// With no earlier sweep the budget is 30 s, and this one began 100 s ago. What has already arrived
// is read before the time is judged, so a grinder that answered isn't killed because the engine
// was slow to look.
TEST(GrindAllFaults, AnEndLineAlreadyWaitingBeatsASpentBudget) {
    FakeGrinder g = fake_grinder("GPU 0", 1.0);
    g.out.send("END 2.00");
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(g.daemon));
    const std::vector<NonceRange> ranges = {{0, 100}};
    SweepResult r;
    r.rates.assign(1, 0);
    collect_replies(daemons, ranges, std::chrono::steady_clock::now() - 100s, nullptr, r);
    EXPECT_FALSE(daemons[0].down);
    EXPECT_EQ(r.rates, std::vector<double>{2.0});
    // The length is counted from the given start and not from the call, so it covers the whole 100
    // s and the next budget grows with it.
    EXPECT_GE(daemons[0].last_sweep, 100);
    EXPECT_TRUE(r.notes.empty());
}

// Neither an end line nor a closed output would stop this wait, and the 30 s budget has only just
// begun. Only the stop request, sent after about 100 ms, can bring the call back early.
TEST(GrindAllFaults, AStopRequestEndsTheWaitWithoutAVerdict) {
    // A grinder whose budget is far from spent, and the engine stopping.
    FakeGrinder g = fake_grinder("GPU 0", 1.0);
    g.out.send("deadbeef");
    g.daemon.child.emplace();
    g.daemon.child->pid = 4242;  // never signalled: the kill is the test's
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(g.daemon));
    const std::vector<NonceRange> ranges = {{0, 100}};
    SweepResult r;
    r.rates.assign(1, 0);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    g_kill_ms = 0;
    collect_replies(daemons, ranges, std::chrono::steady_clock::now(), kill_works, r,
                    stop.get_token());
    // Joined before the checks: a std::thread that is still joinable when destroyed ends the
    // program, and the lambda refers to `stop`, a local of this test.
    stopper.join();
    EXPECT_EQ(r.found, (Found{{0, "deadbeef"}})) << "what came in is kept";
    EXPECT_FALSE(daemons[0].down) << "not judged silent";
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(g_kill_ms, 0u) << "not killed here: the end of the engine does it";
}

// The first grinder's output is closed from the start, but its input is open, so it still gets its
// job line. Its 1,000,000,000 nonces are not handed to the second grinder, which keeps its own
// slice and has its answer read as usual.
TEST(GrindAllFaults, ACrashedGrinderDoesNotStopTheOthers) {
    FakeGrinder a = fake_grinder("GPU 0", 1.0);
    FakeGrinder b = fake_grinder("GPU 1", 1.0);
    a.out.close();
    b.out.send("12345678");
    b.out.send("END 1.25");
    std::vector<Daemon> daemons;
    daemons.push_back(std::move(a.daemon));
    daemons.push_back(std::move(b.daemon));
    const std::vector<std::optional<Work>> works = {sample_work(), sample_work()};
    double cpu_rate = 0.05;

    const SweepResult r = grind_all(daemons, 0, cpu_rate, works, Groups{{0, 1}}, 1.0);

    EXPECT_EQ(written(a.input), job_line(sample_work(), {0, 1'000'000'000}));
    EXPECT_EQ(written(b.input), job_line(sample_work(), {1'000'000'000, 1'000'000'000}));
    EXPECT_TRUE(daemons[0].down);
    EXPECT_FALSE(daemons[1].down);
    EXPECT_EQ(r.found, (Found{{1, "12345678"}}));
    EXPECT_EQ(r.rates, (std::vector<double>{0, 1.25}));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].text, "⚠ GPU 0 grinder exited (crash #1) — respawning in 10s");
}

// A first nonce moves all the slices and shrinks the space left: ten nonces before the end, two
// weights of 1000 become 5 each. At 2^32 or beyond nothing remains, and the slices must be empty;
// computing the space left by plain subtraction would wrap round for 2^32 + 1.
TEST(SweepSplit, AJobsSearchGoesOnFromItsFirstNonce) {
    struct Case {
        const char* what;
        std::uint64_t first;
        std::vector<std::uint64_t> weights;
        std::vector<NonceRange> ranges;
    } cases[] = {
        {"from the middle", 104'000'000, {350, 150}, {{104'000'000, 350}, {104'000'350, 150}}},
        {"the end of the nonce space scales the slices down",
         k2to32 - 10,
         {1000, 1000},
         {{k2to32 - 10, 5}, {k2to32 - 5, 5}}},
        {"nothing is left", k2to32, {1000, 1000}, {{0, 0}, {0, 0}}},
        {"past the end", k2to32 + 1, {1000}, {{0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_group(c.weights, c.first), c.ranges) << c.what;
}

// Compares the sweep with a plain loop over the same nonces. At difficulty 1e-5 about one nonce in
// 42,950 is a share, so 500,000 of them hold between 11 and 12 on average.
TEST(GrindAllCpu, BelowDifficultyOneTheCpuFindsEveryShareFromTheJobsFirstNonce) {
    // The last 500,000 nonces: the sweep may not run past 2^32, which keeps
    // the brute force below short.
    const std::uint64_t first = k2to32 - 500'000;
    const double difficulty = 1e-5;
    Work work = sample_work(0);
    work.first_nonce = first;
    work.difficulty = difficulty;
    std::vector<Daemon> none;
    const std::vector<std::optional<Work>> works = {work};
    double cpu_rate = 0.0001;
    const SweepResult r = grind_all(none, 3, cpu_rate, works, Groups{{0}}, 0.35);
    // The floor asks for 2,000,000 nonces, but only 500,000 are left before 2^32. An ASSERT,
    // because the loop below covers just this range and the comparison would mean nothing for
    // another.
    ASSERT_EQ(r.ranges, (std::vector<NonceRange>{{first, 500'000}}));

    Found expected;
    std::size_t difficulty_one = 0;
    const Target32 share = target_from_difficulty(difficulty);
    // The counter has to be 64 bits wide: a 32-bit one would wrap to 0 after the last nonce and
    // never reach the end.
    for (std::uint64_t n = first; n < k2to32; ++n) {
        const std::string nonce = fmt::format("{:08x}", n);
        const Digest32 digest = *nonce_hash(kPrev, kNtime, kRoot, nonce);
        if (meets_target(digest, share)) expected.emplace_back(0, nonce);
        if (meets_target(digest, grinder_target(0))) ++difficulty_one;
    }
    Found found = r.found;
    // The loop finds its nonces in rising order, so the sweep's are sorted to match. Sorting the
    // texts is the same as sorting the numbers, as all have eight lowercase hex digits.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // About 11 shares here, where the difficulty-1 filter would let through
    // one in 100,000.
    EXPECT_GE(expected.size(), 3u);
    EXPECT_LT(difficulty_one, expected.size());
}

// Runs the same slice with a pool of four threads and with a single thread and no pool, and
// expects equal results. Three rounds show that a pool already used works as well as a new one.
TEST(GrindAllCpu, TheEnginesPoolFindsAndReportsWhatOneThreadDoes) {
    // Below difficulty 1 the CPU keeps about 46 shares in 2,000,000 nonces.
    Work work = sample_work(0);
    work.first_nonce = 1'000'000;
    work.difficulty = 1e-5;
    const std::vector<std::optional<Work>> works = {work};
    std::vector<Daemon> none;
    // Declared outside the loop so that its threads carry over from one sweep to the next; inside,
    // each round would only test a fresh pool.
    CpuPool pool;
    for (int sweep = 0; sweep < 3; ++sweep) {
        // The floor of 2,000,000 nonces, whatever the last sweep measured.
        double cpu_rate = 0.0001;
        // Planned before the sweep, because grind_all overwrites cpu_rate with what it measured
        // and a plan made afterwards could come out larger.
        const std::vector<NonceRange> planned =
            sweep_ranges(none, 4, cpu_rate, works, Groups{{0}}, 0.35);
        const SweepResult r =
            grind_all(none, 4, cpu_rate, works, Groups{{0}}, 0.35, kill_reap, {}, &pool);
        EXPECT_EQ(r.ranges, planned) << "the ledger learns the slice as planned";
        EXPECT_EQ(r.ranges, (std::vector<NonceRange>{{1'000'000, 2'000'000}}));
        EXPECT_GT(r.cpu_ghs, 0);
        EXPECT_EQ(cpu_rate, r.cpu_ghs);
        EXPECT_EQ(pool.threads, 4u) << "the pool's threads stay for the next sweep";

        // A rate of its own, set back to the start value. With the one just measured the single
        // thread could be given a different slice, and the finds would no longer be comparable.
        double one_rate = 0.0001;
        const SweepResult one = grind_all(none, 1, one_rate, works, Groups{{0}}, 0.35);
        // Compared without sorting, so the pool must return its finds in the same order as one
        // thread does, whichever of its threads finished first.
        EXPECT_EQ(r.found, one.found);
        EXPECT_GE(r.found.size(), 20u);
    }
}

}  // namespace tandrel
