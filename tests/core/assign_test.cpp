/*
 * Checks how pool splits are parsed, resolved and applied. Tables of text and expected result
 * cover parse_split and parse_gpu_pools_item; build_assign is then checked for turning the
 * configured split texts into items per worker, and effective_donation for its floor. The last
 * tests run apply_target on a sample App, mostly against records filled with stale values, so that
 * what it replaces, clears and leaves alone can be told apart. Records are made anew for each
 * case, so no case depends on another.
 */
#include "core/assign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel {

namespace {

using Split = std::vector<std::pair<std::string, double>>;

// Weights are compared within 1e-9 because they come from divisions. The sizes are asserted first,
// since the loop indexes both lists by the length of want; a mismatch leaves only this helper, and
// the caller goes on with its next case.
void expect_split(const Split& got, const Split& want, const std::string& text) {
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << text << " item " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << text << " item " << i;
    }
}

constexpr double kThird = 100.0 / 3.0;

}  // namespace

// Items without a weight share what is left of 100: after alpha:25+beta:25 the remaining 50 goes
// to gamma, and after alpha:100 nothing is left, so beta is dropped. The weights are then scaled
// to add up to 100, which turns 80 and 40 into 66.67 and 33.33 and a lone 30 into 100.
TEST(ParseSplit, WeighsItemsAndSharesWhatIsLeft) {
    const struct {
        const char* text;
        Split want;
    } cases[] = {
        {"alpha:60+beta", {{"alpha", 60}, {"beta", 40}}},
        {"alpha:80+beta:40", {{"alpha", 80 * 100.0 / 120}, {"beta", 40 * 100.0 / 120}}},
        {"alpha+beta", {{"alpha", 50}, {"beta", 50}}},
        {"alpha+beta+gamma", {{"alpha", kThird}, {"beta", kThird}, {"gamma", kThird}}},
        {"alpha:100+beta", {{"alpha", 100}}},
        {"alpha:30", {{"alpha", 100}}},
        {"alpha:25+beta:25+gamma", {{"alpha", 25}, {"beta", 25}, {"gamma", 50}}},
        // Blanks around names, colons and numbers do not count.
        {"  alpha : 70 +  beta  ", {{"alpha", 70}, {"beta", 30}}},
        // Only the last colon separates the percentage.
        {"host:3333:40+other", {{"host:3333", 40}, {"other", 60}}},
        // Not a number after the colon: the whole piece is the name.
        {"alpha:x+beta", {{"alpha:x", 50}, {"beta", 50}}},
        {"alpha:+beta", {{"alpha:", 50}, {"beta", 50}}},
        // Other spellings of a decimal number.
        {"alpha:1e1+beta:.5e2", {{"alpha", 10 * 100.0 / 60}, {"beta", 50 * 100.0 / 60}}},
        // A NaN reads as a number but counts as 0, and a weight of 0 is dropped.
        {"alpha:NaN+beta", {{"beta", 100}}},
        {"alpha:-20+beta", {{"beta", 100}}},
        // Empty names are skipped.
        {"+alpha++:30+", {{"alpha", 100}}},
    };
    for (const auto& c : cases) expect_split(parse_split(c.text), c.want, c.text);
}

// The inputs come to nothing in different ways: no names, blanks for names, weights of zero or
// below, and in ":40" a weight without a name.
TEST(ParseSplit, GivesNothingWithoutAPositiveTotal) {
    for (const char* text : {"", "+", "+++", "   ", " + + ", "alpha:0", "alpha:-5",
                             "alpha:-5+beta:-1", "alpha:0+beta:0", ":40"}) {
        // The quotes in the message make the empty and the blank input visible.
        EXPECT_TRUE(parse_split(text).empty()) << "'" << text << "'";
    }
}

// The sum must hold both above and below 100: a:300+b:1 is scaled down, while a:12.5+b+c+d:7
// leaves 80.5 for b and c to share.
TEST(ParseSplit, WeightsAddUpToOneHundred) {
    for (const char* text : {"a:80+b:40", "a+b+c", "a:12.5+b+c+d:7", "a:300+b:1"}) {
        double sum = 0;
        for (const auto& item : parse_split(text)) sum += item.second;
        EXPECT_NEAR(sum, 100, 1e-9) << text;
    }
}

// The first "=" ends the index, so 1=a=b keeps "a=b" as its text. One leading plus is accepted,
// two are not, and the last index, 2^64, is one more than 64 bits can hold.
TEST(ParseGpuPoolsItem, ReadsIndexAndSplitText) {
    const struct {
        const char* piece;
        // A pair with an empty text and nullopt are different results: the first is a valid
        // request, the second a piece that cannot be read.
        std::optional<std::pair<std::size_t, std::string>> want;
    } cases[] = {
        {"0=alpha:70+beta", std::pair<std::size_t, std::string>{0, "alpha:70+beta"}},
        {" +2 =  beta ", std::pair<std::size_t, std::string>{2, "beta"}},
        {"1=a=b", std::pair<std::size_t, std::string>{1, "a=b"}},
        {"99=alpha", std::pair<std::size_t, std::string>{99, "alpha"}},
        // Nothing after "=", or no "=" at all: remove that worker's entry.
        {"3=", std::pair<std::size_t, std::string>{3, ""}},
        {"3=   ", std::pair<std::size_t, std::string>{3, ""}},
        {"4", std::pair<std::size_t, std::string>{4, ""}},
        // Index parts that are not an unsigned decimal integer.
        {"x=alpha", std::nullopt},
        {"-1=alpha", std::nullopt},
        {"=alpha", std::nullopt},
        {"+=alpha", std::nullopt},
        {"++1=alpha", std::nullopt},
        {"1 2=alpha", std::nullopt},
        {"0x1=alpha", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551616=alpha", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_gpu_pools_item(c.piece), c.want) << c.piece;
}

namespace {

std::vector<Stratum> two_stratums() {
    return {{"Alpha pool", "alpha.example:1111", "mainnet", true},
            {"Beta pool", "beta.example:2222", "testnet4", true}};
}

// The URLs and names must equal those in two_stratums. kBeta is also expected by ApplyTarget, so
// the second stratum of sample_app has to keep the same URL and name.
const AssignItem kAlpha{"alpha.example:1111", "Alpha pool", 0};
const AssignItem kBeta{"beta.example:2222", "Beta pool", 0};

AssignItem weighted(AssignItem item, double weight) {
    item.weight = weight;
    return item;
}

}  // namespace

// Weights are scaled before names are looked up, so the share of an unknown name is simply lost:
// alpha stays at 70 without gamma's 30. "beta pool:10" is alone in its split and was already
// scaled to 100.
TEST(BuildAssign, LooksUpNamesAndDropsUnknownOnesWithoutRescaling) {
    Config config;
    config.stratums = two_stratums();
    config.gpu_pools = {
        {0, "alpha:70+gamma:30"},  // unknown name dropped, 70 stays 70
        {1, "gamma"},              // nothing known: no entry
        {2, "BETA+alpha"},         // any case, part of a name, item order kept
        {3, ""},                   // empty split: no entry
        {7, "beta pool:10"},       // an index past the last worker is kept
    };
    const std::map<std::size_t, std::vector<AssignItem>> want = {
        {0, {weighted(kAlpha, 70)}},
        {2, {weighted(kBeta, 50), weighted(kAlpha, 50)}},
        {7, {weighted(kBeta, 100)}},
    };
    // The whole map is compared, so an empty entry left for worker 1 or 3 would fail too.
    EXPECT_EQ(build_assign(config), want);
}

// On mainnet the larger of 2 and the setting is expected, with no upper limit even at infinity;
// elsewhere it is 0 whatever the setting. NaN counts as below the floor.
TEST(EffectiveDonation, HasAFloorOnMainnetOnly) {
    const struct {
        double donate;
        bool mainnet;
        double want;
    } cases[] = {
        {1, true, 2},
        {5, true, 5},
        {2, true, 2},
        {-3, true, 2},
        {1000, true, 1000},
        {5, false, 0},
        {0, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), true, 2},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), true, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        // Exact comparison works here because no expected value is NaN, which would not equal even
        // itself.
        EXPECT_EQ(effective_donation(c.donate, c.mainnet), c.want)
            << c.donate << " mainnet=" << c.mainnet;
    }
}

namespace {

struct Records {
    Locked<Target> target;
    Locked<Stats> stats;
};

// The worker name holds a blank and a dot to show that both are removed, giving "rig01a". The bell
// is switched off so that copied alerts differ from the default ones.
App sample_app() {
    App app;
    app.config.stratums = {
        {"PELLIX-PRIME · my gateway", "gw.example:5574", "mainnet", true},
        {"Beta pool", "beta.example:2222", "t4", true},
    };
    app.config.selected = 0;
    app.config.addrs = {{"mainnet", "bc1qmainaddress"}, {"t4", "tb1qtestaddress"}};
    app.config.worker = "rig 01.a";
    app.config.donate = 5;
    app.config.alerts.bell = false;
    app.config.alerts.telegram_token = "token";
    app.config.gpu_pools = {{1, "beta"}};
    return app;
}

// Values apply_target must replace or clear, and values it must leave alone.
void fill_stale(Records& r) {
    {
        // The inner block ends before the stats are locked, so this helper does not hold both
        // locks at once.
        auto t = r.target.lock();
        t->url = "old:1";
        t->name = "old";
        // No sample config names worker 5, so this entry tells whether the map was replaced or
        // kept.
        t->assign = {{5, {weighted(kAlpha, 100)}}};
    }
    auto s = r.stats.lock();
    s->pool = "old:1";
    s->net_ok = true;
    s->balance_known = true;
    // Default-made records are enough, since the tests ask only whether a value is present.
    s->pellix = PellixInfo{};
    s->rotaven = RotavenInfo{};
    s->orvants = OrvantsInfo{};
    s->net_difficulty = 12345;
    // Differs from the Pellix mode expected later, so that check cannot pass on a leftover value.
    s->mode = PoolMode::Custom;
    s->shares_accepted = 7;
    s->blocks = 2;
    s->alerts_sent = 3;
    s->view_group = 1;
    s->worker_names = {"gpu0", "cpu"};
    s->logline("kept");
}

}  // namespace

TEST(ApplyTarget, CarriesSettingsIntoTargetAndStats) {
    Records r;
    fill_stale(r);
    const App app = sample_app();
    apply_target(app, r.target, r.stats);

    {
        auto t = r.target.lock();
        EXPECT_EQ(t->url, "gw.example:5574");
        EXPECT_EQ(t->name, "PELLIX-PRIME · my gateway");
        EXPECT_EQ(t->address, "bc1qmainaddress");
        EXPECT_EQ(t->worker, "rig01a");
        EXPECT_EQ(t->network, "mainnet");
        EXPECT_EQ(t->donate_pct, 5);
        // A lone "beta" gets the full 100 and matches "Beta pool" by part of its name; equality
        // also shows that the stale entry for worker 5 is gone.
        const std::map<std::size_t, std::vector<AssignItem>> want = {{1, {weighted(kBeta, 100)}}};
        EXPECT_EQ(t->assign, want);
    }

    auto s = r.stats.lock();
    EXPECT_EQ(s->pool, "gw.example:5574");
    EXPECT_EQ(s->pool_name, "PELLIX-PRIME · my gateway");
    EXPECT_EQ(s->address, "bc1qmainaddress");
    EXPECT_EQ(s->worker, "rig01a");
    EXPECT_EQ(s->alerts, app.config.alerts);
    EXPECT_EQ(s->network, "mainnet");
    EXPECT_EQ(s->donate_pct, 5);
    EXPECT_EQ(s->mode, PoolMode::Pellix);
    // Cleared until the pollers fetch again.
    EXPECT_FALSE(s->net_ok);
    EXPECT_FALSE(s->balance_known);
    EXPECT_FALSE(s->pellix.has_value());
    EXPECT_FALSE(s->rotaven.has_value());
    EXPECT_FALSE(s->orvants.has_value());
    EXPECT_EQ(s->net_difficulty, 0);
    // Counters, worker lists, view and log stay as they were.
    EXPECT_EQ(s->shares_accepted, 7u);
    EXPECT_EQ(s->blocks, 2u);
    EXPECT_EQ(s->alerts_sent, 3u);
    EXPECT_EQ(s->view_group, 1u);
    EXPECT_EQ(s->worker_names, (std::vector<std::string>{"gpu0", "cpu"}));
    // A single line in the ring also means that apply_target logs nothing itself.
    EXPECT_EQ(s->log_ring, (std::deque<std::string>{"kept"}));
}

// The network text is passed on as written, while the donation treats an empty text and "Mainnet"
// as mainnet: a setting of 1 with an empty network becomes 2.
TEST(ApplyTarget, KeepsTheStoredNetworkTextAndDonatesOnMainnetOnly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* network;
        double donate;
        double want_pct;
    } cases[] = {
        {"testnet4", 10, 0}, {"t4", 5, 0}, {"regtest", 5, 0},     {"mainnet", 1, 2},
        {"mainnet", 5, 5},   {"", 1, 2},   {"Mainnet", 7.5, 7.5}, {"mainnet", nan, 2},
    };
    for (const auto& c : cases) {
        Records r;
        App app = sample_app();
        app.config.stratums[0].network = c.network;
        app.config.donate = c.donate;
        // For mainnet and t4 this replaces the sample's address; for the other spellings it adds
        // one.
        app.config.addrs[c.network] = "addr-for-network";
        apply_target(app, r.target, r.stats);
        {
            auto t = r.target.lock();
            EXPECT_EQ(t->donate_pct, c.want_pct) << c.network << " " << c.donate;
            EXPECT_EQ(t->network, c.network);
            EXPECT_EQ(t->address, "addr-for-network");
        }
        auto s = r.stats.lock();
        EXPECT_EQ(s->donate_pct, c.want_pct) << c.network << " " << c.donate;
        EXPECT_EQ(s->network, c.network);
    }
}

// The sample has two stratums, so 2 is the first index past the end and 50 one far beyond it.
TEST(ApplyTarget, ChangesNothingWhenTheSelectionIsPastTheEnd) {
    for (std::size_t selected : {std::size_t{2}, std::size_t{50}}) {
        Records r;
        fill_stale(r);
        App app = sample_app();
        app.config.selected = selected;
        apply_target(app, r.target, r.stats);

        {
            auto t = r.target.lock();
            EXPECT_EQ(t->url, "old:1");
            EXPECT_EQ(t->name, "old");
            EXPECT_EQ(t->assign.count(5), 1u);
            // The config does hold a split for worker 1, so its absence shows that nothing was
            // merged in either.
            EXPECT_EQ(t->assign.count(1), 0u);
        }
        auto s = r.stats.lock();
        EXPECT_EQ(s->pool, "old:1");
        EXPECT_TRUE(s->net_ok);
        EXPECT_TRUE(s->balance_known);
        EXPECT_TRUE(s->pellix.has_value());
        EXPECT_EQ(s->net_difficulty, 12345);
        EXPECT_EQ(s->mode, PoolMode::Custom);
        // The app has the bell off and fill_stale leaves alerts alone, so a bell still on means
        // they were not copied.
        EXPECT_TRUE(s->alerts.bell);
    }
}

}  // namespace tandrel
