/*
 * Builds the short texts that describe a pool mode, its payout split and fees, and the wallet
 * balance. The functions keep no state: each picks its wording from the mode and, where it
 * matters, from the stratum's address and name, then fills in the percentages below. The more
 * specific payout_named falls back to payout, which knows the mode alone. Some figures are written
 * directly into the wording, so a changed fee has to be followed through both the constants and
 * the strings.
 */
#include "ui/mode_texts.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "core/format.h"
#include "core/numbers.h"
#include "core/pool_mode.h"

namespace tandrel {

namespace {

// Payout numbers in percent of a block; program constants, not settings.
constexpr double kQuivelKeep = 99.1;
constexpr double kQuivelFee = 0.9;
constexpr double kPellixSyndicate = 98;
constexpr double kPellixSupplier = 1;
constexpr double kPellixFee = 1;
constexpr double kPellixPrimeFee = 0.4;
constexpr double kOrvantsGatewayWindow = 99.6;
// The same fee appears as a percentage for payout and in basis points for the texts that depend on
// the address. They must agree: 40 basis points are 0.4%, which leaves the 99.6% above.
constexpr double kOrvantsGatewayFee = 0.4;
constexpr std::uint64_t kOrvantsGatewayFeeBps = 40;
// 290 basis points are 2.9%, a figure payout also spells out in its text.
constexpr std::uint64_t kOrvantsMakerFeeBps = 290;

// True for 98, false for 99.6. The distance is taken to the integer towards zero, so a value a
// hair above a whole number still counts as whole. NaN fails the comparison and counts as
// fractional.
bool is_whole(double x) {
    return std::fabs(x - std::trunc(x)) < 1e-9;
}

std::string one_decimal_percent(double x) {
    return fmt::format("{:.1f}%", x);
}

std::uint64_t orvants_fee_bps(std::string_view url) {
    return on_makers_node(url) ? kOrvantsMakerFeeBps : kOrvantsGatewayFeeBps;
}

}  // namespace

// Drops the decimals of a whole number and otherwise rounds to one place, so 99.6 reads "99.6%"
// and 98 has no trailing ".0".
std::string percent_text(double value) {
    if (is_whole(value)) return shortest_decimal(value) + "%";
    return one_decimal_percent(value);
}

// The address and name matter only for Pellix, where they tell a node of one's own from supplier
// templates. Without a default case, a compiler can warn when a new mode is left out; Custom and
// unlisted values reach the final return.
std::string tagline_at(PoolMode mode, std::string_view url, std::string_view name) {
    switch (mode) {
        case PoolMode::Quivel:
            return "solo lottery";
        case PoolMode::Pellix:
            return is_pellix_prime(url, name) ? "syndicate · your node"
                                              : "syndicate · supplier templates";
        case PoolMode::Rotaven:
            return "solo · rotating clean templates";
        case PoolMode::Orvants:
            return "your node · VARUD window";
        case PoolMode::Custom:
            break;
    }
    return "custom stratum";
}

// Describes the mode without knowing the address, so the Orvants text has to give both fees, and
// the Pellix text is the one for supplier templates.
std::string payout(PoolMode mode) {
    switch (mode) {
        case PoolMode::Quivel:
            return fmt::format(
                "every block you find pays YOUR address · you keep {} · Tandrel fee {}",
                one_decimal_percent(kQuivelKeep), one_decimal_percent(kQuivelFee));
        case PoolMode::Pellix:
            return fmt::format(
                "{} of every block split among ALL eligible miners by weight · suppliers' "
                "templates · supplier {} · Tandrel {} · 7d loyalty",
                percent_text(kPellixSyndicate), percent_text(kPellixSupplier),
                percent_text(kPellixFee));
        case PoolMode::Rotaven:
            return "the solo path: every block you find is yours · independent suppliers' clean "
                   "templates · finder keeps 96% · supplier 3% · Tandrel 1%";
        case PoolMode::Orvants:
            return fmt::format(
                "a node you point at builds the block · {} of every block to the VARUD work "
                "window, split by share of work · {} fee through a gateway, 2.9% on Tandrel's "
                "node",
                one_decimal_percent(kOrvantsGatewayWindow),
                one_decimal_percent(kOrvantsGatewayFee));
        case PoolMode::Custom:
            break;
    }
    return "payout rules are the pool operator's — check their site";
}

// Refines payout for the two modes whose terms depend on the stratum; the others get the general
// text unchanged.
std::string payout_named(PoolMode mode, std::string_view url, std::string_view name) {
    if (mode == PoolMode::Pellix && is_pellix_prime(url, name)) {
        return fmt::format(
            "the PELLIX syndicate through a node of your own (DATUM) · every block split among "
            "ALL eligible miners by weight · {} fee",
            one_decimal_percent(kPellixPrimeFee));
    }
    if (mode == PoolMode::Orvants) {
        // The share is derived from the fee, so the two add up to 100%: 290 gives (10000 - 290) /
        // 100 = 97.1% and 2.9%, while 40 gives 99.6% and 0.4%.
        const std::uint64_t fee = orvants_fee_bps(url);
        return fmt::format(
            "{} builds the block · {} of every block to the VARUD work window, split by share of "
            "work · {} fee",
            on_makers_node(url) ? "Tandrel's node" : "the gateway's node",
            percent_text(static_cast<double>(10000 - fee) / 100.0),
            percent_text(static_cast<double>(fee) / 100.0));
    }
    return payout(mode);
}

// The compact form of payout_named, with the same choices by address and name. The Rotaven figures
// are literals here and in payout, so both places must change together.
std::string payout_short_at(PoolMode mode, std::string_view url, std::string_view name) {
    switch (mode) {
        case PoolMode::Quivel:
            return fmt::format("keep {} · fee {}", one_decimal_percent(kQuivelKeep),
                               one_decimal_percent(kQuivelFee));
        case PoolMode::Pellix:
            if (is_pellix_prime(url, name)) {
                return fmt::format("weighted split · your node · fee {}",
                                   one_decimal_percent(kPellixPrimeFee));
            }
            return fmt::format("syndicate keeps {} · supplier {} · fee {}",
                               percent_text(kPellixSyndicate), percent_text(kPellixSupplier),
                               percent_text(kPellixFee));
        case PoolMode::Rotaven:
            return "keep 96% · supplier 3% · fee 1%";
        case PoolMode::Orvants: {
            const std::uint64_t fee = orvants_fee_bps(url);
            return fmt::format("work window {} · fee {}",
                               percent_text(static_cast<double>(10000 - fee) / 100.0),
                               percent_text(static_cast<double>(fee) / 100.0));
        }
        case PoolMode::Custom:
            break;
    }
    return "operator's rules";
}

// An unknown balance shows a dash, so it cannot be mistaken for zero. With coins maturing, the
// spendable and immature amounts are shown apart; otherwise the single `balance_btc` figure is
// enough.
std::string balance_line(const Stats& stats) {
    if (!stats.balance_known) return "balance —";
    // A NaN immature amount fails the test and so reads as nothing maturing.
    if (stats.balance_immature_btc > 0) {
        return fmt::format("balance {} BTC spendable · {} maturing",
                           fmt_fixed(stats.balance_spendable_btc, kBalanceDigits),
                           fmt_fixed(stats.balance_immature_btc, kBalanceDigits));
    }
    return fmt::format("balance {} BTC", fmt_fixed(stats.balance_btc, kBalanceDigits));
}

// Uses the fees carried by the pool's own data, not the constants above. With supplier_bps 100 and
// fee_bps 40 it reads "supplier 1% · Tandrel fee 0.4%".
std::string fee_text(const PellixInfo& info) {
    const auto part = [](double v) {
        return is_whole(v) ? fmt::format("{:.0f}%", v) : one_decimal_percent(v);
    };
    return fmt::format("supplier {} · Tandrel fee {}",
                       part(static_cast<double>(info.supplier_bps) / 100.0),
                       part(static_cast<double>(info.fee_bps) / 100.0));
}

}  // namespace tandrel
