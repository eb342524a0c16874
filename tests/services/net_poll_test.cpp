/*
 * Checks how a server's JSON replies become figures, alerts and log lines in the shared stats. The
 * plain tests follow one pass step by step: build the address, read the reply into an optional,
 * then apply it to a Stats record, where an empty optional stands for a failed poll. The loop
 * tests run the real pollers on a thread against a local server. They set up the routes and the
 * target first, start the poller, wait until the first pass shows in the stats, and stop the loop
 * before they compare the results.
 */
#include "services/net_poll.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "core/version.h"
#include "support/env_guard.h"
#include "support/fake_http.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

// Parsing with exceptions turned off gives a discarded value for bad text, so a typing slip in a
// test's JSON shows up as a failed check with the text beside it.
nlohmann::json doc(const char* text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
}

// A record as a few good passes left it, so a test sees what a pass keeps.
Stats filled_stats() {
    // The flags start true and the figures non-zero, so a test can tell a field that was kept from
    // one that was cleared or reset to its default.
    Stats s;
    s.net_ok = true;
    s.net_miners = 12;
    s.net_hashrate_ghs = 3.5;
    s.net_height = 900;
    s.blake2b_active = true;
    s.activation_height = 850;
    s.blocks_until_activation = 7;
    s.latest_version = "0.2.50";
    s.update_available = true;
    s.balance_known = true;
    s.balance_btc = 1.5;
    s.balance_spendable_btc = 1.25;
    s.balance_immature_btc = 0.25;
    s.maturity_depth = 100;
    return s;
}

// Must stay above running_version(), because the tests below expect this version to raise an
// update alert.
const std::string kNewer = "0.3.0";

// Adds the "v" itself, so it takes the stored form without one: "0.3.0" gives "v0.3.0" in the
// title.
std::string update_title(const std::string& version) {
    return fmt::format("⬆ tandrelMiner v{} available", version);
}

std::string update_body() {
    return fmt::format(
        "you run v{} · press u in the miner to update in-app, or: git pull && ./build.sh",
        running_version());
}

}  // namespace

// The name is matched exactly, case included: "Testnet4", an empty name and "regtest" all get the
// plain paths.
TEST(NetPollUrls, TestnetFourAloneTakesTheT4Paths) {
    const struct {
        const char* network;
        const char* stats;
        const char* balance;
    } cases[] = {
        {"mainnet", "B/api/blake_stats.php", "B/api/blake_balance.php?addr=bc1q"},
        {"testnet4", "B/api/blake_stats_t4.php", "B/api/blake_balance_t4.php?addr=bc1q"},
        {"regtest", "B/api/blake_stats.php", "B/api/blake_balance.php?addr=bc1q"},
        {"Testnet4", "B/api/blake_stats.php", "B/api/blake_balance.php?addr=bc1q"},
        {"", "B/api/blake_stats.php", "B/api/blake_balance.php?addr=bc1q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(network_stats_url("B", c.network), c.stats) << c.network;
        EXPECT_EQ(balance_url("B", c.network, "bc1q"), c.balance) << c.network;
    }
}

// Only the address is encoded; the base goes in as it is. Left bare, the "&" would start a second
// parameter and the "#" would cut off the rest of the query.
TEST(NetPollUrls, BalanceAddressIsPercentEncoded) {
    EXPECT_EQ(balance_url("http://127.0.0.1:9", "mainnet", "tb1q x&addr=evil#frag"),
              "http://127.0.0.1:9/api/blake_balance.php?addr=tb1q%20x%26addr%3Devil%23frag");
}

TEST(ReadNetworkStats, ReadsEachFieldByItsRule) {
    const struct {
        const char* reply;
        // Empty when the reply as a whole is refused, which happens unless it is an object whose
        // "ok" is the boolean true; 1 and "true" do not count. In an accepted reply a bad field
        // falls back alone. Counts must be JSON integers, so 1e3 reads as 0 because it parses as a
        // floating-point number, while the hashrate takes 7 as well as 12.5. The largest 64-bit
        // height must come through exactly, which a detour through a double would not allow.
        std::optional<NetStats> want;
    } cases[] = {
        {R"({"ok":true,"miners":5,"network_hashrate_ghs":12.5,"block_height":1000,
             "blake2b_active":false,"activation_height":1200,"blocks_until_activation":200,
             "miner_latest":"0.3.0","extra":[1,2]})",
         NetStats{5, 12.5, 1000, false, 1200, 200, "0.3.0", ""}},
        // Wrong types and signs read as missing, one field at a time.
        {R"({"ok":true,"miners":-1,"network_hashrate_ghs":"12","block_height":2.5,
             "blake2b_active":"true","activation_height":1e3,"blocks_until_activation":null,
             "miner_latest":3})",
         NetStats{}},
        {R"({"ok":true,"network_hashrate_ghs":7,"block_height":18446744073709551615})",
         NetStats{0, 7.0, 18446744073709551615ull, std::nullopt, 0, 0, "", ""}},
        {R"({"ok":true,"blake2b_active":true})", NetStats{0, 0, 0, true, 0, 0, "", ""}},
        {R"({"ok":true})", NetStats{}},
        {R"({"ok":false,"miners":5,"blake2b_active":true})", std::nullopt},
        {R"({"miners":5,"blake2b_active":true})", std::nullopt},
        {R"({"ok":"true","miners":5})", std::nullopt},
        {R"({"ok":1,"miners":5})", std::nullopt},
        {R"([{"ok":true}])", std::nullopt},
        {R"(true)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_network_stats(doc(c.reply)), c.want) << c.reply;
    }
}

// One leading lower-case "v" is dropped, and what is left must be exactly three numbers with dots
// between them. Anything else is stored as an empty string.
TEST(ReadNetworkStats, KeepsOnlyReleaseVersionsWithoutTheirV) {
    const struct {
        const char* latest;
        const char* stored;
    } cases[] = {
        {"0.3.0", "0.3.0"}, {"v0.3.0", "0.3.0"}, {"vv0.3.0", ""}, {"V0.3.0", ""},    {"0.3", ""},
        {"0.3.a", ""},      {"0.3.0.1", ""},     {" 0.3.0", ""},  {"0.3.0-rc1", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        nlohmann::json reply = {{"ok", true}, {"miner_latest", c.latest}};
        const auto got = read_network_stats(reply);
        // A version that is refused does not spoil the reply; the other figures still count.
        ASSERT_TRUE(got) << c.latest;
        EXPECT_EQ(got->miner_latest, c.stored) << c.latest;
    }
}

TEST(ReadNetworkStats, KeepsAnAnnouncedTextThatIsNoVersionApart) {
    const struct {
        // Held as JSON rather than text so that a number can be announced too. Since 3 is not a
        // string, it fills neither field.
        nlohmann::json announced;
        const char* latest;
        // Filled only when the announced string is not a version, so the two fields never both
        // hold text.
        const char* unusable;
    } cases[] = {
        {"garbage", "", "garbage"}, {"0.3", "", "0.3"}, {"v0.3.0", "0.3.0", ""}, {3, "", ""}};
    for (const auto& c : cases) {
        const auto got = read_network_stats({{"ok", true}, {"miner_latest", c.announced}});
        ASSERT_TRUE(got) << c.announced;
        EXPECT_EQ(got->miner_latest, c.latest) << c.announced;
        EXPECT_EQ(got->miner_unusable, c.unusable) << c.announced;
    }
}

TEST(ApplyNetwork, AFailedPollClearsOnlyNetOk) {
    // A reply that says it is not ok is a failed poll like no reply at all.
    for (const char* reply : {R"({"ok":false,"miners":99,"blake2b_active":false})",
                              R"({"miners":99,"blake2b_active":false,"miner_latest":"9.0.0"})"}) {
        Stats s = filled_stats();
        std::string last_alerted;
        // Both replies read as an empty optional, so the figures in them, and the version 9.0.0 in
        // the second, must reach neither the record nor last_alerted.
        const Notes notes = apply_network(s, read_network_stats(doc(reply)), last_alerted);
        SCOPED_TRACE(reply);
        EXPECT_TRUE(notes.empty());
        EXPECT_FALSE(s.net_ok);
        EXPECT_EQ(s.net_miners, 12u);
        EXPECT_EQ(s.net_hashrate_ghs, 3.5);
        EXPECT_EQ(s.net_height, 900u);
        EXPECT_EQ(s.blake2b_active, true);
        EXPECT_EQ(s.activation_height, 850u);
        EXPECT_EQ(s.blocks_until_activation, 7u);
        EXPECT_EQ(s.latest_version, "0.2.50");
        EXPECT_TRUE(s.update_available);
        EXPECT_TRUE(last_alerted.empty());
    }
}

TEST(ApplyNetwork, AGoodPollWritesTheFiguresAndAnAbsentActivationStateStaysAbsent) {
    Stats s = filled_stats();
    // Cleared first so that the good poll can be seen to set it.
    s.net_ok = false;
    std::string last_alerted;
    apply_network(s, read_network_stats(doc(R"({"ok":true,"miners":3,"network_hashrate_ghs":0.5,
                                             "block_height":901,"activation_height":0})")),
                  last_alerted);
    EXPECT_TRUE(s.net_ok);
    EXPECT_EQ(s.net_miners, 3u);
    EXPECT_EQ(s.net_hashrate_ghs, 0.5);
    EXPECT_EQ(s.net_height, 901u);
    // The record held true before. A reply without the field makes the state unknown again instead
    // of keeping the old answer, unlike the version, which is kept.
    EXPECT_EQ(s.blake2b_active, std::nullopt);
    EXPECT_EQ(s.activation_height, 0u);
    // Was 7; a count that is absent from a good reply is written as 0.
    EXPECT_EQ(s.blocks_until_activation, 0u);
    // No version in the reply: the last word on updates stands.
    EXPECT_EQ(s.latest_version, "0.2.50");
    EXPECT_TRUE(s.update_available);
}

TEST(ApplyNetwork, VersionDecidesLatestAndUpdateAvailable) {
    const std::string running(running_version());
    const struct {
        std::string announced;
        std::string latest;
        bool update;
        bool alert;
    } cases[] = {
        {kNewer, kNewer, true, true},
        {"v" + kNewer, kNewer, true, true},
        {running, running, false, false},
        {"v" + running, running, false, false},
        {"0.0.1", "0.0.1", false, false},
        // Not a release version: as if the reply named none.
        {"vv" + kNewer, "0.2.50", true, false},
        {"0.3", "0.2.50", true, false},
        {"0.3.a", "0.2.50", true, false},
    };
    for (const auto& c : cases) {
        // The record begins with "0.2.50" and an update available. The running version or an older
        // one must therefore clear the flag, while a text that is no version must leave both
        // fields as they were.
        Stats s = filled_stats();
        // Empty for every case, so whether an alert is raised depends on the announced version
        // alone.
        std::string last_alerted;
        nlohmann::json reply = {{"ok", true}, {"miner_latest", c.announced}};
        const Notes notes = apply_network(s, read_network_stats(reply), last_alerted);
        SCOPED_TRACE(c.announced);
        EXPECT_EQ(s.latest_version, c.latest);
        EXPECT_EQ(s.update_available, c.update);
        EXPECT_EQ(notes.size(), c.alert ? 1u : 0u);
    }
}

TEST(ApplyNetwork, AlertsOncePerAnnouncedVersion) {
    // Each pass's announced version and whether it raises the update alert.
    const struct {
        const char* announced;  // null: a reply without a version
        bool alert;
    } passes[] = {
        {"0.3.0", true},  {"0.3.0", false}, {"v0.3.0", false}, {nullptr, false}, {"0.3.1", true},
        {"0.3.1", false}, {"0.2.0", false}, {"0.3.1", false},  {"0.3.0", true},
    };
    Stats s;
    // Kept across all passes, as the record is. A reply without a version or with 0.2.0 does not
    // reset it, so 0.3.1 stays silent after either. It remembers only the latest alerted version:
    // once 0.3.1 has been alerted, going back to 0.3.0 alerts again.
    std::string last_alerted;
    for (const auto& p : passes) {
        nlohmann::json reply = {{"ok", true}};
        // Without a version the key is left out altogether rather than sent as null.
        if (p.announced) reply["miner_latest"] = p.announced;
        const Notes notes = apply_network(s, read_network_stats(reply), last_alerted);
        SCOPED_TRACE(p.announced ? p.announced : "none");
        if (!p.alert) {
            EXPECT_TRUE(notes.empty());
            continue;
        }
        ASSERT_EQ(notes.size(), 1u);
        // The title is built from the stored version, so it must match even when the reply spelt
        // it with a "v".
        EXPECT_EQ(notes[0], alert_note(update_title(s.latest_version), update_body(), false));
    }
}

TEST(ReadBalance, DefaultsFieldByField) {
    const struct {
        const char* reply;
        // Empty unless "ok" is true and balance_btc is a number, since no other field can stand in
        // for the total. A missing or mistyped spendable amount takes the total, so 2.25 alone
        // gives 2.25 spendable; the immature amount and the depth fall back to 0.
        std::optional<Balance> want;
    } cases[] = {
        {R"({"ok":true,"balance_btc":1.5,"balance_spendable_btc":1.0,
             "balance_immature_btc":0.5,"maturity_depth":100})",
         Balance{1.5, 1.0, 0.5, 100}},
        {R"({"ok":true,"balance_btc":2.25})", Balance{2.25, 2.25, 0.0, 0}},
        {R"({"ok":true,"balance_btc":0})", Balance{0.0, 0.0, 0.0, 0}},
        {R"({"ok":true,"balance_btc":3,"balance_spendable_btc":"3","balance_immature_btc":null,
             "maturity_depth":-1})",
         Balance{3.0, 3.0, 0.0, 0}},
        {R"({"ok":true,"balance_btc":1,"maturity_depth":2.5})", Balance{1.0, 1.0, 0.0, 0}},
        {R"({"ok":true})", std::nullopt},
        {R"({"ok":true,"balance_btc":"1.5"})", std::nullopt},
        {R"({"ok":true,"balance_btc":null})", std::nullopt},
        {R"({"ok":false,"balance_btc":1.5})", std::nullopt},
        {R"({"balance_btc":1.5})", std::nullopt},
        {R"([1.5])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_balance(doc(c.reply)), c.want) << c.reply;
}

TEST(ApplyBalance, AFailedPollClearsOnlyBalanceKnown) {
    Stats s = filled_stats();
    apply_balance(s, std::nullopt);
    EXPECT_FALSE(s.balance_known);
    EXPECT_EQ(s.balance_btc, 1.5);
    EXPECT_EQ(s.balance_spendable_btc, 1.25);
    EXPECT_EQ(s.balance_immature_btc, 0.25);
    EXPECT_EQ(s.maturity_depth, 100u);

    // A balance of zero from a good poll is a known balance, so it must overwrite the old amounts
    // and set the flag, unlike the failed poll above.
    apply_balance(s, Balance{0.0, 0.0, 0.0, 0});
    EXPECT_TRUE(s.balance_known);
    EXPECT_EQ(s.balance_btc, 0.0);
    EXPECT_EQ(s.balance_spendable_btc, 0.0);
    EXPECT_EQ(s.balance_immature_btc, 0.0);
    EXPECT_EQ(s.maturity_depth, 0u);
}

// The loops against a real server: each test waits for the first pass, which
// runs at once, then ends the loop through its stop token.
class PollerLoop : public ::testing::Test {
  protected:
    // Runs `poller` on its own thread until the test asks it to stop.
    template <class Poller>
    void start(Poller poller) {
        thread_ = std::jthread([this, poller](std::stop_token stop) {
            poller(stop, stats_, target_);
            // Set only after the poller has returned, which makes it the sign that the loop really
            // ended.
            ended_ = true;
        });
    }

    // The loop must leave its sleep as soon as it is asked to.
    void stop() {
        // Waits at most five seconds so that a loop slow to leave its sleep is reported. The
        // thread's destructor would also ask it to stop and join, but without any limit or
        // message.
        thread_.request_stop();
        EXPECT_TRUE(support::wait_for([&] { return ended_.load(); }, std::chrono::seconds(5)));
    }

    bool wait_stats(const std::function<bool(const Stats&)>& probe) {
        // The lock is a temporary that lasts for one probe call, so the poller can write between
        // two looks.
        return support::wait_for([&] { return probe(*stats_->lock()); }, std::chrono::seconds(20));
    }

    TempDir dir_;
    // Optional because each test brings its own routes, so the server can only be made inside the
    // test body.
    std::optional<support::FakeHttp> server_;
    std::optional<support::EnvGuard> api_base_;
    SharedStats stats_ = make_shared_locked<Stats>();
    SharedTarget target_ = make_shared_locked<Target>();
    // Atomic because the poller's thread writes it while the test's thread reads it.
    std::atomic<bool> ended_{false};
    std::jthread thread_;  // last: it ends before the server and the base go

    void serve(const nlohmann::json& routes) {
        server_.emplace(dir_.path(), routes);
        ASSERT_NE(server_->port(), 0) << server_->output();
        // The base carries the server's port, so it can be set only once the server is up, and it
        // must be set before start() lets the poller make its first request.
        api_base_.emplace("TANDREL_API_BASE", server_->base());
    }
};

TEST_F(PollerLoop, NetworkPollerFillsTheFiguresAndRaisesTheUpdateAlert) {
    serve({{"routes",
            {{{"path", "/api/blake_stats_t4.php"},
              {"json",
               {{"ok", true},
                {"miners", 4},
                {"network_hashrate_ghs", 2.5},
                {"block_height", 77},
                {"blake2b_active", true},
                {"miner_latest", "v" + kNewer}}}},
             {{"path", "/api/blake_stats.php"}, {"json", {{"ok", true}, {"miners", 1}}}}}}});
    // Set before the poller starts, so that its first pass already asks for testnet4. The plain
    // route is served as well, with 1 miner instead of 4, so a wrong path would show in the
    // figures.
    target_->lock()->network = "testnet4";
    start(&network_poller);
    ASSERT_TRUE(wait_stats([](const Stats& s) { return s.net_ok; })) << server_->output();
    stop();

    // Taken after stop() has seen the loop end, so no pass is still writing to the record.
    const Stats s = snapshot(*stats_);
    EXPECT_EQ(s.net_miners, 4u);
    EXPECT_EQ(s.net_hashrate_ghs, 2.5);
    EXPECT_EQ(s.net_height, 77u);
    EXPECT_EQ(s.blake2b_active, true);
    EXPECT_EQ(s.latest_version, kNewer);
    EXPECT_TRUE(s.update_available);
    EXPECT_EQ(s.alerts_sent, 1u);
    // Compares the whole ring, so a second alert or any other log line would fail here as well.
    EXPECT_EQ(s.log_ring, std::deque<std::string>{
                              fmt::format("🔔 {} — {}", update_title(kNewer), update_body())});
    const auto requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front()["path"], "/api/blake_stats_t4.php");
}

TEST_F(PollerLoop, BalancePollerAsksWithTheEncodedAddress) {
    serve({{"routes",
            {{{"path", "/api/blake_balance.php?addr=bc1q%20odd%26addr%3Dx"},
              {"json", {{"ok", true}, {"balance_btc", 0.75}, {"maturity_depth", 100}}}}}}});
    {
        // The inner block releases the target's lock before the poller starts and needs to read
        // it.
        auto t = target_->lock();
        t->network = "mainnet";
        t->address = "bc1q odd&addr=x";
    }
    start(&balance_poller);
    ASSERT_TRUE(wait_stats([](const Stats& s) { return s.balance_known; })) << server_->output();
    stop();

    const Stats s = snapshot(*stats_);
    EXPECT_EQ(s.balance_btc, 0.75);
    // The reply names no spendable amount, so it takes the total.
    EXPECT_EQ(s.balance_spendable_btc, 0.75);
    EXPECT_EQ(s.balance_immature_btc, 0.0);
    EXPECT_EQ(s.maturity_depth, 100u);
    EXPECT_TRUE(s.log_ring.empty());
}

TEST_F(PollerLoop, BalancePollerWithoutAnAddressAsksNothing) {
    serve({{"routes", nlohmann::json::array()}});
    // Set to true so that its clearing proves a pass has run; with the flag already false the wait
    // below would end at once and show nothing.
    stats_->lock()->balance_known = true;
    start(&balance_poller);
    ASSERT_TRUE(wait_stats([](const Stats& s) { return !s.balance_known; }));
    stop();
    // Checked after the loop has ended, so no request can still be on its way.
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace tandrel
