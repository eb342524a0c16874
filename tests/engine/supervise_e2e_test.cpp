// The real tandrelMiner, headless on regtest against the pool simulator, with
// fake grinders in place of hashkiln: one that crashes after its first job is
// restarted on its back-off without the engine spinning meanwhile, when no
// grinder starts at all the CPU takes over, SIGTERM ends the miner at once
// whatever its grinders do, a grinder that writes much on standard error
// leaves the miner's memory flat, and a start for which the system refuses a
// thread fails and is tried again. Every grinder that ended must have been
// waited for.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/as_nobody.h"
#include "support/miner_run.h"
#include "support/process_limit.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;
using support::children_of;
using support::PoolSim;
using support::ProgramRun;
using support::read_text;
using support::wait_for;

const std::string kFakes = std::string(TANDREL_TEST_TOOLS) + "/fake_grinders";

// The first child of `pid` that runs `name`, waited for up to `limit`; 0 when none came.
int child_running(int pid, const std::string& name, std::chrono::seconds limit) {
    int found = 0;
    wait_for(
        [&] {
            for (const auto& p : children_of(pid)) {
                if (p.name == name) found = p.pid;
            }
            return found != 0;
        },
        limit);
    return found;
}

std::size_t zombie_children(int pid) {
    std::size_t n = 0;
    for (const auto& p : children_of(pid)) n += p.state == 'Z';
    return n;
}

// The whole seconds of the day at which the first log line containing `text`
// was written, from its "YYYY-MM-DD HH:MM:SS  " stamp; -1 when absent.
long logged_at(const std::string& log, const std::string& text) {
    const auto at = log.find(text);
    if (at == std::string::npos) return -1;
    const auto start = log.rfind('\n', at);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, 19);
    int y, mo, d, h, mi, s;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    return d * 86400L + h * 3600L + mi * 60L + s;
}

// The peak of the process's resident memory in KiB; -1 when it cannot be read.
long peak_kib(int pid) {
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// The words that start `program`, the miner, headless on regtest against
// `sim`, with its settings in `home`, the fake grinders' folder, `env` set
// ("NAME=value", a name set twice taking its last value), `options` after the
// usual ones and every command word of `before` first.
std::vector<std::string> miner_command(const std::filesystem::path& home, const PoolSim& sim,
                                       const std::vector<std::string>& env,
                                       const std::vector<std::string>& options,
                                       const std::vector<std::string>& before = {},
                                       const std::string& program = TANDREL_MINER_BIN) {
    std::vector<std::string> args = before;
    // The maker's hosts go nowhere: a refused port on this machine.
    for (const std::string& a : {std::string("env"), std::string("-u"), std::string("APPDATA"),
                                 "XDG_CONFIG_HOME=" + home.string(), "TANDREL_GPU_DIR=" + kFakes,
                                 std::string("TANDREL_API_BASE=http://127.0.0.1:9"),
                                 std::string("TANDREL_DATA_BASE=http://127.0.0.1:9"),
                                 std::string("TANDREL_TELEGRAM_BASE=http://127.0.0.1:9")}) {
        args.push_back(a);
    }
    args.insert(args.end(), env.begin(), env.end());
    for (const std::string& a :
         {program, std::string("--headless"), std::string("--network"), std::string("regtest"),
          std::string("--addr"), support::regtest_address(), std::string("--pool"), sim.url()}) {
        args.push_back(a);
    }
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

class GrinderCareRun : public ::testing::Test {
  protected:
    void start_miner(const PoolSim& sim, const std::vector<std::string>& env,
                     const std::vector<std::string>& options,
                     const std::vector<std::string>& before = {},
                     const std::string& program = TANDREL_MINER_BIN) {
        miner_.emplace(miner_command(home_.path(), sim, env, options, before, program),
                       home_.path() / "miner.out", 120);
        ASSERT_TRUE(miner_->started());
    }

    // The miner with one grinder, "Fake A", that exits after its first job;
    // the miner's id.
    int start_with_crashing_grinder(const PoolSim& sim) {
        start_miner(sim,
                    {"TANDREL_GPU_BIN=" + kFakes + "/crashes_after", "FAKE_GRINDER_NAME=Fake A",
                     "FAKE_GRINDER_JOBS=1"},
                    {"--gpus", "1"});
        return miner_->program_pid();
    }

    std::string miner_log() const { return read_text(home_.path() / "tandrelminer" / "miner.log"); }
    bool logged(const std::string& text) const {
        return miner_log().find(text) != std::string::npos;
    }
    std::string context(const PoolSim& sim) const {
        return "--- miner.log\n" + miner_log() + "--- simulator\n" + sim.log_text() +
               "--- miner output\n" + read_text(home_.path() / "miner.out");
    }

    TempDir home_;
    std::optional<ProgramRun> miner_;
};

// A grinder that will not let the miner go: one that never says READY, one
// that also shrugs off SIGTERM, and one that never answers its first job.
class StopRun : public GrinderCareRun, public ::testing::WithParamInterface<const char*> {};

// A grinder that writes a lot on standard error as it works: long lines, or
// one line that never ends.
class ChattyGrinderRun : public GrinderCareRun,
                         public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_F(GrinderCareRun, ACrashingGrinderIsRestartedOnItsBackOff) {
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    const int miner = start_with_crashing_grinder(sim);
    ASSERT_GT(miner, 0);

    const std::string first = "🔔 GPU down — ⚠ Fake A grinder exited (crash #1) — respawning in 10s";
    const std::string back = "🔔 GPU back online — Fake A is hashing again";
    const std::string second = "⚠ Fake A grinder exited (crash #2) — respawning in 20s";
    ASSERT_TRUE(wait_for([&] { return logged(second); }, 60s)) << context(sim);
    // The crashed grinder was waited for when it was found dead; the next
    // one is not due for 20 s.
    EXPECT_EQ(zombie_children(miner), 0u) << context(sim);

    const std::string log = miner_log();
    const auto ready = log.find("1 worker(s) ready: Fake A");
    ASSERT_NE(ready, std::string::npos) << context(sim);
    EXPECT_LT(ready, log.find(first)) << context(sim);
    EXPECT_LT(log.find(first), log.find(back)) << context(sim);
    EXPECT_LT(log.find(back), log.find(second)) << context(sim);
    EXPECT_EQ(log.find("🔔 GPU down — " + second), std::string::npos)
        << "only the first crash is an alert";
    // Whole-second stamps: a 10 s wait shows as at least 9.
    EXPECT_GE(logged_at(log, back) - logged_at(log, first), 9) << context(sim);
}

TEST_F(GrinderCareRun, WithoutAnyGrinderTheCpuTakesOverForGood) {
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    start_miner(sim, {"TANDREL_GPU_BIN=" + kFakes + "/exits_early"}, {"--gpus", "2"});
    const int miner = miner_->program_pid();
    ASSERT_GT(miner, 0);

    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1)"); }, 45s)) << context(sim);
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 4;
    EXPECT_TRUE(logged("1 worker(s) ready: CPU (" + std::to_string(threads) + " threads)"))
        << context(sim);
    const std::string said =
        " grinder did not start: grinder exited during setup (exit status: 2) — it said: no "
        "OpenCL platform | ERR -1001 in clGetPlatformIDs | giving up → mining on CPU";
    EXPECT_TRUE(logged("  GPU 0" + said)) << context(sim);
    EXPECT_TRUE(logged("  GPU 1" + said)) << context(sim);
    EXPECT_FALSE(logged("retrying")) << context(sim);
    EXPECT_EQ(zombie_children(miner), 0u) << context(sim);
}

TEST_F(GrinderCareRun, WaitingOutARespawnDelayLeavesTheProcessorIdle) {
    // The only worker is the grinder: while it waits out its delay nothing
    // can hash, and the engine must not turn empty sweeps meanwhile.
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    const int miner = start_with_crashing_grinder(sim);
    ASSERT_GT(miner, 0);
    ASSERT_TRUE(wait_for(
        [&] { return logged("Fake A grinder exited (crash #1) — respawning in 10s"); }, 60s))
        << context(sim);

    const auto before = support::process(miner);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    const auto after = support::process(miner);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(before && after);
    ASSERT_FALSE(logged("back online")) << "the window must lie within the delay\n" << context(sim);
    const double busy =
        static_cast<double>(after->cpu_ticks - before->cpu_ticks) / ::sysconf(_SC_CLK_TCK) / wall;
    // A fault check, not a speed test: a spinning engine keeps a whole
    // processor busy, an idle one next to nothing.
    EXPECT_LT(busy, 0.3) << "share of one processor used while nothing could hash\n"
                         << context(sim);
}

TEST_P(StopRun, SigtermEndsTheMinerAtOnceAndLeavesNoGrinderBehind) {
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    start_miner(sim, {"TANDREL_GPU_BIN=" + kFakes + "/" + GetParam(), "FAKE_GRINDER_NAME=Fake A"},
                {"--gpus", "1"});
    const int miner = miner_->program_pid();
    ASSERT_GT(miner, 0);
    // Each fake ends in "sleep" once it is where it stays: building its
    // kernel for ever, or grinding its first job for ever.
    const int grinder = child_running(miner, "sleep", 30s);
    ASSERT_GT(grinder, 0) << context(sim);

    // To the miner alone: `timeout` would pass the signal to the whole group.
    const auto stopped = miner_->stop_by(miner, SIGTERM, 5s);
    ASSERT_TRUE(stopped.code) << "still running 5 s after SIGTERM\n" << context(sim);
    // `timeout` ends by the signal that ended the miner.
    EXPECT_EQ(miner_->end_signal(), SIGTERM) << "exit code " << *stopped.code << "\n"
                                             << context(sim);
    EXPECT_LT(stopped.took, 5s);
    // Nothing of its process group is left: the grinder was killed and reaped.
    EXPECT_TRUE(wait_for([&] { return ::kill(-miner_->pid(), 0) == -1 && errno == ESRCH; }, 1s))
        << "grinder " << grinder << " outlived the miner\n"
        << context(sim);
}

INSTANTIATE_TEST_SUITE_P(Grinders, StopRun,
                         ::testing::Values("never_ready", "ignores_term", "hangs_mid_sweep"));

TEST_P(ChattyGrinderRun, KeepsTheMinersMemoryFlatAndItsLastWordsForTheLog) {
    // The same grinder saying nothing, in a miner of its own beside it.
    TempDir quiet_home;
    PoolSim sim(home_.path(), {});
    PoolSim quiet_sim(quiet_home.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    ASSERT_GT(quiet_sim.port(), 0) << quiet_sim.log_text();
    // A sanitized build holds freed memory back for a while to catch late
    // uses; the bound is on what the miner keeps, so here it holds none.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> grinder = {"TANDREL_GPU_BIN=" + kFakes + "/chatters",
                                              "FAKE_GRINDER_NAME=Fake A", "FAKE_GRINDER_SECS=12",
                                              "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                                  (asan ? ":" : "") + "quarantine_size_mb=0"};
    std::vector<std::string> chatty = grinder, quiet = grinder;
    chatty.push_back(std::string("FAKE_CHATTER=") + GetParam());
    quiet.push_back("FAKE_CHATTER=none");
    start_miner(sim, chatty, {"--gpus", "1"});
    ProgramRun quiet_run(miner_command(quiet_home.path(), quiet_sim, quiet, {"--gpus", "1"}),
                         quiet_home.path() / "miner.out", 120);
    const int miner = miner_->program_pid();
    const int quiet_miner = quiet_run.program_pid();
    ASSERT_GT(miner, 0);
    ASSERT_GT(quiet_miner, 0);
    const auto quiet_log = [&] {
        return read_text(quiet_home.path() / "tandrelminer" / "miner.log");
    };

    // Each grinder works for 12 s, the chatty one writing about 1 MiB per job.
    const std::string down = "⚠ Fake A grinder exited (crash #1) — respawning in 10s";
    ASSERT_TRUE(wait_for([&] { return logged(down); }, 90s)) << context(sim);
    ASSERT_TRUE(wait_for([&] { return quiet_log().find(down) != std::string::npos; }, 60s))
        << quiet_log();
    // A fault bound, not a measure: kept, what it said would take hundreds
    // of MiB; read and dropped, it takes next to nothing.
    const long peak = peak_kib(miner);
    const long quiet_peak = peak_kib(quiet_miner);
    ASSERT_GT(peak, 0);
    ASSERT_GT(quiet_peak, 0);
    EXPECT_LT(peak, quiet_peak + 16 * 1024)
        << "peak KiB with the chatty grinder against the quiet one\n"
        << context(sim);

    // Its last words come after everything else it said: they are in the tail.
    EXPECT_TRUE(wait_for([&] { return logged("  Fake A stderr: device lost"); }, 5s))
        << context(sim);
    EXPECT_EQ(zombie_children(miner), 0u) << context(sim);
}

INSTANTIATE_TEST_SUITE_P(Grinders, ChattyGrinderRun, ::testing::Values("lines", "endless"));

TEST_F(GrinderCareRun, AStartTheSystemRefusesAThreadForFailsAndIsTriedAgain) {
    if (!support::can_limit_processes())
        GTEST_SKIP() << "only root can run the miner as another user";
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    const support::LimitedUser user = support::new_limited_user();
    ASSERT_TRUE(user.give(home_.path()));
    const support::ReachableCopies copies({TANDREL_MINER_BIN, kFakes}, user.uid);
    if (!copies.why_not().empty()) GTEST_SKIP() << copies.why_not();
    const std::string fakes = copies.of(kFakes).string();
    // Its first start crashes after one job; its second takes every thread
    // the limit leaves before it says READY; its third works.
    start_miner(
        sim,
        {"TANDREL_GPU_DIR=" + fakes, "TANDREL_GPU_BIN=" + fakes + "/hogs_threads",
         "FAKE_GRINDER_NAME=Fake A", "FAKE_GRINDER_STATE=" + (home_.path() / "starts").string()},
        {"--gpus", "1"}, user.command(64), copies.of(TANDREL_MINER_BIN).string());
    const int miner = miner_->program_pid();
    ASSERT_GT(miner, 0);

    // No thread to read the second grinder's output: that start fails like
    // any other, with one line, and the miner goes on.
    const std::string refused =
        "✗ Fake A still not starting: no thread to read the grinder (Resource temporarily "
        "unavailable) — next try in 20s";
    ASSERT_TRUE(wait_for([&] { return logged(refused) || miner_->wait_exit(0s); }, 60s))
        << context(sim);
    ASSERT_FALSE(miner_->wait_exit(1s))
        << "the miner ended with code " << *miner_->wait_exit(0s) << "\n"
        << context(sim);
    ASSERT_TRUE(wait_for([&] { return logged("✓ Fake A back online"); }, 40s)) << context(sim);
    EXPECT_EQ(read_text(home_.path() / "starts"), "3");
    EXPECT_EQ(zombie_children(miner), 0u) << context(sim);
}

}  // namespace tandrel
