#include "services/estimates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tandrel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A bech32 payout address (42 characters) and its masked display form.
const std::string kAddr = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
const std::string kMasked = "bc1qw5…f3t4";

// The user on a supplier-template syndicate stratum, so the fees count.
Stats user_stats() {
    Stats stats;
    stats.address = kAddr;
    stats.pool = "pool.example:23113";
    stats.pool_name = "PELLIX";
    return stats;
}

OrvantsInfo window_with_me(double pool_ghs, std::uint64_t payout_sats) {
    OrvantsInfo o;
    o.pool_ghs = pool_ghs;
    o.miners = {{"someoneelse", 10, 5, 0, 1, true}, {kAddr, 20, payout_sats, 0, 1, true}};
    return o;
}

PellixInfo syndicate(double hashrate_ths, std::uint64_t reward_sats) {
    PellixInfo p;
    p.hashrate_ths = hashrate_ths;
    p.reward_sats = reward_sats;
    p.fee_bps = 100;
    p.supplier_bps = 100;
    return p;
}

}  // namespace

TEST(Estimates, BlocksPerDayFromDifficultyElseJobBitsElseNothing) {
    // Pool blocks per day for H GH/s: 86400 / T, with T from the network
    // difficulty D (D·2^32 / (H·1e9)) or else from the job's nBits.
    const double nbits_secs_per_ghs = 4295032833.0 / 1e9;  // 2^256 / target(0x1d00ffff) / 1e9
    struct Case {
        const char* what;
        double net_difficulty;
        std::uint32_t job_nbits;
        double pool_ghs;
        double blocks_per_day;  // 0: the estimate is 0
    } cases[] = {
        {"nothing known", 0, 0, 1000, 0},
        {"difficulty", 1e6, 0, 1000, 86400 / (1e6 * 0x1p32 / 1e12)},
        {"difficulty wins over the bits", 1e6, 0x1d00ffff, 1000, 86400 / (1e6 * 0x1p32 / 1e12)},
        {"job bits alone", 0, 0x1d00ffff, 1000, 86400 / (nbits_secs_per_ghs / 1000)},
        {"no pool hashrate", 1e6, 0, 0, 0},
        {"negative pool hashrate", 1e6, 0, -5, 0},
        {"no pool hashrate, job bits", 0, 0x1d00ffff, 0, 0},
        {"pool hashrate NaN", 1e6, 0, kNaN, 0},
        {"infinite pool hashrate: T is 0", 1e6, 0, kInf, 0},
        {"infinite difficulty", kInf, 0, 1000, 0},
        {"NaN difficulty falls back to the bits", kNaN, 0x1d00ffff, 1000,
         86400 / (nbits_secs_per_ghs / 1000)},
        {"a target of 0 from the bits", 0, 0x1d000000, 1000, 0},
    };
    for (const auto& c : cases) {
        Stats stats = user_stats();
        stats.net_difficulty = c.net_difficulty;
        stats.job_nbits = c.job_nbits;
        // One pool block pays the user exactly 1 BTC in the window, and the
        // syndicate (1 TH/s = 1000 GH/s) gives a 100 % slice of 1 BTC with no fee.
        const double window = orvant_btc_per_day(stats, window_with_me(c.pool_ghs, 100'000'000));
        PellixInfo p = syndicate(c.pool_ghs / 1000, 100'000'000);
        p.fee_bps = p.supplier_bps = 0;
        const double pellix = pellix_btc_per_day(stats, p, 100);
        if (c.blocks_per_day == 0) {
            EXPECT_EQ(window, 0.0) << c.what;
            EXPECT_EQ(pellix, 0.0) << c.what;
        } else {
            EXPECT_NEAR(window, c.blocks_per_day, c.blocks_per_day * 1e-9) << c.what;
            EXPECT_NEAR(pellix, c.blocks_per_day, c.blocks_per_day * 1e-9) << c.what;
        }
    }
}

TEST(Estimates, WindowIncomeIsTheUsersPayoutPerBlockTimesBlocksPerDay) {
    Stats stats = user_stats();
    stats.net_difficulty = 1e6;
    const double per_day = 86400 / (1e6 * 0x1p32 / (500 * 1e9));
    EXPECT_NEAR(orvant_btc_per_day(stats, window_with_me(500, 12'345'678)), per_day * 0.12345678,
                1e-12);

    OrvantsInfo masked = window_with_me(500, 12'345'678);
    masked.miners[1].identity = kMasked;
    EXPECT_NEAR(orvant_btc_per_day(stats, masked), per_day * 0.12345678, 1e-12);

    OrvantsInfo absent = window_with_me(500, 12'345'678);
    absent.miners.pop_back();
    EXPECT_EQ(orvant_btc_per_day(stats, absent), 0.0);
}

TEST(Estimates, SyndicateIncomeIsTheSliceOfTheRewardNetOfFees) {
    Stats stats = user_stats();
    stats.net_difficulty = 1e6;
    const double per_day = 86400 / (1e6 * 0x1p32 / (2000 * 1e9));  // 2 TH/s
    const PellixInfo p = syndicate(2, 312'500'000);                // 3.125 BTC, fees 1 % + 1 %
    EXPECT_NEAR(pellix_btc_per_day(stats, p, 12.5), 12.5 * 3.125 * per_day / 100 * 0.98, 1e-12);
    EXPECT_EQ(pellix_btc_per_day(stats, p, 0), 0.0);
    EXPECT_EQ(pellix_btc_per_day(stats, syndicate(2, 0), 50), 0.0);
}

TEST(Estimates, KeptFractionOfTheSyndicate) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* pool;
        const char* name;
        std::uint64_t fee_bps;
        std::uint64_t supplier_bps;
        double kept;
    } cases[] = {
        {"pool.example:23113", "PELLIX", 100, 100, 0.98},
        {"pool.example:23113", "PELLIX", 0, 0, 1.0},
        {"pool.example:23113", "PELLIX", 5000, 5000, 0.0},
        // More than the whole block: nothing is kept, never a negative income.
        {"pool.example:23113", "PELLIX", 9000, 9000, 0.0},
        // An integer sum would wrap round to 1 basis point and keep almost all.
        {"pool.example:23113", "PELLIX", kMax, 2, 0.0},
        {"pool.example:23113", "Pellix prime", 9000, 9000, 0.996},
        {"pool.example:23113", "pellix PRIME", 100, 100, 0.996},
        // An own-node port is PRIME whatever the name says.
        {"pool.example:4242", "PELLIX", 100, 100, 0.996},
    };
    for (const auto& c : cases) {
        Stats stats;
        stats.pool = c.pool;
        stats.pool_name = c.name;
        PellixInfo p;
        p.fee_bps = c.fee_bps;
        p.supplier_bps = c.supplier_bps;
        EXPECT_DOUBLE_EQ(pellix_kept_fraction(stats, p), c.kept)
            << c.pool << " " << c.name << " " << c.fee_bps << "+" << c.supplier_bps;
    }
}

TEST(Estimates, SliceIsTheWeightOverTheEligibleWeights) {
    PellixInfo p;
    p.members = {
        {"alice", 30, 1, 3, 0, true},
        {kAddr, 10, 1, 1, 0, true},
        {"carol", 5, 1, 100, 0, false},  // not in the draw: her weight does not count
        {"dave", 8, 1, 2, 0, false},
    };
    EXPECT_DOUBLE_EQ(pellix_slice_pct(p, kAddr).value_or(-1), 25.0);
    EXPECT_DOUBLE_EQ(pellix_slice_pct(p, "alice").value_or(-1), 75.0);
    EXPECT_FALSE(pellix_slice_pct(p, "dave").has_value());   // listed, not eligible
    EXPECT_FALSE(pellix_slice_pct(p, "erin").has_value());   // not listed
    EXPECT_FALSE(pellix_slice_pct(p, "").has_value());       // no address
    EXPECT_FALSE(pellix_slice_pct(p, "ALICE").has_value());  // byte for byte
    EXPECT_FALSE(pellix_slice_pct(p, kMasked).has_value());  // no masked form here

    PellixInfo weightless = p;
    for (auto& m : weightless.members) m.weight = 0;
    EXPECT_FALSE(pellix_slice_pct(weightless, kAddr).has_value());
    PellixInfo nan_weight = p;
    nan_weight.members[0].weight = kNaN;
    EXPECT_FALSE(pellix_slice_pct(nan_weight, kAddr).has_value());
}

TEST(OrvantsMe, FindsTheFullOrMaskedIdentityFirstInListOrder) {
    OrvantsInfo o;
    o.miners = {
        {"", 1, 1, 0, 0, false},  // a row read from something that was not an object
        {"stranger", 2, 2, 0, 0, false},
        {kMasked, 3, 3, 0, 0, false},
        {kAddr, 4, 4, 0, 0, false},
    };
    ASSERT_NE(o.me(kAddr), nullptr);
    EXPECT_EQ(o.me(kAddr)->payout_sats, 3u) << "the masked row comes first";
    EXPECT_EQ(o.me(""), nullptr) << "an empty address never matches the empty identity";
    EXPECT_EQ(o.me("stranger")->payout_sats, 2u);  // short: its masked form is itself
    EXPECT_EQ(o.me("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5"), nullptr);
    EXPECT_EQ(o.me(kMasked)->payout_sats, 3u);

    o.miners.erase(o.miners.begin() + 2);
    EXPECT_EQ(o.me(kAddr)->payout_sats, 4u);
}

}  // namespace tandrel
