// The real tandrelMiner, headless on regtest against the pool simulator, with
// fake grinders whose short-lived and long-lived children test what the miner
// owes them: a lister that closes its output and lives on holds neither the
// start-up past its limit nor a stop, and leaves nothing behind; a grinder
// started while the pollers' requests are open holds only its own streams.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_http.h"
#include "support/miner_run.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::FakeHttp;
using support::PoolSim;
using support::ProgramRun;
using support::read_text;
using support::wait_for;

const std::string kFakes = std::string(TANDREL_TEST_TOOLS) + "/fake_grinders";
// The limit of one grinder list, and room for a loaded machine beside it.
constexpr auto kListLimit = 6s;
constexpr auto kRoom = 9s;

class ChildrenRun : public ::testing::Test {
  protected:
    void start_miner(const PoolSim& sim, const std::vector<std::string>& env,
                     const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"env",
                                         "-u",
                                         "APPDATA",
                                         "XDG_CONFIG_HOME=" + home_.path().string(),
                                         "TANDREL_GPU_DIR=" + kFakes,
                                         "FAKE_GRINDER_NAME=Fake A"};
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(), {TANDREL_MINER_BIN, "--headless", "--network", "regtest", "--addr",
                                 address_, "--pool", sim.url()});
        args.insert(args.end(), options.begin(), options.end());
        miner_.emplace(args, home_.path() / "miner.out", 120);
        ASSERT_TRUE(miner_->started());
    }

    std::string context(const PoolSim& sim) const {
        return "--- miner.log\n" + read_text(home_.path() / "tandrelminer" / "miner.log") +
               "--- simulator\n" + sim.log_text() + "--- miner output\n" +
               read_text(home_.path() / "miner.out");
    }

    TempDir home_;
    std::string address_ = support::regtest_address();
    std::optional<ProgramRun> miner_;
};

// The ids in a file of lines "<lister> <its child>", one line per lister.
std::vector<std::vector<int>> listers_in(const fs::path& file) {
    std::vector<std::vector<int>> out;
    std::istringstream lines(read_text(file));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream ids(line);
        std::vector<int> pids;
        for (int pid = 0; ids >> pid;) pids.push_back(pid);
        if (pids.size() == 2) out.push_back(pids);
    }
    return out;
}

// The descriptor numbers in an `ls -l /proc/self/fd/` listing, but the
// listing's own handle on the folder it reads.
std::set<int> descriptors_in(const std::string& listing) {
    std::set<int> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        if (line.compare(arrow + 4, 6, "/proc/") == 0) continue;
        const auto name = line.rfind(' ', arrow - 1);
        out.insert(std::stoi(line.substr(name + 1, arrow - name - 1)));
    }
    return out;
}

// Which of the two list runs the stop comes during: the start-up's, which
// counts the GPUs, or the engine's, which names them once the start-up has
// gone on.
class LingeringLister : public ChildrenRun, public ::testing::WithParamInterface<std::size_t> {};

}  // namespace

TEST_P(LingeringLister, HoldsNeitherTheStartUpNorTheStopAndLeavesNothing) {
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    const fs::path pids = home_.path() / "lister_pids";
    const auto started = std::chrono::steady_clock::now();
    start_miner(sim, {"TANDREL_GPU_BIN=" + kFakes + "/lingering_lister",
                      "FAKE_LISTER_PIDS=" + pids.string()});
    const int miner = miner_->program_pid();
    ASSERT_GT(miner, 0);

    const std::size_t during = GetParam();
    ASSERT_TRUE(wait_for([&] { return listers_in(pids).size() >= during; }, kListLimit + kRoom))
        << "lister #" << during << " never ran\n"
        << context(sim);
    if (during == 2) {
        // The start-up went on at its list's limit, not at the lister's end
        // an hour later, and ended that lister and its child on the way.
        EXPECT_LT(std::chrono::steady_clock::now() - started, kListLimit + kRoom);
        EXPECT_NE(read_text(home_.path() / "miner.out").find("tandrelMiner (headless) · "),
                  std::string::npos)
            << context(sim);
        const auto listers = listers_in(pids);
        for (int pid : listers[0]) {
            EXPECT_TRUE(support::dead_soon(pid)) << pid << " of the start-up's list lives on";
        }
    }

    // To the miner alone: `timeout` would pass the signal to the whole group.
    const auto stopped = miner_->stop_by(miner, SIGTERM, 5s);
    ASSERT_TRUE(stopped.code) << "still running 5 s after SIGTERM\n" << context(sim);
    EXPECT_EQ(miner_->end_signal(), SIGTERM) << "exit code " << *stopped.code << "\n"
                                             << context(sim);
    EXPECT_LT(stopped.took, 5s);
    // Each lister leads a group of its own, beyond the reach of the miner's
    // end: the stop itself must have ended them and what they started.
    for (const auto& lister : listers_in(pids)) {
        for (int pid : lister) {
            EXPECT_TRUE(support::dead_soon(pid)) << pid << " outlived the miner\n" << context(sim);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StopDuring, LingeringLister, ::testing::Values(1u, 2u),
                         [](const auto& info) {
                             return info.param == 1 ? std::string("TheStartUpsList")
                                                    : std::string("TheEnginesList");
                         });

TEST_F(ChildrenRun, AGrinderStartedDuringPollsHoldsOnlyItsOwnStreams) {
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    // The pollers' requests stay open: this server never answers.
    FakeHttp silent(home_.path(), nlohmann::json::array(), {"--mode", "silent"});
    ASSERT_GT(silent.port(), 0) << silent.output();
    const fs::path listing = home_.path() / "grinder_fds";
    // The engine's list waits for the first request, so the grinder starts
    // while it is open.
    start_miner(sim,
                {"TANDREL_API_BASE=" + silent.base(), "TANDREL_DATA_BASE=" + silent.base(),
                 "TANDREL_GPU_BIN=" + kFakes + "/lists_descriptors",
                 "FAKE_WAIT_FOR=" + silent.log_path().string(), "FAKE_FD_LIST=" + listing.string()},
                {"--gpus", "1"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(listing); }, 45s)) << context(sim);

    const std::string parent = read_text(listing.string() + ".parent");
    ASSERT_NE(parent.find("socket:"), std::string::npos)
        << "the miner held no connection when the grinder started\n"
        << parent;
    EXPECT_EQ(descriptors_in(read_text(listing)), (std::set<int>{0, 1, 2}))
        << "the grinder holds more than its three streams\n--- the grinder\n"
        << read_text(listing) << "--- the miner\n"
        << parent;
}

}  // namespace tandrel
