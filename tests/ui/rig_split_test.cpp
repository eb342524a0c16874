// The RIG grid's split functions: which stratums are columns, a worker's
// split read from and written to its text, and the ten-point moves.
#include "ui/rig_split.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tandrel {
namespace {

// Checks how a worker's split between stratums is read, written and shifted. The state lives in
// Config: gpu_pools maps a worker to text such as "beta:70+gamma:30", and a worker without an
// entry mines the selected stratum alone. split_of turns that text into pairs of stratum index and
// percentage, set_split writes such pairs back or erases the entry, and rig_nudge moves points
// from one pool to another. Since splits hold indices into the stratum list, the order of
// rig_config's list fixes the numbers expected throughout.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three regtest pools with "alpha" selected, one on mainnet and a regtest
// entry still waiting for its gateway.
Config rig_config() {
    // Indices used by the tests: alpha 0, beta 1, gamma 2, the mainnet entry 3 and the placeholder
    // 4. Stratums added by a test start at 5.
    Config c;
    c.stratums = {
        {"alpha", "127.0.0.1:3001", "regtest", true},
        {"beta", "127.0.0.1:3002", "regtest", true},
        {"gamma", "127.0.0.1:3003", "regtest", true},
        {"Tandrel · mainnet", "main.pool.invalid:23100", "mainnet", false},
        {"ORVANTS · your gateway", "YOUR_GATEWAY_HOST:23334", "regtest", false},
    };
    c.selected = 0;
    return c;
}

// Telling an absent entry from an empty text matters, because absence is what stands for the
// default split.
std::optional<std::string> entry(const Config& c, std::size_t worker) {
    auto it = c.gpu_pools.find(worker);
    if (it == c.gpu_pools.end()) return std::nullopt;
    return it->second;
}

// Sets worker 0 only; std::nullopt leaves it on its default.
Config with_entry(std::optional<std::string> text) {
    Config c = rig_config();
    if (text) c.gpu_pools[0] = *text;
    return c;
}

void expect_split(const Split& got, const Split& want, const std::string& what) {
    // A failed size check returns from this helper before the loop could index past the end of
    // `got`. The calling test still goes on to its next case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << what << " item " << i;
        // Rescaled shares are fractions, such as 80 * 100 / 120 = 66.67, so they are compared with
        // a tolerance and not bit for bit.
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << what << " item " << i;
    }
}

TEST(RigPools, TheSelectedNetworksStratumsInListOrder) {
    const struct {
        const char* what;
        std::size_t selected;
        std::vector<Stratum> more;
        std::vector<std::size_t> want;
    } cases[] = {
        {"regtest, placeholder included", 0, {}, {0, 1, 2, 4}},
        {"selected later in the list", 2, {}, {0, 1, 2, 4}},
        {"mainnet", 3, {}, {3}},
        {"network matched exactly", 3, {{"m2", "h:1", "Mainnet", true}}, {3}},
        {"selection past the end: no empty network", 9, {}, {}},
        {"selection past the end: the empty network", 9, {{"bare", "h:1", "", true}}, {5}},
    };
    for (const auto& c : cases) {
        Config config = rig_config();
        config.stratums.insert(config.stratums.end(), c.more.begin(), c.more.end());
        config.selected = c.selected;
        EXPECT_EQ(rig_pools(config), c.want) << c.what;
    }
}

TEST(SplitOf, ReadsTheEntryThroughTheStratumList) {
    const struct {
        const char* what;
        std::optional<std::string> text;
        Split want;
    } cases[] = {
        {"no entry: the selected stratum alone", std::nullopt, {{0, 100}}},
        {"two pools", "beta:70+gamma:30", {{1, 70}, {2, 30}}},
        {"rescaled by the reader",
         "beta:80+gamma:40",
         {{1, 80 * 100.0 / 120}, {2, 40 * 100.0 / 120}}},
        {"names in any case", "BETA", {{1, 100}}},
        {"a unique part of a name", "gam:60+bet:40", {{2, 60}, {1, 40}}},
        {"unknown names dropped, not rescaled", "beta:60+nowhere:40", {{1, 60}}},
        {"nothing known: the selected stratum", "nowhere:100", {{0, 100}}},
        {"nothing readable: the selected stratum", "+ +", {{0, 100}}},
    };
    for (const auto& c : cases) {
        expect_split(split_of(with_entry(c.text), 0), c.want, c.what);
    }
}

TEST(SplitOf, ANameGivenTwiceStandsForItsFirstEntry) {
    Config c = rig_config();
    // The second "gamma" has index 5, so an answer of 2 shows that the first match in the list
    // wins. Worker 3 alone has an entry, and worker 1 must not pick it up.
    c.stratums.push_back({"gamma", "127.0.0.1:3009", "regtest", true});
    c.gpu_pools[3] = "gamma:100";
    expect_split(split_of(c, 3), {{2, 100}}, "first gamma");
    expect_split(split_of(c, 1), {{0, 100}}, "another worker keeps its default");
}

TEST(SetSplit, WritesWholePercentagesOrDropsTheEntry) {
    const struct {
        const char* what;
        Split split;
        std::optional<std::string> want;
    } cases[] = {
        {"rounded to whole numbers", {{0, 66.6}, {1, 33.4}}, "alpha:67+beta:33"},
        {"rescaled to 100", {{1, 40}, {2, 40}}, "beta:50+gamma:50"},
        {"another stratum alone", {{1, 100}}, "beta:100"},
        {"the selected stratum alone: no entry", {{0, 100}}, std::nullopt},
        {"nothing: no entry", {}, std::nullopt},
        {"0.5 or less dropped", {{0, 0.5}, {1, 30}}, "beta:100"},
        {"just over 0.5 kept", {{0, 0.6}, {1, 99.4}}, "alpha:1+beta:99"},
        {"not a number dropped", {{1, kNaN}, {0, 80}}, std::nullopt},
        {"order kept", {{2, 25}, {0, 75}}, "gamma:25+alpha:75"},
        {"an index past the list dropped", {{1, 50}, {42, 50}}, "beta:100"},
    };
    for (const auto& c : cases) {
        // Starting from an existing entry makes an erased one visible; the size check below then
        // shows that the key itself is gone and not left with an empty text.
        Config config = with_entry("gamma:100");
        set_split(config, 0, c.split);
        EXPECT_EQ(entry(config, 0), c.want) << c.what;
        EXPECT_EQ(config.gpu_pools.size(), c.want ? 1u : 0u) << c.what;
    }
}

TEST(SetSplit, TouchesOnlyItsWorker) {
    Config config = rig_config();
    // Worker 1 holds a different text, so a write to the wrong key or a cleared map would show.
    config.gpu_pools[1] = "gamma:100";
    set_split(config, 0, {{1, 100}});
    EXPECT_EQ(entry(config, 0), "beta:100");
    EXPECT_EQ(entry(config, 1), "gamma:100");
}

TEST(RigNudge, MovesTenPointsBetweenTheWorkersPools) {
    const struct {
        const char* what;
        std::optional<std::string> before;
        std::size_t pool;
        double delta;
        std::optional<std::string> after;
    } cases[] = {
        {"towards a new pool: appended", std::nullopt, 1, 10, "alpha:90+beta:10"},
        {"again", "alpha:90+beta:10", 1, 10, "alpha:80+beta:20"},
        {"towards the selected stratum", "alpha:80+beta:20", 0, 10, "alpha:90+beta:10"},
        {"the largest gives", "alpha:20+beta:50+gamma:30", 0, 10, "alpha:30+beta:40+gamma:30"},
        {"the later gives on a tie", "beta:50+gamma:50", 0, 10, "beta:50+gamma:40+alpha:10"},
        {"a new pool takes from the largest", "alpha:95+beta:5", 2, 10, "alpha:85+beta:5+gamma:10"},
        {"no more than the donor has", "alpha:4+beta:4+gamma:92", 2, 10, "alpha:4+gamma:96"},
        {"never past 100", "alpha:5+beta:95", 1, 10, "beta:100"},
        {"nothing to take from", "beta:100", 1, 10, "beta:100"},
        {"the last power stays on the selected stratum", std::nullopt, 0, -10, std::nullopt},
        {"away to the largest other", "beta:60+gamma:40", 1, -10, "beta:50+gamma:50"},
        {"emptied and dropped; alone on the selected stratum", "alpha:90+beta:10", 1, -10,
         std::nullopt},
        {"no more than it has", "alpha:95+beta:5", 1, -10, std::nullopt},
        {"with nowhere else to go, to the selected stratum", "beta:100", 1, -10,
         "beta:90+alpha:10"},
        {"away from a pool it does not mine", "beta:100", 2, -10, "beta:100"},
    };
    for (const auto& c : cases) {
        Config config = with_entry(c.before);
        rig_nudge(config, 0, c.pool, c.delta);
        EXPECT_EQ(entry(config, 0), c.after) << c.what;
    }
}

TEST(RigNudge, TenStepsMoveAWorkerAcrossAndBack) {
    Config config = rig_config();
    // Every step reads the text written by the one before, so a rounding error would add up over
    // the ten. The first gives alpha:90+beta:10 and the tenth empties alpha, which drops out of
    // the text.
    for (int i = 0; i < 10; ++i) rig_nudge(config, 0, 1, 10);
    EXPECT_EQ(entry(config, 0), "beta:100");
    rig_nudge(config, 0, 1, 10);
    EXPECT_EQ(entry(config, 0), "beta:100") << "nothing left to take";
    // Beta stands alone at first, so the first step back has to bring alpha in again as
    // beta:90+alpha:10. After the tenth, alpha holds 100 and the entry is erased, the same state
    // as at the start.
    for (int i = 0; i < 10; ++i) rig_nudge(config, 0, 1, -10);
    EXPECT_EQ(entry(config, 0), std::nullopt) << "all of it back on the selected stratum";
}

}  // namespace
}  // namespace tandrel
