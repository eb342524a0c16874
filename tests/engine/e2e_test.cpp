// The real tandrelMiner, headless on regtest, against the stratum pool
// simulator: connect, subscribe and authorise, find and submit a share that
// the simulator checks on its own, blocks, reconnects, refused SHA-256 work,
// an endless line, shares below difficulty 1 from the CPU and from the real
// hashkiln, a pool whose extranonce2 size no share can carry, and a pool that
// stops reading beside one that does. Every child runs under `timeout` in its
// own process group and is killed when its test ends; the tests wait for
// expected lines up to a generous deadline instead of sleeping.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "maintenance/keys.h"
#include "support/dead_endpoint.h"
#include "support/miner_run.h"
#include "support/processes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Generous: the miner's first sweep finds the simulator's shares at once,
// but a loaded machine may be slow to start two programs.
constexpr auto kDeadline = 45s;
// Hard limit of every child, in seconds, enforced by `timeout`.
constexpr int kChildLimit = 90;
// For a test that waits for shares found by hashing: how many come in a
// while is the machine's speed, so it waits as long as a loaded machine
// needs, and its children live that long.
constexpr auto kHashingDeadline = 240s;
constexpr int kHashingLimit = 300;

using support::PoolSim;
using support::ProgramRun;
using support::regtest_address;

std::string read_file(const fs::path& path) {
    return support::read_text(path);
}

bool wait_for(const std::function<bool()>& probe, std::chrono::seconds limit = kDeadline) {
    return support::wait_for(probe, limit);
}

// The bytes that sockets of this machine hold for 127.0.0.1:`port` and the
// peer has not taken yet (the send queues in /proc/net/tcp).
std::size_t unsent_to(int port) {
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the header
    std::size_t total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state, queues;
        fields >> slot >> local >> rem >> state >> queues;
        if (rem == remote) total += std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    }
    return total;
}

// How many of the simulator's submits were worth less than difficulty 1;
// each must be valid and judged at the pool's `difficulty`.
std::size_t valid_below_one(const std::vector<json>& submits, double difficulty) {
    std::size_t below_one = 0;
    for (const auto& submit : submits) {
        EXPECT_TRUE(submit["valid"].get<bool>()) << submit.dump();
        EXPECT_EQ(submit["share_difficulty"], difficulty) << submit.dump();
        if (submit["diff"].get<double>() < 1) ++below_one;
    }
    return below_one;
}

class EndToEnd : public ::testing::Test {
  protected:
    // Starts the miner headless on regtest against the simulator, with
    // `extra` options after the usual ones and `env` ("NAME=value") set. No
    // grinder unless `env` names one: the CPU takes over.
    void start_miner(int port, const std::vector<std::string>& extra = {},
                     const std::vector<std::string>& env = {}, int limit = kChildLimit) {
        const std::string pool = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {"env", "-u", "APPDATA",
                                         "XDG_CONFIG_HOME=" + home_.path().string(),
                                         "TANDREL_GPU_BIN=" + (home_.path() / "none").string()};
        // Later assignments win, so `env` may name a grinder.
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(), {TANDREL_MINER_BIN, "--headless", "--network", network_, "--addr",
                                 address_, "--pool", pool});
        args.insert(args.end(), extra.begin(), extra.end());
        miner_.emplace(args, home_.path() / "miner.out", limit);
        ASSERT_TRUE(miner_->started());
    }

    // Writes a scenario file for the simulator.
    fs::path scenario(const std::string& name, const std::string& text) const {
        const fs::path path = home_.path() / name;
        std::ofstream(path) << text;
        return path;
    }

    std::size_t count_logged(const std::string& text) const {
        const std::string log = miner_log();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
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
    std::string network_ = "regtest";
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

TEST_F(EndToEnd, AFoundBlockPlaysTheUsersOwnBlockWavAndKeepsIt) {
    const fs::path chime = home_.path() / "tandrelminer" / "block.wav";
    fs::create_directories(chime.parent_path());
    const std::string own = "RIFF" + std::string(1234, '\x55') + "my own chime";
    std::ofstream(chime, std::ios::binary) << own;
    const fs::path played = home_.path() / "played.wav";

    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_block_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {"--sound", "cat {} > " + played.string() + ".part && mv " +
                                            played.string() + ".part " + played.string()});

    ASSERT_TRUE(wait_for([&] { return fs::exists(played); })) << context(sim);
    EXPECT_TRUE(logged("🔔 🎉 BLOCK FOUND — block #1 this session")) << context(sim);
    EXPECT_EQ(read_file(played), own) << "the user's sound was played";
    EXPECT_EQ(read_file(chime), own) << "and is still there, byte for byte";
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

// --- a pool that does not make things easy -------------------------------------

TEST_F(EndToEnd, AWorkRootThatComesRoundIsSearchedOnNotAgainFromZero) {
    // The 16-byte extranonce1 leaves extranonce2 no room: every sweep gets
    // the same work root. The job's first share sits at nonce 117,324,412,
    // far past what a 20 ms sweep covers, so only a search that goes on from
    // sweep to sweep reaches it.
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_far_nonce.json";
    const json expect = json::parse(read_file(fixture))["expect"];
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {"--sweep-ms", "20"});

    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1) · nonce "); })) << context(sim);
    const auto submits = sim.events("submit");
    ASSERT_FALSE(submits.empty());
    EXPECT_EQ(submits[0]["nonce"], expect["nonce"]);
    EXPECT_EQ(submits[0]["hash"], expect["hash"]);
    EXPECT_TRUE(submits[0]["valid"].get<bool>()) << submits[0].dump();
}

TEST_F(EndToEnd, AShareIsSentOnceThoughItsWorkRootComesRound) {
    // The same long extranonce1, with the share at nonce 0x4754 in every
    // sweep's range were each sweep to start again at 0.
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {"--sweep-ms", "20"});

    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1)"); })) << context(sim);
    // Many more sweeps of the same root.
    std::this_thread::sleep_for(3s);
    const auto submits = sim.events("submit");
    ASSERT_EQ(submits.size(), 1u) << context(sim);
    EXPECT_FALSE(submits[0]["duplicate"].get<bool>());
    EXPECT_EQ(count_logged("✓ share accepted"), 1u) << context(sim);
}

TEST_F(EndToEnd, SharesBelowDifficultyOneAreFoundAndCredited) {
    // At 0.01 a share comes every 43 M hashes, a second or two on one core;
    // a miner that only looked for difficulty 1 would find one in a hundred.
    PoolSim sim(home_.path(), {"--difficulty", "0.01", "--extranonce1", "a1b2c3d4"},
                kHashingLimit + 10);
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {}, {}, kHashingLimit);

    // Nearly every share is below 1; the first such one to come in is enough.
    const auto below_one_in = [&] {
        const auto submits = sim.events("submit");
        return std::any_of(submits.begin(), submits.end(),
                           [](const json& s) { return s["diff"].get<double>() < 1; });
    };
    ASSERT_TRUE(wait_for(below_one_in, kHashingDeadline)) << context(sim);
    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1)"); })) << context(sim);
    const auto submits = sim.events("submit");
    EXPECT_GT(valid_below_one(submits, 0.01), 0u) << context(sim);
    EXPECT_FALSE(logged("rejected")) << context(sim);
}

TEST_F(EndToEnd, ATinyDifficultyIsMinedAsSent) {
    // At 0.002 a share comes every 8.6 M hashes, many a second on the CPU; a
    // miner that took the difficulty for 1 would find one in 500 of them.
    PoolSim sim(home_.path(), {"--difficulty", "0.002", "--extranonce1", "a1b2c3d4"},
                kHashingLimit + 10);
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {}, {}, kHashingLimit);

    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#20)"); }, kHashingDeadline))
        << context(sim);
    const auto submits = sim.events("submit");
    ASSERT_GE(submits.size(), 20u);
    const std::size_t below_one = valid_below_one(submits, 0.002);
    EXPECT_GE(below_one * 10, submits.size() * 9) << context(sim);
    EXPECT_FALSE(logged("rejected")) << context(sim);
}

TEST_F(EndToEnd, APoolAskingForMoreExtranonce2ThanAShareCanCarryIsNotMined) {
    // At 0.01 a miner that mined on anyway would send shares within seconds,
    // each with an extranonce2 of the wrong length.
    PoolSim sim(home_.path(),
                {"--extranonce2-size", "33", "--extranonce1", "a1b2c3d4", "--difficulty", "0.01"});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    const std::string line = "✗ " + sim.url() +
                             " asks for an extranonce2 of 33 bytes; tandrelMiner sends 0 to 32 — "
                             "not mining on this pool";
    ASSERT_TRUE(wait_for([&] { return logged(line); })) << context(sim);
    EXPECT_FALSE(wait_for([&] { return !sim.events("submit").empty(); }, 10s)) << context(sim);
    EXPECT_EQ(count_logged("asks for an extranonce2"), 1u) << context(sim);
    EXPECT_TRUE(sim.events("disconnect").empty()) << context(sim);
}

TEST_F(EndToEnd, ARefusedLoginIsToldAndTheLinkKept) {
    const fs::path refused = scenario("refused.json", R"({"authorize": false,
        "extranonce1": "a1b2c3d4", "difficulty": 1000000})");
    PoolSim sim(home_.path(), {"--scenario", refused.string()});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    const std::string line = "✗ " + sim.url() + " refused the login " + address_ +
                             R"( ([24,"unauthorized worker",null]) — shares will not be credited; )"
                             "check the address and worker name";
    ASSERT_TRUE(wait_for([&] { return logged(line); })) << context(sim);
    // The headless output carries it too, within its 5 s batch.
    ASSERT_TRUE(wait_for([&] {
        return read_file(home_.path() / "miner.out").find(line) != std::string::npos;
    })) << context(sim);
    EXPECT_EQ(count_logged("refused the login"), 1u);
    EXPECT_FALSE(logged("disconnected")) << context(sim);
    EXPECT_TRUE(sim.events("disconnect").empty()) << context(sim);
}

TEST_F(EndToEnd, TheRateFallsToZeroWhileNothingIsMined) {
    // Mining for a while, then the link drops and the next connections bring
    // no job: the miner is connected but has nothing to hash.
    const fs::path outage = scenario("outage.json", R"({"extranonce1": "a1b2c3d4",
        "difficulty": 1000000, "scripts": [
          [{"do": "difficulty", "value": 1000000}, {"do": "notify", "job": "fixture-share"},
           {"do": "sleep", "seconds": 12}, {"do": "drop"}],
          [{"do": "difficulty", "value": 1000000}]]})");
    PoolSim sim(home_.path(), {"--scenario", outage.string()});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());

    const auto status_lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(read_file(home_.path() / "miner.out"));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("regtest · ")) out.push_back(line);
        }
        return out;
    };
    ASSERT_TRUE(wait_for([&] { return sim.events("connect").size() >= 2; }, 30s)) << context(sim);
    std::vector<std::string> mining = status_lines();
    const bool shown = std::any_of(mining.begin(), mining.end(), [](const std::string& l) {
        return l.find(" · LIVE · ") != std::string::npos &&
               l.find(" 0.0 GH/s") == std::string::npos;
    });
    if (!shown)
        GTEST_SKIP() << "this machine hashes below 0.05 GH/s: the status line shows 0.0 "
                        "while mining, so it cannot show the rate falling";
    // Two status lines after the drop: the first may still hold the last
    // sweep's rate.
    const std::size_t before = mining.size();
    ASSERT_TRUE(wait_for([&] { return status_lines().size() >= before + 2; }, 20s)) << context(sim);
    const std::string idle = status_lines().back();
    EXPECT_NE(idle.find(" 0.0 GH/s"), std::string::npos) << idle << "\n" << context(sim);
}

TEST_F(EndToEnd, SharesOfJobsThePoolClearedAreNotSent) {
    // A new job every half second under the same prevhash, each voiding the
    // ones before (clean_jobs): a sweep often straddles one, and what it found
    // for the voided job would come back "stale job". Most sweeps are voided,
    // and a busy machine hashes slowly: the test waits longer than others.
    const fs::path clean = scenario("clean.json", R"({"extranonce1": "a1b2c3d4",
        "difficulty": 0.01, "script": [
          {"do": "difficulty", "value": 0.01},
          {"do": "notify", "job": "fixture-share", "fresh_id": true, "clean": true},
          {"do": "sleep", "seconds": 0.5},
          {"do": "repeat", "from": 1}]})");
    PoolSim sim(home_.path(), {"--scenario", clean.string()}, kHashingLimit + 10);
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {}, {}, kHashingLimit);

    ASSERT_TRUE(wait_for([&] { return sim.events("submit").size() >= 10; }, kHashingDeadline))
        << context(sim);
    const auto submits = sim.events("submit");
    std::size_t stale = 0;
    for (const auto& submit : submits) {
        if (submit["stale"].get<bool>()) {
            ++stale;
        } else {
            EXPECT_TRUE(submit["valid"].get<bool>()) << submit.dump();
        }
    }
    // Only a job voided in the instant between the last read and the submit
    // may still arrive late; on a busy machine that instant grows, but a miner
    // that kept voided jobs sends most of its shares late (9 of 12 here).
    EXPECT_LE(stale * 3, submits.size()) << context(sim);
}

TEST_F(EndToEnd, APoolThatStopsReadingHoldsUpNeitherTheOtherPoolNorTheStop) {
    // One CPU worker split 50/50 between two pools. The stuck one sends a job
    // at a difficulty that gives shares by the hundred, then reads nothing
    // for 30 s through a window and segments so small that the miner's
    // socket takes only a few dozen shares; then it reads what came.
    const fs::path deaf = scenario("deaf.json", R"({"extranonce1": "a1b2c3d4",
        "difficulty": 0.000001, "recv_buffer": 2048, "max_segment": 536, "script": [
          {"do": "difficulty", "value": 0.000001}, {"do": "notify", "job": "fixture-share"},
          {"do": "deaf", "seconds": 30}]})");
    fs::create_directories(home_.path() / "stuck");
    fs::create_directories(home_.path() / "live");
    PoolSim stuck(home_.path() / "stuck", {"--scenario", deaf.string()});
    PoolSim live(home_.path() / "live", {"--difficulty", "0.0005", "--extranonce1", "a1b2c3d4"});
    ASSERT_GT(stuck.port(), 0);
    ASSERT_GT(live.port(), 0);
    const auto both = [&] { return context(live) + "--- stuck simulator\n" + stuck.log_text(); };
    start_miner(live.port(), {"--pool", stuck.url(), "--gpu-pools",
                              "0=--pool " + live.url() + ":50+--pool " + stuck.url() + ":50"});
    const auto socket_full = [&] {
        return wait_for([&] { return unsent_to(stuck.port()) > 8192; });
    };

    ASSERT_TRUE(wait_for([&] { return !live.events("submit").empty(); })) << both();
    ASSERT_TRUE(socket_full()) << "the miner's socket to the stuck pool never filled\n" << both();

    // The live pool gets its shares while the stuck one reads nothing.
    const std::size_t before = live.events("submit").size();
    EXPECT_TRUE(wait_for([&] { return live.events("submit").size() >= before + 3; }, 10s))
        << both();
    // The stuck connection is given up after a few seconds, and the next one
    // soon fills up in turn.
    const std::string dropped = stuck.url() + ": the pool stopped reading — ";
    EXPECT_TRUE(wait_for([&] { return logged(dropped); }, 15s)) << both();
    EXPECT_TRUE(logged(" unsent share(s) lost (backing off 3s)")) << both();
    EXPECT_TRUE(socket_full()) << both();

    // A stop does not wait for the pool that does not read.
    const auto stopped = miner_->stop_by(miner_->pid(), SIGTERM, 30s);
    ASSERT_TRUE(stopped.code) << both();
    EXPECT_LT(stopped.took, 2s) << both();

    // When the stuck pool reads again it finds whole lines only.
    ASSERT_TRUE(wait_for([&] { return !stuck.events("disconnect").empty(); })) << both();
    EXPECT_FALSE(stuck.events("submit").empty()) << both();
    EXPECT_TRUE(stuck.events("bad_line").empty()) << both();
}

TEST_F(EndToEnd, AnUnreachableDonationEndpointDoesNotHoldUpMining) {
    // The donation stratum drops every connect, as a firewall would: each
    // attempt runs into its 8 s time-out, one every 20 s. Had an attempt held
    // up the engine, no sweep would run meanwhile and the CPU workers, the
    // only workers here, would fall idle: the miner's processor time, read
    // every quarter second, shows such a stretch on any machine, however
    // slow or busy, where the shares alone would come too seldom to tell.
    const support::DeadEndpoint donation(kDonatePort);
    if (!donation.ok()) GTEST_SKIP() << donation.why();
    // Only mainnet donates; the simulator does not mind the network.
    SecretKey secret{};
    secret[31] = 7;
    network_ = "mainnet";
    address_ = key_from_secret("mainnet", secret).value().address;
    PoolSim sim(home_.path(), {"--difficulty", "0.01", "--extranonce1", "a1b2c3d4"},
                kHashingLimit + 10);
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {"--donate", "2"}, {"TANDREL_DONATE_HOST=" + donation.host()},
                kHashingLimit);
    const int miner = miner_->program_pid();
    ASSERT_GT(miner, 0);
    ASSERT_TRUE(wait_for([&] { return !sim.events("submit").empty(); }, kHashingDeadline))
        << context(sim);

    bool tried = false;
    double idle = 0;
    double longest_idle = 0;
    auto last = support::process(miner);
    ASSERT_TRUE(last);
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end;) {
        const auto before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(250ms);
        tried = tried || donation.connect_waiting();
        const auto now = support::process(miner);
        ASSERT_TRUE(now) << "the miner ended\n" << context(sim);
        // At most one clock tick in a quarter second: not even 4 % of one
        // processor, where hashing keeps several busy.
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        idle = now->cpu_ticks - last->cpu_ticks <= 1 ? idle + secs : 0;
        longest_idle = std::max(longest_idle, idle);
        last = now;
    }
    EXPECT_TRUE(tried) << "the miner never tried the donation endpoint\n" << context(sim);
    EXPECT_LT(longest_idle, 2.0) << "seconds in a row without hashing\n" << context(sim);
    // And its shares still come in, however long a busy machine takes.
    const std::size_t shares_before = sim.events("submit").size();
    EXPECT_TRUE(
        wait_for([&] { return sim.events("submit").size() > shares_before; }, kHashingDeadline))
        << context(sim);
}

TEST_F(EndToEnd, SigtermEndsInOrderAndPrintsTheLastLines) {
    // The share comes within the first sweep, long before the first 5 s
    // status pass would print it.
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port());
    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1)"); })) << context(sim);

    // `timeout` passes the signal on to the miner.
    ASSERT_EQ(::kill(miner_->pid(), SIGTERM), 0);
    const auto code = miner_->wait_exit(30s);
    ASSERT_TRUE(code) << context(sim);
    EXPECT_EQ(*code, 128 + SIGTERM) << context(sim);
    const std::string out = read_file(home_.path() / "miner.out");
    EXPECT_NE(out.find("  · ✓ share accepted (#1) · nonce 00004754"), std::string::npos) << out;
    EXPECT_NE(out.find("regtest · LIVE · "), std::string::npos) << "and a last status line\n"
                                                                << out;
    ASSERT_TRUE(wait_for([&] { return !sim.events("disconnect").empty(); }, 10s)) << context(sim);
}

TEST_F(EndToEnd, AHangUpIsIgnoredWhenTheMinerWasStartedToIgnoreIt) {
    // Started by nohup, which env runs with the miner's command line, the
    // miner outlives its terminal: a hang-up does not stop it, though it
    // takes the other stop signals as ever.
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {}, {"nohup"});
    const int miner = miner_->program_pid();
    ASSERT_GT(miner, 0);
    ASSERT_TRUE(wait_for([&] { return logged("✓ share accepted (#1)"); })) << context(sim);

    ASSERT_EQ(::kill(miner, SIGHUP), 0);
    EXPECT_FALSE(miner_->wait_exit(3s)) << "ended by the hang-up\n" << context(sim);
    ASSERT_EQ(::kill(miner, SIGTERM), 0);
    const auto code = miner_->wait_exit(30s);
    ASSERT_TRUE(code) << context(sim);
    EXPECT_EQ(*code, 128 + SIGTERM) << context(sim);
}

TEST_F(EndToEnd, AGpuGrinderFindsSharesBelowDifficultyOne) {
#ifndef TANDREL_HASHKILN_BIN
    GTEST_SKIP() << "hashkiln is not built";
#else
    // The real hashkiln on whatever OpenCL device there is (PoCL's CPU device
    // will do), and no CPU worker: every share is the grinder's. At 0.002
    // nearly every share is below 1; a grinder that searched only for
    // difficulty 1 would find one in 4.3 G hashes, none in this test, and
    // after a minute of grinding the miner would raise "work is not usable".
    // A busy machine may take long to start the grinder and to finish its
    // first sweep (it may even be killed as silent and started again): the
    // test waits for what the grinder finds, however long that takes.
    const fs::path bin = TANDREL_HASHKILN_BIN;
    const std::vector<std::string> grinder = {
        "TANDREL_GPU_BIN=" + bin.string(), "TANDREL_GPU_DIR=" + bin.parent_path().string(),
        "TANDREL_GPU_DEVICES=all", "TANDREL_GPU_READY_SECS=240"};
    const ProgramResult list =
        run_program("cd '" + bin.parent_path().string() + "' && TANDREL_GPU_DEVICES=all '" +
                    bin.string() + "' list");
    if (list.out.empty()) GTEST_SKIP() << "no OpenCL device of any type";
    const std::string device = list.out.substr(0, list.out.find('\n'));

    constexpr int kLimit = 600;
    PoolSim sim(home_.path(), {"--difficulty", "0.002", "--extranonce1", "a1b2c3d4"}, kLimit + 10);
    ASSERT_GT(sim.port(), 0);
    start_miner(sim.port(), {}, grinder, kLimit);

    ASSERT_TRUE(wait_for([&] { return logged("connected to "); }, 300s)) << context(sim);
    ASSERT_TRUE(logged("1 worker(s) ready: " + device + "\n")) << context(sim);
    const auto below_one_accepted = [&] {
        const auto submits = sim.events("submit");
        return logged("✓ share accepted (#1)") &&
               std::any_of(submits.begin(), submits.end(), [](const json& s) {
                   return s["valid"].get<bool>() && s["diff"].get<double>() < 1;
               });
    };
    ASSERT_TRUE(wait_for(below_one_accepted, 420s)) << context(sim);
    // Every share sent is valid at the pool's difficulty, whatever their count.
    EXPECT_GT(valid_below_one(sim.events("submit"), 0.002), 0u) << context(sim);
    // Nor did the miner say the work was not usable before the first share
    // came in (after it, it no longer can).
    EXPECT_FALSE(logged("work is not usable")) << context(sim);
    EXPECT_FALSE(logged("rejected")) << context(sim);
#endif
}

}  // namespace tandrel
