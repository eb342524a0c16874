// The real tandrelMiner with --exit-if-no-share 1 on a pool whose difficulty
// no CPU reaches: after a minute of hashing without an accepted share it ends
// itself with code 3 and says why. The one slow test of the watchdog; the
// other codes are decided by the same check (stall_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "support/miner_run.h"
#include "support/temp_dir.h"

namespace tandrel {

using namespace std::chrono_literals;

TEST(StallRun, NoAcceptedShareForAMinuteEndsTheMinerWithCodeThree) {
    TempDir home;
    // A short extranonce1 leaves extranonce2 room for fresh work every sweep:
    // with a long one the single work root is spent within a minute and the
    // miner rightly stops hashing.
    support::PoolSim sim(home.path(), {"--difficulty", "1e12", "--extranonce1", "a1b2c3d4"}, 110);
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    support::ProgramRun miner(
        {"env", "-u", "APPDATA", "XDG_CONFIG_HOME=" + home.path().string(),
         "TANDREL_GPU_BIN=" + (home.path() / "none").string(), TANDREL_MINER_BIN, "--headless",
         "--network", "regtest", "--addr", support::regtest_address(), "--pool", sim.url(),
         "--exit-if-no-share", "1"},
        home.path() / "miner.out", 110);
    ASSERT_TRUE(miner.started());

    const std::optional<int> code = miner.wait_exit(100s);
    const std::string log = support::read_text(home.path() / "tandrelminer" / "miner.log");
    const std::string out = support::read_text(home.path() / "miner.out");
    const std::string context = "--- miner.log\n" + log + "--- miner output\n" + out;
    ASSERT_TRUE(code) << context;
    EXPECT_EQ(*code, 3) << context;
    const std::string reason = "no accepted share in 1 min while connected and hashing";
    EXPECT_NE(out.find("tandrelMiner: " + reason + " — exiting (code 3)\n"), std::string::npos)
        << context;
    EXPECT_NE(log.find("✗ --exit-if-no-share: " + reason + " — exiting (code 3)"),
              std::string::npos)
        << context;
    EXPECT_NE(log.find("connected to " + sim.url()), std::string::npos) << context;
    EXPECT_TRUE(sim.events("submit").empty()) << sim.log_text();
}

}  // namespace tandrel
