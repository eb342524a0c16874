/*
 * Tests the miner's local HTTP interface in two layers. The first calls stats_json and
 * metrics_text directly on Stats records and compares the JSON document and the Prometheus text,
 * with absent snapshots, broken names and figures that are not finite. The second runs api_server
 * on a thread through RunningApi and talks to it over loopback sockets, where kind_of checks each
 * reply's head and length before naming it. These tests cover the Host check, the two-second read
 * time and the cap on connections, so several depend on real timing and on the order in which
 * clients connect.
 */
#include "services/api.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/text.h"
#include "core/version.h"
#include "platform/tcp.h"
#include "services/estimates.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// JSON has no way to write these two, so they must come out as null there, while the Prometheus
// text has NaN, +Inf and -Inf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kAddr = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
// The first six and the last four characters of kAddr. The Orvants snapshot lists its miners in
// this form, so the user's own row has to be found by it, while the Pellix snapshot carries the
// full address.
const std::string kMasked = "bc1qw5…f3t4";

SessionView group(std::string name, std::string pool, std::vector<std::size_t> workers,
                  PoolMode mode) {
    SessionView g;
    g.name = std::move(name);
    g.pool = std::move(pool);
    g.workers = std::move(workers);
    g.mode = mode;
    return g;
}

// Three workers: GPU 0 and the CPU mine the window pool, GPU 1 a custom one
// (the CPU is listed there too, but the first group that lists it counts).
// The CPU's hashrate and offline flag are missing from their lists.
Stats rich_stats(Instant now) {
    Stats s;
    s.address = kAddr;
    s.pool = "pool.example:23114";
    s.pool_name = "ORVANTS";
    s.worker = "rig1";
    s.network = "mainnet";
    s.mode = PoolMode::Orvants;
    s.worker_names = {"GPU 0", "GPU 1", "CPU"};
    s.worker_ghs = {1.5, 2.25};
    s.worker_offline = {false, true};
    s.groups = {group("Window", "pool.example:23114", {0, 2}, PoolMode::Orvants),
                group("Mine", "other.example:3333", {2, 1}, PoolMode::Custom)};
    s.groups[0].connected = true;
    s.groups[0].difficulty = 64;
    s.groups[0].hashrate_ghs = 1.5;
    s.groups[0].shares_accepted = 7;
    s.groups[0].shares_rejected = 1;
    s.groups[1].wrong_algo = true;
    s.alerts_sent = 4;
    // The three balances agree with each other: 1.25 spendable and 0.25 immature make 1.5.
    s.balance_known = true;
    s.balance_btc = 1.5;
    s.balance_spendable_btc = 1.25;
    s.balance_immature_btc = 0.25;
    s.maturity_depth = 100;
    s.best_share_diff = 12345.5;
    s.blake2b_active = true;
    s.blocks = 2;
    s.connected = true;
    s.difficulty = 64;
    s.donation_blocks = 1;
    s.hashrate_ghs = 3.75;
    s.net_hashrate_ghs = 900.5;
    s.net_height = 123456;
    s.net_miners = 42;
    s.net_ok = true;
    s.net_difficulty = 1e6;
    s.shares_accepted = 10;
    s.shares_rejected = 2;
    // 90.7 seconds, chosen to tell the two outputs apart: the JSON gives whole seconds, 90, and
    // the metrics give 90.7.
    s.first_connect = now - std::chrono::milliseconds(90'700);

    PellixInfo p;
    // The second row is the user. The slice expected for it, 25 percent, is 1 out of 3 + 1, and
    // its 12.5 comes back as the tenure in days.
    p.members = {{"someone", 30, 1, 3, 0, true}, {kAddr, 12.5, 1, 1, 0, true}};
    p.candidates = 2;
    p.workers = 5;
    p.blocks = 9;
    p.hashrate_ths = 2;
    // In satoshis; at 100,000,000 to the bitcoin the document shows 3.125.
    p.reward_sats = 312'500'000;
    s.pellix = p;

    RotavenInfo r;
    r.current = "sup A";
    r.suppliers = {"sup A", "sup B"};
    r.miners = 7;
    r.hashrate_ths = 1.5;
    s.rotaven = r;

    OrvantsInfo o;
    // The first row is the user under the masked address. Its 5,000,000 satoshis appear as a
    // payout of 0.05 BTC, and both rows together, 12,000,000, as the 0.12 BTC that goes to the
    // window.
    o.miners = {{kMasked, 12.5, 5'000'000, 0, 1, true}, {"stranger", 87.5, 7'000'000, 0, 1, true}};
    o.pool_ghs = 500;
    o.gateways = 3;
    o.fill_percent = 80;
    o.identities = 2;
    o.node_height = 900;
    s.orvants = o;
    return s;
}

}  // namespace

TEST(StatsJson, TheWholeDocument) {
    const Instant now = std::chrono::steady_clock::now();
    const Stats s = rich_stats(now);
    // The three "see below" texts are placeholders, replaced before the comparison because their
    // values come from the estimate functions and the build.
    json expected = json::parse(R"({
      "address": "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
      "alerts_sent": 4,
      "balance_btc": 1.5, "balance_immature_btc": 0.25, "balance_spendable_btc": 1.25,
      "best_share_diff": 12345.5,
      "blake2b_active": true,
      "blocks": 2,
      "connected": true,
      "difficulty": 64.0,
      "donation_blocks": 1,
      "groups": [
        {"connected": true, "difficulty": 64.0, "hashrate_ghs": 1.5, "mode": "ORVANTS",
         "name": "Window", "pool": "pool.example:23114", "shares_accepted": 7,
         "shares_rejected": 1, "workers": [0, 2], "wrong_algo": false},
        {"connected": false, "difficulty": 0.0, "hashrate_ghs": 0.0, "mode": "CUSTOM",
         "name": "Mine", "pool": "other.example:3333", "shares_accepted": 0,
         "shares_rejected": 0, "workers": [2, 1], "wrong_algo": true}
      ],
      "hashrate_ghs": 3.75,
      "maturity_depth": 100,
      "mode": "ORVANTS",
      "net": {"hashrate_ghs": 900.5, "height": 123456, "miners": 42, "ok": true},
      "network": "mainnet",
      "orvants": {
        "estimate_upper_bound": true, "expected_btc_day": "see below", "fee_bps": 40,
        "fill_pct": 80.0, "gateways": 3, "identities": 2, "in_window": true,
        "node_height": 900, "payout_btc": 0.05, "pool_ghs": 500.0, "share_pct": 12.5,
        "to_window_btc": 0.12
      },
      "paused": false,
      "pellix": {
        "blocks": 9, "candidates": 2, "eligible": true, "expected_btc_day": "see below",
        "hashrate_ths": 2.0, "listed": true, "reward_btc": 3.125, "slice_pct": 25.0,
        "tenure_days": 12.5, "workers": 5
      },
      "pool": "pool.example:23114",
      "rotaven": {"current": "sup A", "hashrate_ths": 1.5, "miners": 7,
                  "suppliers": ["sup A", "sup B"]},
      "shares_accepted": 10,
      "shares_rejected": 2,
      "ts": 1700000000,
      "uptime_s": 90,
      "version": "see below",
      "worker": "rig1",
      "workers": [
        {"ghs": 1.5, "mode": "ORVANTS", "name": "GPU 0", "offline": false, "pool": "Window"},
        {"ghs": 2.25, "mode": "CUSTOM", "name": "GPU 1", "offline": true, "pool": "Mine"},
        {"ghs": 0.0, "mode": "ORVANTS", "name": "CPU", "offline": false, "pool": "Window"}
      ]
    })");
    // Taken from the functions themselves, so this test checks that the figures are passed on, not
    // how they are worked out. The two checks for more than zero keep an estimate that came out as
    // nothing from passing unnoticed.
    expected["orvants"]["expected_btc_day"] = orvant_btc_per_day(s, *s.orvants);
    expected["pellix"]["expected_btc_day"] = pellix_btc_per_day(s, *s.pellix, 25.0);
    expected["version"] = std::string(running_version());
    EXPECT_GT(orvant_btc_per_day(s, *s.orvants), 0.0);
    EXPECT_GT(pellix_btc_per_day(s, *s.pellix, 25.0), 0.0);

    // Both clocks are given: the steady one for the uptime, and the wall time that appears as
    // "ts". That makes the whole document predictable.
    const json got = stats_json(s, ApiClock{now, 1'700'000'000});
    // Counts the top-level keys on their own, so a key added or lost shows up as a number before
    // the long comparison.
    EXPECT_EQ(got.size(), 29u);
    EXPECT_EQ(got, expected) << got.dump(2);
}

TEST(StatsJson, BeforeAnySnapshotAndWithTheBalanceUnknown) {
    Stats s;
    s.worker_names = {"CPU"};
    // The one worker has a NaN rate and the total is infinite. Both must reach the client as null,
    // which is why the document is dumped to text and parsed again here.
    s.worker_ghs = {kNaN};
    s.hashrate_ghs = kInf;
    s.maturity_depth = 100;  // not shown while the balance is unknown
    s.balance_btc = 2;
    const std::string text = stats_json(s, ApiClock{std::chrono::steady_clock::now(), 0}).dump();

    const json doc = json::parse(text);
    for (const char* key :
         {"pellix", "rotaven", "orvants", "balance_btc", "balance_spendable_btc",
          "balance_immature_btc", "maturity_depth", "blake2b_active", "hashrate_ghs"}) {
        EXPECT_TRUE(doc.at(key).is_null()) << key;
    }
    // No first connection has been recorded, so the uptime is 0 and not null.
    EXPECT_EQ(doc["uptime_s"], 0);
    EXPECT_EQ(doc["ts"], 0);
    EXPECT_EQ(doc["mode"], "QUIVEL");
    // The worker is in no group, so it has neither a pool nor a mode of its own, although the
    // record as a whole has one.
    EXPECT_EQ(doc["workers"], json::parse(R"([{"ghs": null, "mode": null, "name": "CPU",
                                                "offline": false, "pool": null}])"));
    EXPECT_EQ(doc["groups"], json::array());
    // Compact, keys sorted: "address" first and "workers" last.
    EXPECT_TRUE(text.starts_with(R"({"address":"","alerts_sent":0,"balance_btc":null,)")) << text;
    EXPECT_TRUE(text.ends_with(R"("worker":"","workers":[{"ghs":null,"mode":null,"name":"CPU",)"
                               R"("offline":false,"pool":null}]})"))
        << text;
}

// The maturity depth needs two things: a known balance and a depth other than zero. The balance
// needs only the first.
TEST(StatsJson, BalanceAndMaturityDepth) {
    struct Case {
        bool known;
        std::uint64_t depth;
        json balance;
        json maturity;
    } cases[] = {
        {false, 0, nullptr, nullptr},
        {false, 100, nullptr, nullptr},
        {true, 0, 0.5, nullptr},
        {true, 100, 0.5, 100},
    };
    for (const auto& c : cases) {
        Stats s;
        s.balance_known = c.known;
        s.balance_btc = 0.5;
        s.maturity_depth = c.depth;
        const json doc = stats_json(s);
        EXPECT_EQ(doc["balance_btc"], c.balance) << c.known << " " << c.depth;
        EXPECT_EQ(doc["maturity_depth"], c.maturity) << c.known << " " << c.depth;
    }
}

TEST(StatsJson, TheUserMissingFromThePoolSnapshots) {
    Stats s = rich_stats(std::chrono::steady_clock::now());
    // Matches neither the full addresses of the Pellix members nor the masked ones of the Orvants
    // miners, so both snapshots are present but hold no row for the user.
    s.address = "bc1qsomebodyelse0000000000000000000000000";
    s.pool = "pool.example:23113";
    const json doc = stats_json(s);
    EXPECT_EQ(doc["pellix"]["listed"], false);
    EXPECT_EQ(doc["pellix"]["eligible"], false);
    EXPECT_TRUE(doc["pellix"]["slice_pct"].is_null());
    EXPECT_TRUE(doc["pellix"]["expected_btc_day"].is_null());
    EXPECT_TRUE(doc["pellix"]["tenure_days"].is_null());
    EXPECT_EQ(doc["orvants"]["in_window"], false);
    EXPECT_TRUE(doc["orvants"]["payout_btc"].is_null());
    EXPECT_TRUE(doc["orvants"]["share_pct"].is_null());
    // Absence does not look the same in both pools: the Orvants estimate becomes 0, the Pellix one
    // above is null.
    EXPECT_EQ(doc["orvants"]["expected_btc_day"], 0.0);
    EXPECT_EQ(doc["orvants"]["estimate_upper_bound"], false);

    // Listed but not in the draw: no slice, so no estimate either.
    s = rich_stats(std::chrono::steady_clock::now());
    // Row 1 is the user's own in rich_stats. The tenure belongs to the listing and stays; the
    // slice and the estimate depend on being in the draw and go.
    s.pellix->members[1].eligible = false;
    const json listed = stats_json(s)["pellix"];
    EXPECT_EQ(listed["listed"], true);
    EXPECT_EQ(listed["eligible"], false);
    EXPECT_EQ(listed["tenure_days"], 12.5);
    EXPECT_TRUE(listed["slice_pct"].is_null());
    EXPECT_TRUE(listed["expected_btc_day"].is_null());
}

TEST(StatsJson, InvalidUtf8InANameIsReplacedNotThrown) {
    Stats s;
    // Two invalid bytes that must become two replacement characters, and a name with a zero byte
    // inside. The length of 4 is given because the string would otherwise end at the zero.
    s.worker_names = {"GPU \xff\xfe name", std::string("ok\0x", 4)};
    s.groups = {group("pool \xc3", "h:1", {0}, PoolMode::Custom)};
    std::string text;
    // The default error handler of dump throws on invalid UTF-8, so whoever writes this document
    // out has to ask for replacement, as is done here.
    ASSERT_NO_THROW(text = stats_json(s).dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_TRUE(is_valid_utf8(text));
    const json doc = json::parse(text);
    EXPECT_EQ(doc["workers"][0]["name"], "GPU \xEF\xBF\xBD\xEF\xBF\xBD name");
    EXPECT_EQ(doc["workers"][0]["pool"], "pool \xEF\xBF\xBD");
    EXPECT_EQ(doc["workers"][1]["name"], std::string("ok\0x", 4));

    std::string metrics;
    // The metrics are built as plain text with no JSON writer to mend them, so metrics_text has to
    // return valid UTF-8 by itself.
    ASSERT_NO_THROW(metrics = metrics_text(s));
    EXPECT_TRUE(is_valid_utf8(metrics));
    EXPECT_NE(metrics.find("worker=\"GPU \xEF\xBF\xBD\xEF\xBF\xBD name\""), std::string::npos)
        << metrics;
}

TEST(MetricsText, GaugesInOrderWithPlainNumbers) {
    const Instant now = std::chrono::steady_clock::now();
    Stats s;
    s.hashrate_ghs = 3.0;
    s.connected = true;
    s.blocks = 1;
    // The largest 64-bit value. It must be printed digit for digit; on the way through a double it
    // would be rounded.
    s.shares_accepted = 18446744073709551615u;
    s.shares_rejected = 0;
    s.best_share_diff = 0.1;
    // This and the 1e-7 below would get an exponent from the usual number formatting. The expected
    // text writes both out in full.
    s.difficulty = 1e21;
    s.net_hashrate_ghs = 1e-7;
    s.net_miners = 12;
    s.first_connect = now - 2500ms;
    s.worker_names = {"GPU 0", "CPU"};
    s.worker_ghs = {1.25};
    // The double quotes in the name come out as single ones, since a double quote would end the
    // label's value. "CPU" is in no group and has no rate in the list, so its line has an empty
    // pool and reads 0.
    s.groups = {group("Main \"pool\"", "h:1", {0}, PoolMode::Quivel)};
    EXPECT_EQ(
        metrics_text(s, now),
        "# HELP tandrel_hashrate_ghs total hashrate in GH/s\n"
        "# TYPE tandrel_hashrate_ghs gauge\n"
        "tandrel_hashrate_ghs 3\n"
        "# HELP tandrel_connected 1 if the stratum session is up\n"
        "# TYPE tandrel_connected gauge\n"
        "tandrel_connected 1\n"
        "# HELP tandrel_paused 1 if mining is paused\n"
        "# TYPE tandrel_paused gauge\n"
        "tandrel_paused 0\n"
        "# HELP tandrel_blocks_found blocks found this session\n"
        "# TYPE tandrel_blocks_found gauge\n"
        "tandrel_blocks_found 1\n"
        "# HELP tandrel_shares_accepted shares accepted this session\n"
        "# TYPE tandrel_shares_accepted gauge\n"
        "tandrel_shares_accepted 18446744073709551615\n"
        "# HELP tandrel_shares_rejected shares rejected this session\n"
        "# TYPE tandrel_shares_rejected gauge\n"
        "tandrel_shares_rejected 0\n"
        "# HELP tandrel_best_share_diff best share difficulty this session\n"
        "# TYPE tandrel_best_share_diff gauge\n"
        "tandrel_best_share_diff 0.1\n"
        "# HELP tandrel_difficulty current share difficulty\n"
        "# TYPE tandrel_difficulty gauge\n"
        "tandrel_difficulty 1000000000000000000000\n"
        "# HELP tandrel_net_hashrate_ghs tandrelMiner network hashrate in GH/s\n"
        "# TYPE tandrel_net_hashrate_ghs gauge\n"
        "tandrel_net_hashrate_ghs 0.0000001\n"
        "# HELP tandrel_net_miners tandrelMiner miners online\n"
        "# TYPE tandrel_net_miners gauge\n"
        "tandrel_net_miners 12\n"
        "# HELP tandrel_uptime_seconds seconds since first connect\n"
        "# TYPE tandrel_uptime_seconds gauge\n"
        "tandrel_uptime_seconds 2.5\n"
        "# HELP tandrel_worker_hashrate_ghs per-worker hashrate in GH/s\n"
        "# TYPE tandrel_worker_hashrate_ghs gauge\n"
        "tandrel_worker_hashrate_ghs{worker=\"GPU 0\",index=\"0\",pool=\"Main 'pool'\"} 1.25\n"
        "tandrel_worker_hashrate_ghs{worker=\"CPU\",index=\"1\",pool=\"\"} 0\n");
}

TEST(MetricsText, BalanceAndPoolGaugesOnlyWhenKnown) {
    const Instant now = std::chrono::steady_clock::now();
    // Lists the gauges in the order of their "# TYPE " lines. The 7 is the length of that marker;
    // the name runs from there to the next space, and the search goes on from the name.
    auto names = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; (at = text.find("# TYPE ", at)) != std::string::npos;) {
            at += 7;
            out.push_back(text.substr(at, text.find(' ', at) - at));
        }
        return out;
    };
    const std::vector<std::string> always = {
        "tandrel_hashrate_ghs",    "tandrel_connected",       "tandrel_paused",
        "tandrel_blocks_found",    "tandrel_shares_accepted", "tandrel_shares_rejected",
        "tandrel_best_share_diff", "tandrel_difficulty",      "tandrel_net_hashrate_ghs",
        "tandrel_net_miners",      "tandrel_uptime_seconds",
    };
    const std::vector<std::string> balance = {
        "tandrel_balance_btc", "tandrel_balance_spendable_btc", "tandrel_balance_immature_btc"};
    const std::vector<std::string> orvants = {
        "tandrel_orvants_share_pct", "tandrel_orvants_window_fill_pct", "tandrel_orvants_pool_ghs"};
    const std::vector<std::string> pellix = {
        "tandrel_pellix_slice_pct", "tandrel_pellix_candidates", "tandrel_pellix_hashrate_ths"};
    // Builds the expected order: the fixed gauges, then balance, Orvants and Pellix where present,
    // and the per-worker gauge last. That one is expected even from a record without workers,
    // where it has a heading but no samples.
    auto expect = [&](bool with_balance, bool with_orvants, bool with_pellix) {
        std::vector<std::string> want = always;
        if (with_balance) want.insert(want.end(), balance.begin(), balance.end());
        if (with_orvants) want.insert(want.end(), orvants.begin(), orvants.end());
        if (with_pellix) want.insert(want.end(), pellix.begin(), pellix.end());
        want.push_back("tandrel_worker_hashrate_ghs");
        return want;
    };

    Stats bare;
    EXPECT_EQ(names(metrics_text(bare, now)), expect(false, false, false));
    Stats full = rich_stats(now);
    const std::string text = metrics_text(full, now);
    EXPECT_EQ(names(text), expect(true, true, true));
    EXPECT_NE(text.find("\ntandrel_orvants_share_pct 12.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntandrel_pellix_slice_pct 25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntandrel_uptime_seconds 90.7\n"), std::string::npos) << text;
    // Takes away two of the three optional parts, to show that Pellix stays without them.
    full.balance_known = false;
    full.orvants.reset();
    EXPECT_EQ(names(metrics_text(full, now)), expect(false, false, true));

    // Not in the window nor in the draw: the two shares read 0.
    full = rich_stats(now);
    // Close to "stranger", which is a name in the Orvants list, but not equal to it. The gauges
    // remain and read 0, where the JSON document gives null for the same shares.
    full.address = "stranger2";
    const std::string outside = metrics_text(full, now);
    EXPECT_NE(outside.find("\ntandrel_orvants_share_pct 0\n"), std::string::npos) << outside;
    EXPECT_NE(outside.find("\ntandrel_pellix_slice_pct 0\n"), std::string::npos) << outside;
}

TEST(MetricsText, StrangeNamesAndValuesStayValidForThePrometheusParser) {
    // A name that would end the label value and the line early, and figures
    // that are not numbers.
    Stats s;
    // Holds the three characters that matter inside a label: the quote becomes a single quote, the
    // backslash is doubled, and the line feed is written as a backslash and an n.
    s.worker_names = {"q\"b\\s\nx", "GPU 1"};
    s.worker_ghs = {kNaN, -kInf};
    s.best_share_diff = kInf;
    s.hashrate_ghs = kNaN;
    s.balance_known = true;
    s.groups = {group("pool \"A\" \\ \n", "h:1", {0}, PoolMode::Custom)};
    // Empty snapshots are enough to bring in the optional gauges, so the parser below gets to see
    // every group of them.
    s.pellix = PellixInfo{};
    s.orvants = OrvantsInfo{};
    const std::string text = metrics_text(s);
    EXPECT_NE(text.find("{worker=\"q'b\\\\s\\nx\",index=\"0\",pool=\"pool 'A' \\\\ \\n\"} NaN\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\ntandrel_best_share_diff +Inf\n"), std::string::npos) << text;
    EXPECT_NE(text.find("index=\"1\",pool=\"\"} -Inf\n"), std::string::npos) << text;

    TempDir dir;
    const auto input = dir.path() / "metrics.txt";
    std::ofstream(input, std::ios::binary) << text;
    // Has the text read by a separate Prometheus parser, so the format is not judged by this
    // test's own expectations alone. The script prints one JSON array for each sample: name,
    // labels and value.
    const ProgramResult r = run_program(
        "/usr/bin/python3 " TANDREL_TEST_TOOLS "/check_metrics.py < '" + input.string() + "'");
    ASSERT_EQ(r.code, 0) << "the Prometheus parser refused the text:\n" << text;

    std::vector<json> samples;
    // Goes through the output line by line. A last line without a line feed is still taken, after
    // which `at` stands at the end and the loop stops.
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t lf = r.out.find('\n', at);
        samples.push_back(json::parse(r.out.substr(at, lf - at), nullptr, false));
        EXPECT_FALSE(samples.back().is_discarded()) << r.out;
        at = lf == std::string::npos ? r.out.size() : lf + 1;
    }
    ASSERT_EQ(samples.size(), 22u) << r.out;  // 20 gauges and two worker lines
    // The script gives such values as strings, since its own output is JSON.
    EXPECT_EQ(samples[0], json::parse(R"(["tandrel_hashrate_ghs", {}, "nan"])"));
    // The parser has undone the escapes, so the backslash is single again and the line feed is
    // real. Only the quotes stay changed.
    const json worker =
        json::array({"tandrel_worker_hashrate_ghs",
                     {{"worker", "q'b\\s\nx"}, {"index", "0"}, {"pool", "pool 'A' \\ \n"}},
                     "nan"});
    // The twenty gauges take places 0 to 19, so the workers' lines are 20 and 21.
    EXPECT_EQ(samples[20], worker) << r.out;
    EXPECT_EQ(samples[21][2], "-inf") << r.out;
}

// --- the server, over real loopback sockets --------------------------------

namespace {

// The API server on a port the system picks, read back from its log line.
class RunningApi {
  public:
    // Starts the server and waits until its start line is in the log. If none comes, port_ stays
    // 0, which is why the tests check the port before they use it.
    explicit RunningApi(Stats stats) : stats_(make_shared_locked(std::move(stats))) {
        // jthread passes its stop token as the first argument. Port 0 lets the system pick a free
        // one, so tests running side by side do not collide.
        thread_ = std::jthread(api_server, stats_, std::uint16_t{0});
        const std::string prefix = "api: http://127.0.0.1:";
        // At most 500 turns of 10 ms, about five seconds.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            {
                // The lock is held only inside this block. The server needs it to write its log
                // line, so sleeping with it held would keep that line from ever coming.
                auto s = stats_->lock();
                for (const std::string& line : s->log_ring) {
                    if (line.starts_with(prefix)) {
                        // stoi stops at the first character that is no digit, here the '/' after
                        // the port.
                        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
                        log_line_ = line;
                    }
                }
            }
            if (port_ == 0) std::this_thread::sleep_for(10ms);
        }
    }

    std::uint16_t port() const { return port_; }
    const std::string& log_line() const { return log_line_; }
    SharedStats& stats() { return stats_; }
    std::jthread& thread() { return thread_; }

  private:
    SharedStats stats_;
    // Declared after stats_ and so destroyed before it: the jthread asks the server to stop and
    // joins it first.
    std::jthread thread_;
    std::uint16_t port_ = 0;
    std::string log_line_;
};

// A point in time, not a length: it has to be made anew for each call that is to have the full
// wait.
platform::Deadline in(std::chrono::milliseconds d) {
    return std::chrono::steady_clock::now() + d;
}

// Sends `pieces` one after the other, each after `gap`, then reads the
// whole reply until the server closes.
std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                     std::chrono::milliseconds gap = 0ms) {
    auto sock = platform::tcp_connect("127.0.0.1:" + std::to_string(port), 2s);
    EXPECT_TRUE(sock.has_value());
    if (!sock) return {};
    // With no pieces nothing is sent at all, which is how the tests play a silent client. The gap
    // falls between pieces, not before the first.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(gap);
        EXPECT_EQ(platform::send_all_within(*sock, pieces[i], in(5000ms)).status,
                  platform::IoStatus::Done);
    }
    std::string reply;
    std::array<char, 16384> buf;
    for (;;) {
        // Each read gets a fresh ten seconds. The only good end is an orderly close; a timeout or
        // a reset is reported as a failure, and what had arrived by then is returned.
        const auto got = platform::recv_within(*sock, buf, in(10000ms));
        if (got.status != platform::IoStatus::Done) {
            EXPECT_EQ(got.status, platform::IoStatus::Closed) << "the reply must end cleanly";
            return reply;
        }
        reply.append(buf.data(), got.bytes);
    }
}

// The whole reply, compared byte for byte in kind_of, so a refusal with a body or a further header
// would not pass for one.
const std::string kForbidden =
    "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string ok_head(std::string_view type, std::size_t length) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

enum class Served { Json, Metrics, Forbidden };

// Lets a failed comparison print the kind of reply by name.
std::ostream& operator<<(std::ostream& out, Served s) {
    return out << (s == Served::Json ? "JSON" : s == Served::Metrics ? "metrics" : "403");
}

// Which reply came back, after checking its head and length exactly.
Served kind_of(const std::string& reply) {
    if (reply == kForbidden) return Served::Forbidden;
    const std::size_t end = reply.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << reply;
    // A reply without a complete head has already failed the test above; the value returned only
    // lets the function finish.
    if (end == std::string::npos) return Served::Forbidden;
    const std::string body = reply.substr(end + 4);
    // The body decides the kind and the head must then agree with it. As the length is that of the
    // bytes received, a reply cut short fails here too.
    const bool metrics = body.starts_with("# HELP ");
    EXPECT_EQ(reply.substr(0, end + 4),
              ok_head(metrics ? "text/plain; version=0.0.4" : "application/json", body.size()));
    if (!metrics) {
        EXPECT_FALSE(json::parse(body, nullptr, false).is_discarded()) << body;
    }
    return metrics ? Served::Metrics : Served::Json;
}

// `count` connections that send nothing, each accepted before the next.
std::vector<platform::Socket> silent_clients(std::uint16_t port, std::size_t count) {
    std::vector<platform::Socket> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto sock = platform::tcp_connect("127.0.0.1:" + std::to_string(port), 2s);
        EXPECT_TRUE(sock.has_value());
        if (sock) out.push_back(std::move(*sock));
        // Gives the server time to accept this client before the next one connects, so the order
        // in the vector is the order of age. PastTheCapTheOldestWaitingClientGoes relies on that.
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    return out;
}

// How long a whole metrics request takes, after checking its reply.
std::chrono::steady_clock::duration timed_metrics(std::uint16_t port) {
    // The time covers connecting, sending and reading to the close, so any wait for another client
    // shows in it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kind_of(exchange(port, {"GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n"})),
              Served::Metrics);
    return std::chrono::steady_clock::now() - start;
}

// Whether the server has closed `sock` without a reply, seen within `wait`.
bool closed_unanswered(const platform::Socket& sock, std::chrono::milliseconds wait) {
    std::array<char, 64> buf;
    return platform::recv_within(sock, buf, in(wait)).status == platform::IoStatus::Closed;
}

}  // namespace

TEST(ApiServer, LogsWhereItListensAndEndsOnStop) {
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0) << "no start line in the log";
    EXPECT_EQ(api.log_line(), "api: http://127.0.0.1:" + std::to_string(api.port()) +
                                  "/  (JSON)  ·  /metrics  (Prometheus)");
    EXPECT_EQ(kind_of(exchange(api.port(), {"GET / HTTP/1.0\r\n\r\n"})), Served::Json);

    // A client that connects and says nothing does not hold up the end.
    auto silent = platform::tcp_connect("127.0.0.1:" + std::to_string(api.port()), 2s);
    ASSERT_TRUE(silent.has_value());
    // Lets the server accept the silent client, so that the stop comes while it is waiting for a
    // request.
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    api.thread().request_stop();
    api.thread().join();
    // One second is less than the two-second read time, so a server that first waited for the
    // silent client to run out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(platform::tcp_connect("127.0.0.1:" + std::to_string(api.port()), 1s))
        << "the port is let go";
}

TEST(ApiServer, APortInUseIsLoggedAndTheThreadEnds) {
    // Keeps the port taken until the end of the test.
    auto taken = platform::tcp_listen_loopback(0);
    ASSERT_TRUE(taken.ok());
    const std::uint16_t port = platform::local_port(*taken.value);
    SharedStats stats = make_shared_locked(Stats{});
    // Nobody asks for a stop, and the server runs on this very thread. The call can come back only
    // because the server gives up by itself.
    std::stop_source never;
    api_server(never.get_token(), stats, port);  // returns at once
    // The failure is the only line: there is no start line for a server that does not listen.
    EXPECT_EQ(stats->lock()->log_ring,
              (std::deque<std::string>{"api: cannot bind 127.0.0.1:" + std::to_string(port) +
                                       " — Address already in use"}));
}

TEST(ApiServer, HostCheckAndPaths) {
    RunningApi api(rich_stats(std::chrono::steady_clock::now()));
    ASSERT_NE(api.port(), 0);
    const std::string port = std::to_string(api.port());
    // Longer than the 2048 bytes named in the cases below, so the Host line comes after that
    // limit.
    const std::string long_path = "/" + std::string(3000, 'a');
    struct Case {
        const char* what;
        std::string request;
        Served want;
    } cases[] = {
        {"metrics, host with the port, any case",
         "GET /metrics HTTP/1.0\r\nHost: LOCALHOST:" + port + "\r\n\r\n", Served::Metrics},
        {"another port", "GET /metrics HTTP/1.0\r\nHost: localhost:9999\r\n\r\n",
         Served::Forbidden},
        {"another host", "GET /metrics HTTP/1.0\r\nHost: evil.example\r\n\r\n", Served::Forbidden},
        {"another host on this port", "GET / HTTP/1.0\r\nHost: evil.example:" + port + "\r\n\r\n",
         Served::Forbidden},
        {"a name ending like ours", "GET / HTTP/1.0\r\nHost: evil.localhost\r\n\r\n",
         Served::Forbidden},
        {"no host line", "GET /metrics HTTP/1.0\r\nAccept: */*\r\n\r\n", Served::Metrics},
        {"127.0.0.1", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", Served::Json},
        {"[::1]", "GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", Served::Json},
        {"blanks and case in the name", "GET /metrics HTTP/1.0\r\n  hOsT :\t localhost  \r\n\r\n",
         Served::Metrics},
        {"two host lines, the first good",
         "GET /metrics HTTP/1.0\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", Served::Metrics},
        {"two host lines, the first bad",
         "GET /metrics HTTP/1.0\r\nHost: evil.example\r\nHost: localhost\r\n\r\n",
         Served::Forbidden},
        {"a long path pushes the host line past 2048 bytes",
         "GET " + long_path + " HTTP/1.0\r\nHost: evil.example\r\n\r\n", Served::Forbidden},
        {"a long path, even with a good host",
         "GET " + long_path + " HTTP/1.0\r\nHost: localhost\r\n\r\n", Served::Forbidden},
        {"POST to another path", "POST /api/v1 HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}",
         Served::Json},
        {"POST to metrics", "POST /metrics HTTP/1.0\r\n\r\n", Served::Metrics},
        {"metrics with a query", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", Served::Metrics},
        {"metrics with a further segment", "GET /metrics/all HTTP/1.0\r\n\r\n", Served::Metrics},
        {"the path's case counts", "GET /METRICS HTTP/1.0\r\n\r\n", Served::Json},
        {"only a request line", "GET /metrics\n\n", Served::Metrics},
        {"bare line feeds", "GET /metrics HTTP/1.0\nHost: localhost\n\n", Served::Metrics},
        {"a host line in the body does not count",
         "POST / HTTP/1.0\r\nContent-Length: 20\r\n\r\nHost: evil.example\r\n", Served::Json},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_of(exchange(api.port(), {c.request})), c.want) << c.what;
    }
}

TEST(ApiServer, ARequestInPiecesIsJudgedWhole) {
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    // The cut goes through the header's name, "Ho" and "st:". A server that looked at each piece
    // alone would see no Host line and serve the request.
    EXPECT_EQ(
        kind_of(exchange(api.port(),
                         {"GET /metrics HTTP/1.0\r\nHo", "st: evil.example\r\n", "\r\n"}, 50ms)),
        Served::Forbidden);
    // Here the blank line that ends the head is cut, with its last line feed arriving alone, so
    // the end has to be looked for across pieces.
    EXPECT_EQ(kind_of(exchange(api.port(), {"GET /met", "rics HTTP/1.0\r\n\r", "\n"}, 50ms)),
              Served::Metrics);
}

TEST(ApiServer, SilentClientGetsTheDocumentAndAnUnfinishedHeadIsRefused) {
    // Both wait out the 2-second read time.
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    // A client that sent nothing gets the JSON document once its time is up, while a head that was
    // begun but not finished is refused, even though its Host line is a good one.
    EXPECT_EQ(kind_of(exchange(api.port(), {})), Served::Json);
    EXPECT_EQ(kind_of(exchange(api.port(), {"GET /metrics HTTP/1.0\r\nHost: localhost\r\n"})),
              Served::Forbidden);
}

TEST(ApiServer, ALongRequestBodyStillGetsItsReply) {
    // The server reads only the head; the unread rest must not cost the
    // client its reply.
    Stats s = rich_stats(std::chrono::steady_clock::now());
    // Two thousand long names make a reply far larger than that of an empty record, so a
    // connection cut off early would lose part of it.
    s.worker_names.assign(2000, "a worker with a rather long name");
    RunningApi api(std::move(s));
    ASSERT_NE(api.port(), 0);
    // 256 KiB, sent as a second piece after the head. Closing a TCP socket with received data
    // still unread can send a reset, and a reset can make the client lose a reply it has not read
    // yet.
    const std::string body(256 * 1024, 'x');
    const std::string reply = exchange(
        api.port(),
        {"POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body});
    ASSERT_EQ(kind_of(reply), Served::Json);
    // The full number of workers shows that the reply came through to its end.
    EXPECT_EQ(json::parse(reply.substr(reply.find("\r\n\r\n") + 4))["workers"].size(), 2000u);
}

TEST(ApiServer, ServesWhatTheRecordsHoldNow) {
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    {
        // The records change after the server has started, under the lock it also takes. The block
        // ends before the request is sent, since the reply needs that lock.
        auto s = api.stats()->lock();
        s->worker_names = {"GPU \xff"};
        s->worker_ghs = {kNaN};
        s->shares_accepted = 5;
    }
    const std::string reply = exchange(api.port(), {"GET / HTTP/1.0\r\n\r\n"});
    ASSERT_EQ(kind_of(reply), Served::Json);
    const json doc = json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    EXPECT_EQ(doc["shares_accepted"], 5);
    EXPECT_EQ(doc["workers"][0]["name"], "GPU \xEF\xBF\xBD");
    // The broken name and the NaN go through the real server here, so its own way of writing the
    // document out is tested and not only stats_json.
    EXPECT_TRUE(doc["workers"][0]["ghs"].is_null());
    const std::string metrics = exchange(api.port(), {"GET /metrics HTTP/1.0\r\n\r\n"});
    EXPECT_NE(metrics.find("\ntandrel_shares_accepted 5\n"), std::string::npos) << metrics;
}

TEST(ApiServer, SilentClientsDoNotDelayAnother) {
    // None may hold the server for its read time, nor may all of them together.
    RunningApi api(rich_stats(std::chrono::steady_clock::now()));
    ASSERT_NE(api.port(), 0);
    // The largest round leaves exactly one place free, which the metrics client takes, so the cap
    // never forces anyone out. The clients of a round are closed at its end, when `held` goes.
    for (std::size_t silent : {std::size_t{4}, std::size_t{8}, kApiMaxConnections - 1}) {
        const auto held = silent_clients(api.port(), silent);
        // Two seconds is the read time of a single client, so waiting out even one of them would
        // be too slow.
        EXPECT_LT(timed_metrics(api.port()), 2s) << silent << " silent clients";
        for (const auto& sock : held) {
            EXPECT_FALSE(closed_unanswered(sock, 0ms)) << "nobody was put out";
        }
    }
}

TEST(ApiServer, AClientSendingByteByByteKeepsItsOwnReadTime) {
    // The read time counts from the connection, not from the last byte: one
    // that finishes inside it is served, one that does not is refused; and
    // neither holds up a client that comes meanwhile.
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    // The request has 42 bytes. At 40 ms a byte it is through after about 1.7 seconds, inside the
    // two-second read time; at 150 ms it would take over six.
    const struct {
        std::chrono::milliseconds gap;
        Served want;
    } cases[] = {{40ms, Served::Metrics}, {150ms, Served::Forbidden}};
    for (const auto& c : cases) {
        std::string reply;
        std::thread slow([&] {
            auto sock = platform::tcp_connect("127.0.0.1:" + std::to_string(api.port()), 2s);
            // In a lambda this leaves only the lambda. The reply then stays empty, and kind_of
            // reports it below.
            ASSERT_TRUE(sock.has_value());
            const std::string request = "GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n";
            std::array<char, 16384> buf;
            std::size_t sent = 0;
            for (;;) {
                if (sent < request.size()) {
                    // The result is not looked at: in the slow case the server may have refused
                    // and closed before all bytes are out, which is what is expected there.
                    platform::send_all_within(*sock, request.substr(sent++, 1), in(1000ms));
                }
                // Serves as the pause between two bytes as well, and picks up a refusal that comes
                // before the request is complete. Running out of time just means the next byte is
                // due; any other end finishes the client.
                const auto got = platform::recv_within(*sock, buf, in(c.gap));
                if (got.status == platform::IoStatus::Done) {
                    reply.append(buf.data(), got.bytes);
                } else if (got.status != platform::IoStatus::WouldBlock) {
                    return;
                }
            }
        });
        // Makes sure the slow client is connected and partway through its request when the other
        // one comes.
        std::this_thread::sleep_for(200ms);
        EXPECT_LT(timed_metrics(api.port()), 1s)
            << "beside a client with gaps of " << c.gap.count() << " ms";
        // The thread writes into `reply`, so it has to be finished before the reply is read.
        slow.join();
        EXPECT_EQ(kind_of(reply), c.want) << c.gap.count() << " ms";
    }
}

TEST(ApiServer, PastTheCapTheOldestWaitingClientGoes) {
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    // Four more than the server keeps, so the first four must go as the last four come in.
    const auto held = silent_clients(api.port(), kApiMaxConnections + 4);
    ASSERT_EQ(held.size(), kApiMaxConnections + 4);
    for (std::size_t i = 0; i < 4; ++i) {
        // A close with no bytes before it: a client put out gets neither a document nor a refusal.
        // The wait stays below the read time, after which a silent client would be answered
        // instead.
        EXPECT_TRUE(closed_unanswered(held[i], 1000ms)) << "client " << i;
    }
    EXPECT_LT(timed_metrics(api.port()), 2s);
    // Only the newest four are checked. The metrics request just above was one more newcomer, so a
    // further old client may have had to go for it.
    for (std::size_t i = held.size() - 4; i < held.size(); ++i) {
        EXPECT_FALSE(closed_unanswered(held[i], 0ms)) << "client " << i;
    }
}

TEST(ApiServer, AtTheCapAClientWithItsWholeReplyMakesRoomFirst) {
    // One client waits with its request still to come; the others have
    // their replies and keep their connections open. A newcomer takes the
    // place of one of those, and the waiting one keeps its place.
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    const auto waiting = silent_clients(api.port(), 1);
    ASSERT_EQ(waiting.size(), 1u);
    std::vector<platform::Socket> answered;
    // Starts at 1 because the waiting client already has a place: together they fill the cap
    // exactly.
    for (std::size_t i = 1; i < kApiMaxConnections; ++i) {
        auto sock = platform::tcp_connect("127.0.0.1:" + std::to_string(api.port()), 2s);
        ASSERT_TRUE(sock.has_value());
        ASSERT_EQ(platform::send_all_within(*sock, "GET / HTTP/1.0\r\n\r\n", in(5000ms)).status,
                  platform::IoStatus::Done);
        std::array<char, 16384> buf;
        platform::IoStatus got;
        // Reads to the end of the stream, so the server has sent the whole reply before the next
        // client connects.
        do {
            got = platform::recv_within(*sock, buf, in(5000ms)).status;
        } while (got == platform::IoStatus::Done);
        ASSERT_EQ(got, platform::IoStatus::Closed) << "client " << i << " has its whole reply";
        // Keeps this side of the connection open. If the socket were dropped here, its place would
        // come free by itself and the newcomer would not need to push anybody out.
        answered.push_back(std::move(*sock));
    }
    // This newcomer is the one over the cap. Choosing by age alone would put out the waiting
    // client, which is the oldest of all.
    EXPECT_LT(timed_metrics(api.port()), 2s);
    EXPECT_FALSE(closed_unanswered(waiting.front(), 0ms)) << "the waiting client keeps its place";
}

TEST(ApiServer, ABurstOfScrapersAllGetTheirReplies) {
    // Three times the connections it keeps come at once, each sending its
    // request straight away as a scraper does, while the server is held up
    // (here by the records' lock it needs for each reply, as on a busy
    // machine): every one is answered.
    RunningApi api(Stats{});
    ASSERT_NE(api.port(), 0);
    constexpr std::size_t kClients = 3 * kApiMaxConnections;
    std::vector<std::string> replies(kClients);
    // One char for each client, not a vector of bool: that one packs several flags into a byte,
    // and threads setting neighbouring flags would be in a data race.
    std::vector<char> connected(kClients, 0);
    // Counts attempts, not successes, so that a client that fails to connect does not leave the
    // test waiting.
    std::latch tried(kClients);
    std::vector<std::thread> clients;
    {
        // The server cannot build a reply while this is held, so the burst piles up. Clients can
        // still connect, as the system completes connections to a listening socket before the
        // program accepts them.
        const auto held_up = api.stats()->lock();
        for (std::size_t i = 0; i < kClients; ++i) {
            // `i` is taken by value, because the loop has moved on by the time the thread runs;
            // each thread writes only its own entries.
            clients.emplace_back([&, i] {
                auto sock = platform::tcp_connect("127.0.0.1:" + std::to_string(api.port()), 2s);
                // Comes before the early return, since the latch must be counted down on every
                // path.
                tried.count_down();
                if (!sock) return;
                connected[i] = 1;
                const std::string request = "GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n";
                if (platform::send_all_within(*sock, request, in(10000ms)).status !=
                    platform::IoStatus::Done) {
                    return;
                }
                std::array<char, 16384> buf;
                for (;;) {
                    const auto got = platform::recv_within(*sock, buf, in(10000ms));
                    // Ends on a close as well as on a fault; a reply cut short is found by kind_of
                    // afterwards.
                    if (got.status != platform::IoStatus::Done) return;
                    replies[i].append(buf.data(), got.bytes);
                }
            });
        }
        // Every client has tried to connect before the lock is let go at the end of this block.
        tried.wait();
    }
    // Joined only after the lock is released: the clients wait for replies that the server could
    // not build before. From here on the vectors are no longer written to.
    for (auto& client : clients) client.join();
    for (std::size_t i = 0; i < kClients; ++i) {
        ASSERT_TRUE(connected[i]) << "client " << i << " could not connect";
        EXPECT_EQ(kind_of(replies[i]), Served::Metrics) << "client " << i;
    }
}

}  // namespace tandrel
