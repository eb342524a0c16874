// The real tandrelMiner, headless on regtest, against the stratum pool
// simulator: connect, subscribe and authorise, find and submit a share that
// the simulator checks on its own, blocks, reconnects, refused SHA-256 work
// and an endless line. Every child runs under `timeout` in its own process
// group and is killed when its test ends; the tests wait for expected lines
// up to a generous deadline instead of sleeping.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/miner_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Generous: the miner's first sweep finds the simulator's shares at once,
// but a loaded machine may be slow to start two programs.
constexpr auto kDeadline = 45s;
// Hard limit of every child, in seconds, enforced by `timeout`.
constexpr int kChildLimit = 90;

using support::PoolSim;
using support::ProgramRun;
using support::regtest_address;

std::string read_file(const fs::path& path) {
    return support::read_text(path);
}

bool wait_for(const std::function<bool()>& probe, std::chrono::seconds limit = kDeadline) {
    return support::wait_for(probe, limit);
}

class EndToEnd : public ::testing::Test {
  protected:
    // Starts the miner headless on regtest against the simulator.
    void start_miner(int port) {
        const std::string pool = "127.0.0.1:" + std::to_string(port);
        miner_.emplace(
            std::vector<std::string>{
                "env", "-u", "APPDATA", "XDG_CONFIG_HOME=" + home_.path().string(),
                // No grinder: the CPU takes over.
                "TANDREL_GPU_BIN=" + (home_.path() / "none").string(), TANDREL_MINER_BIN,
                "--headless", "--network", "regtest", "--addr", address_, "--pool", pool},
            home_.path() / "miner.out", kChildLimit);
        ASSERT_TRUE(miner_->started());
    }

    // The miner's log file: every line at once, unlike the headless output
    // that comes every 5 s.
    std::string miner_log() const { return read_file(home_.path() / "tandrelminer" / "miner.log"); }

    bool logged(const std::string& text) const {
        return miner_log().find(text) != std::string::npos;
    }

    std::string context(const PoolSim& sim) const {
        return "--- miner.log\n" + miner_log() + "--- simulator\n" + sim.log_text() +
               "--- miner output\n" + read_file(home_.path() / "miner.out");
    }

    TempDir home_;
    std::string address_ = regtest_address();
    std::optional<ProgramRun> miner_;
};

}  // namespace

TEST_F(EndToEnd, FindsSubmitsAndGetsAShareAccepted) {
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    const json expect = json::parse(read_file(fixture))["expect"];
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0) << sim.log_text();
    start_miner(sim.port());

    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1) · nonce "); })) << context(sim);
    const std::string pool = "127.0.0.1:" + std::to_string(sim.port());
    EXPECT_TRUE(logged("connected to " + pool + " as " + address_)) << context(sim);
    EXPECT_TRUE(logged("1 worker(s) ready: CPU (")) << context(sim);
    EXPECT_TRUE(logged("GPU 0 grinder did not start")) << context(sim);

    const auto subscribes = sim.events("subscribe");
    ASSERT_FALSE(subscribes.empty());
    EXPECT_EQ(subscribes[0]["params"], json::array({"TaNDREL-GPU/BLAKE2b/0.2.41"}));
    const auto authorizes = sim.events("authorize");
    ASSERT_FALSE(authorizes.empty());
    EXPECT_EQ(authorizes[0]["login"], address_);

    const auto submits = sim.events("submit");
    ASSERT_FALSE(submits.empty()) << context(sim);
    const json& first = submits[0];
    EXPECT_EQ(first["id"], 101);
    EXPECT_EQ(first["login"], address_);
    // The precomputed share, found by the first sweep of the job.
    EXPECT_EQ(first["job"], expect["job"]);
    EXPECT_EQ(first["nonce"], expect["nonce"]);
    EXPECT_EQ(first["hash"], expect["hash"]);
    EXPECT_TRUE(first["valid"].get<bool>()) << first.dump();
    EXPECT_FALSE(first["block"].get<bool>());
    EXPECT_TRUE(logged("✓ share accepted (#1) · nonce " + first["nonce"].get<std::string>()))
        << context(sim);
    EXPECT_FALSE(logged("rejected")) << context(sim);
}

TEST_F(EndToEnd, ABlockIsAnnounced) {
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_block_low_nonce.json";
    const json expect = json::parse(read_file(fixture))["expect"];
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    ASSERT_TRUE(wait_for([&] {
        return logged("🎉 BLOCK FOUND (#1)  paid to your address · nonce ");
    })) << context(sim);
    const auto submits = sim.events("submit");
    ASSERT_FALSE(submits.empty());
    EXPECT_EQ(submits[0]["nonce"], expect["nonce"]);
    EXPECT_TRUE(submits[0]["block"].get<bool>()) << submits[0].dump();
    EXPECT_TRUE(logged("🎉 BLOCK FOUND (#1)  paid to your address · nonce " +
                       expect["nonce"].get<std::string>()));
    EXPECT_TRUE(logged("🔔 🎉 BLOCK FOUND — block #1 this session · paid to " + address_))
        << context(sim);
}

TEST_F(EndToEnd, ReconnectsAfterTheLinkDropsAndMinesOn) {
    // The first connection ends before any job; the second one mines.
    const fs::path scenario = home_.path() / "drop.json";
    std::ofstream(scenario) << R"({"scripts": [
        [{"do": "difficulty", "value": 1}, {"do": "drop"}],
        [{"do": "difficulty", "value": 1}, {"do": "notify", "job": "fixture-share"}]]})";
    PoolSim sim(home_.path(), {"--scenario", scenario.string()});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1)"); })) << context(sim);
    const std::string pool = "127.0.0.1:" + std::to_string(sim.port());
    const std::string log = miner_log();
    const auto dropped =
        log.find(pool + ": disconnected — reconnecting… (dropped early — backing off 3s)");
    ASSERT_NE(dropped, std::string::npos) << context(sim);
    EXPECT_LT(dropped, log.find("✓ share accepted (#1)"));
    EXPECT_NE(log.find("connected to " + pool, dropped), std::string::npos) << context(sim);
    const auto submits = sim.events("submit");
    ASSERT_FALSE(submits.empty());
    EXPECT_EQ(submits[0]["conn"], 1);
    EXPECT_TRUE(submits[0]["valid"].get<bool>());
}

TEST_F(EndToEnd, Sha256WorkIsRefused) {
    PoolSim sim(home_.path(), {"--sha256-job"});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    ASSERT_TRUE(wait_for([&] { return logged("⛔ SHA-256 work — not mining"); })) << context(sim);
    EXPECT_TRUE(
        logged("sends SHA-256 jobs (coinbase + merkle branches); tandrelMiner mines "
               "BLAKE2b"));
    EXPECT_TRUE(sim.events("submit").empty()) << context(sim);
    EXPECT_FALSE(logged("disconnected")) << "refused work keeps the connection";
}

TEST_F(EndToEnd, AnEndlessLineDropsTheConnection) {
    // No job, so the loop does not sweep between its 8 KiB reads and the
    // line piles up within seconds.
    const fs::path scenario = home_.path() / "huge.json";
    std::ofstream(scenario) << R"({"script": [{"do": "difficulty", "value": 1},
        {"do": "huge_line", "bytes": 1100000, "then": "stall"}]})";
    PoolSim sim(home_.path(), {"--scenario", scenario.string()});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    const std::string pool = "127.0.0.1:" + std::to_string(sim.port());
    ASSERT_TRUE(wait_for([&] { return logged(pool + ": disconnected — reconnecting…"); }))
        << context(sim);
    EXPECT_TRUE(logged("✗ the pool sent a line longer than 1 MiB — dropping the connection"))
        << context(sim);
    ASSERT_TRUE(wait_for([&] { return !sim.events("disconnect").empty(); })) << context(sim);
}
