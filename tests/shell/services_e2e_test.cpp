// The real tandrelMiner, headless on regtest against the pool simulator, with
// its HTTPS clients pointed at the fake HTTP server and its local API on:
// what the pollers fetch reaches the API, an untrusted certificate is a
// failed poll and not a crash, a remote that never answers costs only its
// poller's time-out while the engine mines on, a flood of pool blocks
// raises a bounded number of alerts delivered one at a time, and a sound
// player that never returns holds back no message.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/http.h"
#include "platform/tcp.h"
#include "support/fake_http.h"
#include "support/miner_run.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using support::FakeHttp;
using support::PoolSim;
using support::ProgramRun;

constexpr auto kDeadline = 45s;
constexpr int kChildLimit = 90;

// A port nobody listens on right now, for the miner's API to take.
std::uint16_t free_port() {
    auto listener = platform::tcp_listen_loopback(0);
    if (!listener.ok()) return 0;
    return platform::local_port(*listener.value);
}

json network_reply(std::uint64_t miners) {
    return {{"ok", true},
            {"miners", miners},
            {"network_hashrate_ghs", 1234.5},
            {"block_height", 977400},
            {"blake2b_active", true},
            {"activation_height", 977350},
            {"blocks_until_activation", 0},
            {"miner_latest", "v9.0.0"}};
}

class ServicesEndToEnd : public ::testing::Test {
  protected:
    void start_miner(const PoolSim& sim, const std::vector<std::string>& env,
                     const std::vector<std::string>& extra = {}, int limit = kChildLimit) {
        api_port_ = free_port();
        ASSERT_NE(api_port_, 0);
        std::vector<std::string> args = {"env", "-u", "APPDATA",
                                         "XDG_CONFIG_HOME=" + home_.path().string(),
                                         "TANDREL_GPU_BIN=" + (home_.path() / "none").string()};
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(),
                    {TANDREL_MINER_BIN, "--headless", "--network", "regtest", "--addr", address_,
                     "--pool", sim.url(), "--api-port", std::to_string(api_port_)});
        args.insert(args.end(), extra.begin(), extra.end());
        miner_.emplace(args, home_.path() / "miner.out", limit);
        ASSERT_TRUE(miner_->started());
    }

    // The API's document, through the miner's own client.
    std::optional<json> api() const {
        return platform::get_json("http://127.0.0.1:" + std::to_string(api_port_) + "/", 5, "");
    }

    // Waits until the API's document satisfies `probe`; the last one read.
    std::optional<json> api_until(const std::function<bool(const json&)>& probe) const {
        std::optional<json> last;
        support::wait_for(
            [&] {
                last = api();
                return last && probe(*last);
            },
            kDeadline);
        return last;
    }

    // The miner itself: the child of the `timeout` that runs it; 0 until seen.
    int miner_pid() const {
        const auto children = support::children_of(miner_->pid());
        return children.empty() ? 0 : children.front().pid;
    }

    std::string miner_log() const {
        return support::read_text(home_.path() / "tandrelminer" / "miner.log");
    }

    bool logged(const std::string& text) const {
        return miner_log().find(text) != std::string::npos;
    }

    std::string context() const {
        return "--- miner.log\n" + miner_log() + "--- miner output\n" +
               support::read_text(home_.path() / "miner.out");
    }

    TempDir home_;
    std::string address_ = support::regtest_address();
    std::uint16_t api_port_ = 0;
    std::optional<ProgramRun> miner_;
};

}  // namespace

TEST_F(ServicesEndToEnd, PolledFiguresReachTheLocalApiAndTheUpdateAlertIsRaisedOnce) {
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0);
    FakeHttp pool_api(home_.path(),
                      json::array({{{"path", "/api/blake_stats.php"}, {"json", network_reply(42)}},
                                   {{"prefix", "/api/blake_balance.php?addr="},
                                    {"json",
                                     {{"ok", true},
                                      {"balance_btc", 1.5},
                                      {"balance_immature_btc", 0.25},
                                      {"maturity_depth", 100}}}}}));
    ASSERT_GT(pool_api.port(), 0) << pool_api.output();
    start_miner(sim,
                {"TANDREL_API_BASE=" + pool_api.base(), "TANDREL_DATA_BASE=http://127.0.0.1:1"});

    const auto doc = api_until(
        [](const json& d) { return d["net"]["ok"] == true && d["balance_btc"].is_number(); });
    ASSERT_TRUE(doc) << context();
    EXPECT_EQ((*doc)["net"]["miners"], 42) << doc->dump();
    EXPECT_EQ((*doc)["net"]["height"], 977400);
    EXPECT_EQ((*doc)["blake2b_active"], true);
    EXPECT_EQ((*doc)["balance_btc"], 1.5);
    EXPECT_EQ((*doc)["balance_spendable_btc"], 1.5) << "no spendable figure: the whole balance";
    EXPECT_EQ((*doc)["maturity_depth"], 100);
    EXPECT_EQ((*doc)["address"], address_);
    EXPECT_EQ((*doc)["mode"], "CUSTOM");

    // Several network passes later the announced version was alerted once.
    ASSERT_TRUE(support::wait_for(
        [&] {
            std::size_t asked = 0;
            for (const json& r : pool_api.requests()) asked += r["path"] == "/api/blake_stats.php";
            return asked >= 3;
        },
        kDeadline))
        << context();
    const std::string alert = "🔔 ⬆ tandrelMiner v9.0.0 available — you run v0.2.41";
    const std::string log = miner_log();
    ASSERT_NE(log.find(alert), std::string::npos) << context();
    EXPECT_EQ(log.find(alert, log.find(alert) + 1), std::string::npos) << context();
    // The payout address went into the query encoded, and nothing went to
    // any other path.
    for (const json& r : pool_api.requests()) {
        const std::string path = r["path"];
        EXPECT_TRUE(path == "/api/blake_stats.php" ||
                    path == "/api/blake_balance.php?addr=" + address_)
            << path;
    }
}

TEST_F(ServicesEndToEnd, AnUntrustedCertificateIsAFailedPollAndMiningGoesOn) {
    const auto cert = support::make_test_cert(home_.path());
    ASSERT_TRUE(cert) << "the openssl command made no certificate";
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    FakeHttp pool_api(home_.path(),
                      json::array({{{"path", "/api/blake_stats.php"}, {"json", network_reply(7)}}}),
                      {}, cert);
    ASSERT_GT(pool_api.port(), 0) << pool_api.output();
    // The certificate is good for 127.0.0.1 but nobody told the miner to
    // trust it.
    start_miner(sim,
                {"TANDREL_API_BASE=" + pool_api.base(), "TANDREL_DATA_BASE=http://127.0.0.1:1"});

    ASSERT_TRUE(support::wait_for([&] { return logged("✓ share accepted (#1)"); }, kDeadline))
        << context();
    const auto doc = api();
    ASSERT_TRUE(doc) << context();
    EXPECT_EQ((*doc)["net"]["ok"], false);
    EXPECT_EQ((*doc)["net"]["miners"], 0) << "no figure came through";
    EXPECT_TRUE(pool_api.requests().empty()) << "the TLS handshake failed before any request";
    EXPECT_FALSE(miner_->wait_exit(0s)) << "still running";
}

TEST_F(ServicesEndToEnd, ATrustedCertificateServesTheFigures) {
    const auto cert = support::make_test_cert(home_.path());
    ASSERT_TRUE(cert);
    PoolSim sim(home_.path(), {});
    ASSERT_GT(sim.port(), 0);
    FakeHttp pool_api(home_.path(),
                      json::array({{{"path", "/api/blake_stats.php"}, {"json", network_reply(7)}}}),
                      {}, cert);
    ASSERT_GT(pool_api.port(), 0) << pool_api.output();
    start_miner(sim, {"TANDREL_API_BASE=" + pool_api.base(), "TANDREL_DATA_BASE=http://127.0.0.1:1",
                      "TANDREL_CA_FILE=" + cert->cert.string()});

    const auto doc = api_until([](const json& d) { return d["net"]["ok"] == true; });
    ASSERT_TRUE(doc) << context();
    EXPECT_EQ((*doc)["net"]["miners"], 7);
}

TEST_F(ServicesEndToEnd, ARemoteThatNeverAnswersCostsOnlyItsPollersTime) {
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_share_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    FakeHttp silent(home_.path(), json::array(), {"--mode", "silent"});
    ASSERT_GT(silent.port(), 0) << silent.output();
    start_miner(sim, {"TANDREL_API_BASE=" + silent.base(), "TANDREL_DATA_BASE=" + silent.base()});

    // The pollers hang on their requests; the engine mines and the API
    // answers meanwhile.
    ASSERT_TRUE(support::wait_for([&] { return logged("✓ share accepted (#1)"); }, kDeadline))
        << context();
    ASSERT_TRUE(support::wait_for([&] { return !silent.requests().empty(); }, kDeadline));
    const auto doc = api();
    ASSERT_TRUE(doc) << context();
    EXPECT_GE((*doc)["shares_accepted"], 1);
    EXPECT_EQ((*doc)["net"]["ok"], false);
}

namespace {

// Threads of process `pid` right now.
std::size_t thread_count(int pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

std::size_t lines_in(const fs::path& path) {
    const std::string text = support::read_text(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// The pool data host answers the block list with a thousand blocks the miner
// has not seen. It asked for 40; it tells at most 40, and however many alerts
// come their POSTs go one after the other from one sender, and one sound
// plays at a time.
TEST_F(ServicesEndToEnd, AThousandNewPoolBlocksInOneReplyStartABoundedNumberOfDeliveries) {
    // The 40 deliveries take what a busy machine needs; the children live
    // that long.
    constexpr int kLimit = 300;
    PoolSim sim(home_.path(), {}, kLimit);
    ASSERT_GT(sim.port(), 0);
    const auto routes = [](const json& blocks) {
        return json::array({{{"prefix", "/api.php?mode=blocks"}, {"json", {{"blocks", blocks}}}},
                            {{"path", "/hook"}, {"json", {{"ok", true}}}}});
    };
    FakeHttp data(home_.path(), routes(json::array({{{"height", 100}, {"stratum", "pellix"}}})), {},
                  std::nullopt, kLimit);
    ASSERT_GT(data.port(), 0) << data.output();
    // The simulator as a syndicate stratum, so the miner watches its blocks.
    fs::create_directories(home_.path() / "tandrelminer");
    std::ofstream(home_.path() / "tandrelminer" / "config.json") << json{
        {"stratums", json::array({{{"name", "PELLIX local"},
                                   {"url", sim.url()},
                                   {"network", "regtest"},
                                   {"custom", true}}})}}.dump();
    const fs::path runs = home_.path() / "sound_runs";
    start_miner(sim, {"TANDREL_DATA_BASE=" + data.base(), "TANDREL_API_BASE=" + data.base()},
                {"--sound", "echo run >> " + runs.string(), "--webhook", data.base() + "/hook"},
                kLimit);

    const auto requests_to = [&](std::string_view prefix) {
        std::size_t n = 0;
        for (const json& r : data.requests()) {
            n += r["path"].get<std::string>().starts_with(prefix);
        }
        return n;
    };
    const auto block_lists = [&] { return requests_to("/api.php?mode=blocks"); };
    ASSERT_TRUE(support::wait_for(
        [&] { return logged("watching PELLIX blocks · last one was 100"); }, kDeadline))
        << context();
    const int miner = miner_pid();
    ASSERT_GT(miner, 0);
    const std::size_t threads_before = thread_count(miner);

    json flood = json::array();
    for (int height = 1100; height > 100; --height) {
        flood.push_back({{"height", height}, {"stratum", "pellix"}, {"reward", 3.125}});
    }
    data.set_routes(routes(flood));
    const std::size_t lists_before = block_lists();
    ASSERT_TRUE(support::wait_for([&] { return block_lists() > lists_before; }, 60s)) << context();

    // Watched for 15 s at least and until all 40 are delivered, as long as a
    // busy machine takes for that. The sounds are not waited for: a block
    // found while one plays adds none.
    std::size_t most_threads = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto delivered = [&] { return requests_to("/hook") >= 40; };
    while (std::chrono::steady_clock::now() < start + 15s ||
           (!delivered() && std::chrono::steady_clock::now() < start + 180s)) {
        most_threads = std::max(most_threads, thread_count(miner));
        std::this_thread::sleep_for(50ms);
    }
    const std::string log = miner_log();
    std::size_t alerts = 0;
    for (auto at = log.find("🔔 🎉 PELLIX found a block"); at != std::string::npos;
         at = log.find("🔔 🎉 PELLIX found a block", at + 1)) {
        ++alerts;
    }
    EXPECT_EQ(alerts, 40u) << context();
    EXPECT_NE(log.find("🔔 🎉 PELLIX found a block — block 1061 · "), std::string::npos);
    EXPECT_EQ(log.find("🔔 🎉 PELLIX found a block — block 1060 · "), std::string::npos);
    // A block while a sound plays adds none: each alert may or may not have
    // found the last one over.
    EXPECT_GE(lines_in(runs), 1u) << "sound runs";
    EXPECT_LE(lines_in(runs), 40u) << "sound runs";
    EXPECT_EQ(requests_to("/hook"), 40u) << "webhook POSTs";
    EXPECT_LE(most_threads, threads_before + 3)
        << "threads before the flood: " << threads_before << ", most during it: " << most_threads;
}

// A found block whose sound player never returns, as with a sound device
// that blocks: its webhook POST goes out all the same, while the player
// still runs.
TEST_F(ServicesEndToEnd, AStuckSoundPlayerHoldsBackNoMessage) {
    const std::string fixture = std::string(TANDREL_TEST_FIXTURES) + "/pool_block_low_nonce.json";
    PoolSim sim(home_.path(), {"--scenario", fixture});
    ASSERT_GT(sim.port(), 0);
    FakeHttp hook(home_.path(), json::array({{{"path", "/hook"}, {"json", {{"ok", true}}}}}));
    ASSERT_GT(hook.port(), 0) << hook.output();
    const fs::path player = home_.path() / "player.pid";
    start_miner(sim,
                {"TANDREL_API_BASE=http://127.0.0.1:1", "TANDREL_DATA_BASE=http://127.0.0.1:1"},
                {"--sound", "echo $$ > " + player.string() + "; exec sleep 1000", "--webhook",
                 hook.base() + "/hook"});

    ASSERT_TRUE(support::wait_for([&] { return logged("🔔 🎉 BLOCK FOUND — block #1"); }, kDeadline))
        << context();
    const int pid = support::pid_in(player);
    ASSERT_GT(pid, 0) << "the player never started\n" << context();
    // Its own limit is half a minute; the POST takes moments, the wait allows
    // for a loaded machine.
    const auto block_posted = [&] {
        for (const json& r : hook.requests()) {
            const json body = json::parse(r["body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.value("title", "") == "🎉 BLOCK FOUND") return true;
        }
        return false;
    };
    const bool posted = support::wait_for(block_posted, 20s);
    const auto entry = support::process(pid);
    const bool playing = entry && entry->state != 'Z';
    ::kill(pid, SIGKILL);  // a group of its own: the miner's end does not reach it
    EXPECT_TRUE(posted) << "the webhook waited for the sound\n" << context();
    EXPECT_TRUE(playing) << "the player still ran when the POST was out";
}

}  // namespace tandrel
