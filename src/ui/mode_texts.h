// The fixed words that present a pool mode: taglines, payout descriptions of
// three lengths, the syndicate's fee line and the header's balance text.
#pragma once

#include <string>
#include <string_view>

#include "core/pool_types.h"
#include "core/state.h"

namespace tandrel {

// "98%" for a whole number, else "97.1%".
std::string percent_text(double value);

// One line per stratum entry on the STRATUMS list.
std::string tagline_at(PoolMode mode, std::string_view url, std::string_view name);
// The long description of what a mode pays, one text per mode.
std::string payout(PoolMode mode);
// As `payout`, but naming the node for ORVANTS and the own-node PELLIX.
std::string payout_named(PoolMode mode, std::string_view url, std::string_view name);
// The MINE header's one-line version.
std::string payout_short_at(PoolMode mode, std::string_view url, std::string_view name);

// "balance —", "balance 0.50000000 BTC" or the spendable and maturing parts.
std::string balance_line(const Stats& stats);

// "supplier 1% · Tandrel fee 1.5%" from the snapshot's basis points.
std::string fee_text(const PellixInfo& info);

}  // namespace tandrel
