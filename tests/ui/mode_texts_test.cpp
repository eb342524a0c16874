// What each pool mode's texts say, by mode, node and port.
#include "ui/mode_texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel {
namespace {

// Fixed tables of inputs and expected strings pin the wording of the pool texts. The mode picks
// the text, and for the syndicate and the window pool the url's port decides between variants, for
// the syndicate also the name. The last three tests cover the number formatting: percentages, the
// balance line with its missing and NaN amounts, and fees given in basis points. Comparisons are
// on whole strings, so a changed separator or digit fails as surely as a changed fee.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shares add up: 98% to the miners, 1% to the supplier and 1% fee. The general Pellix text and
// the one for a supplier port must both equal this string.
const char* const kPellixPayout =
    "98% of every block split among ALL eligible miners by weight · suppliers' templates · "
    "supplier 1% · Tandrel 1% · 7d loyalty";
// Expected when the name contains "Prime" even on supplier port 5574, and for the plain name
// PELLIX on port 23334.
const char* const kPrimePayout =
    "the PELLIX syndicate through a node of your own (DATUM) · every block split among ALL "
    "eligible miners by weight · 0.4% fee";
// Expected on ports 23114 and 23115 only; 97.1% and the 2.9% fee make up the whole block.
const char* const kMakersNode =
    "Tandrel's node builds the block · 97.1% of every block to the VARUD work window, split by "
    "share of work · 2.9% fee";
// The fallback for an Orvants url whose port is neither 23114 nor 23115, or that has no port at
// all.
const char* const kGatewaysNode =
    "the gateway's node builds the block · 99.6% of every block to the VARUD work window, split "
    "by share of work · 0.4% fee";

// One stratum entry and the three texts it is shown with.
struct Entry {
    const char* what;
    PoolMode mode;
    // Only the part after the colon matters to the expected texts.
    const char* url;
    // May be empty, in which case the port alone picks the variant.
    const char* name;
    const char* tagline;
    // The long payout text, from payout_named.
    const char* named;
    const char* short_text;
};

TEST(ModeTexts, EntryTextsByModeNodeAndPort) {
    // The port has to match as a whole: "h:231145" begins with 23114 yet gets the gateway texts,
    // and so does "23114x", which has no colon and hence no port.
    const Entry cases[] = {
        {"quivel", PoolMode::Quivel, "h:23112", "QUIVEL", "solo lottery",
         "every block you find pays YOUR address · you keep 99.1% · Tandrel fee 0.9%",
         "keep 99.1% · fee 0.9%"},
        {"pellix supplier port", PoolMode::Pellix, "h:5574", "", "syndicate · supplier templates",
         kPellixPayout, "syndicate keeps 98% · supplier 1% · fee 1%"},
        {"pellix named prime on a supplier port", PoolMode::Pellix, "h:5574", "my Prime box",
         "syndicate · your node", kPrimePayout, "weighted split · your node · fee 0.4%"},
        {"pellix on an own port", PoolMode::Pellix, "h:23334", "PELLIX", "syndicate · your node",
         kPrimePayout, "weighted split · your node · fee 0.4%"},
        {"rotaven", PoolMode::Rotaven, "h:30110", "", "solo · rotating clean templates",
         "the solo path: every block you find is yours · independent suppliers' clean templates "
         "· finder keeps 96% · supplier 3% · Tandrel 1%",
         "keep 96% · supplier 3% · fee 1%"},
        {"orvants on 23114", PoolMode::Orvants, "h:23114", "", "your node · VARUD window",
         kMakersNode, "work window 97.1% · fee 2.9%"},
        {"orvants on 23115", PoolMode::Orvants, "h:23115", "", "your node · VARUD window",
         kMakersNode, "work window 97.1% · fee 2.9%"},
        {"orvants through a gateway", PoolMode::Orvants, "127.0.0.1:23334", "",
         "your node · VARUD window", kGatewaysNode, "work window 99.6% · fee 0.4%"},
        {"orvants url without a colon", PoolMode::Orvants, "23114x", "", "your node · VARUD window",
         kGatewaysNode, "work window 99.6% · fee 0.4%"},
        {"orvants port only starts like the node's", PoolMode::Orvants, "h:231145", "",
         "your node · VARUD window", kGatewaysNode, "work window 99.6% · fee 0.4%"},
        {"custom", PoolMode::Custom, "pool.example:3333", "mine", "custom stratum",
         "payout rules are the pool operator's — check their site", "operator's rules"},
    };
    for (const Entry& c : cases) {
        // Three expectations share each entry, so the trace tells which entry a failure belongs
        // to.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tagline_at(c.mode, c.url, c.name), c.tagline);
        EXPECT_EQ(payout_named(c.mode, c.url, c.name), c.named);
        EXPECT_EQ(payout_short_at(c.mode, c.url, c.name), c.short_text);
    }
}

// payout knows only the mode, so its Orvants text has to quote both fees, 0.4% through a gateway
// and 2.9% on the other node.
TEST(ModeTexts, PayoutIsOneTextPerMode) {
    EXPECT_EQ(payout(PoolMode::Pellix), kPellixPayout);
    EXPECT_EQ(payout(PoolMode::Orvants),
              "a node you point at builds the block · 99.6% of every block to the VARUD work "
              "window, split by share of work · 0.4% fee through a gateway, 2.9% on Tandrel's "
              "node");
    // Only the own-node syndicate and the window pool name their node.
    for (PoolMode m : {PoolMode::Quivel, PoolMode::Rotaven, PoolMode::Custom}) {
        // Port 23114 and the name PRIME are what switch the variant for Orvants and Pellix; these
        // three modes must ignore both.
        EXPECT_EQ(payout_named(m, "h:23114", "PRIME"), payout(m));
    }
    // Port 23113 counts as a supplier port like 5574, so the named text equals the general one.
    // Port 23334 would give the own-node text instead.
    EXPECT_EQ(payout_named(PoolMode::Pellix, "h:23113", "PELLIX"), payout(PoolMode::Pellix));
}

TEST(ModeTexts, PercentTextDropsTheFractionOfWholeNumbers) {
    struct Case {
        double x;
        const char* want;
    };
    // 98.0 loses its ".0" while 97.1 keeps its one decimal, and zero still prints as "0%" rather
    // than as an empty text.
    const Case cases[] = {{98.0, "98%"}, {97.1, "97.1%"}, {0.4, "0.4%"},
                          {2.9, "2.9%"}, {0.0, "0%"},     {99.6, "99.6%"}};
    for (const Case& c : cases) EXPECT_EQ(percent_text(c.x), c.want) << c.x;
}

TEST(ModeTexts, BalanceLine) {
    struct Case {
        const char* what;
        bool known;
        double total, spendable, immature;
        const char* want;
    };
    // An immature part above zero switches the line to spendable plus maturing; otherwise the
    // total is shown. A NaN immature part counts as nothing maturing, so the total of 0.5 appears,
    // whereas a NaN in the amount actually shown is printed as "NaN".
    const Case cases[] = {
        {"maturing part shown", true, 0.5, 0.25, 0.25,
         "balance 0.25000000 BTC spendable · 0.25000000 maturing"},
        {"nothing maturing", true, 0.5, 0.5, 0.0, "balance 0.50000000 BTC"},
        {"immature not a number", true, 0.5, 0.5, kNaN, "balance 0.50000000 BTC"},
        {"unknown whatever the amounts", false, 0.5, 0.25, 0.25, "balance —"},
        {"known zero", true, 0.0, 0.0, 0.0, "balance 0.00000000 BTC"},
        {"not a number", true, kNaN, kNaN, 0.0, "balance NaN BTC"},
        {"spendable not a number", true, 0.5, kNaN, 0.25,
         "balance NaN BTC spendable · 0.25000000 maturing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stats s;
        // Without this flag the amounts are ignored and a dash is drawn, which keeps an unknown
        // balance apart from a known zero.
        s.balance_known = c.known;
        s.balance_btc = c.total;
        s.balance_spendable_btc = c.spendable;
        s.balance_immature_btc = c.immature;
        EXPECT_EQ(balance_line(s), c.want);
    }
}

TEST(ModeTexts, SyndicateFeeText) {
    struct Case {
        std::uint64_t supplier_bps, fee_bps;
        const char* want;
    };
    // Basis points are hundredths of a percent: 150 gives 1.5%, 40 gives 0.4% and 1000 gives 10%.
    // A supplier share of zero is still spelled out.
    const Case cases[] = {
        {100, 150, "supplier 1% · Tandrel fee 1.5%"},
        {100, 100, "supplier 1% · Tandrel fee 1%"},
        {0, 40, "supplier 0% · Tandrel fee 0.4%"},
        {50, 1000, "supplier 0.5% · Tandrel fee 10%"},
    };
    for (const Case& c : cases) {
        PellixInfo info;
        info.supplier_bps = c.supplier_bps;
        info.fee_bps = c.fee_bps;
        EXPECT_EQ(fee_text(info), c.want) << c.supplier_bps << " " << c.fee_bps;
    }
}

}  // namespace
}  // namespace tandrel
