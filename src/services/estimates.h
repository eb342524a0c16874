// What the pool snapshots mean for the user: the syndicate slice and the
// expected income per day of the window and syndicate pools. Pure readers,
// called with the Stats lock held.
#pragma once

#include <optional>
#include <string_view>

#include "core/pool_types.h"
#include "core/state.h"

namespace tandrel {

// Expected seconds between two blocks of a pool hashing at `ghs` GH/s: from
// the network difficulty when the pool-data poller has one, else from the
// block target of the job being mined. Infinite when neither says or `ghs`
// is not positive.
double secs_per_pool_block(const Stats& stats, double ghs);

// Blocks per day at that pace, or nothing when the time per block says
// nothing (infinite, zero or not a number).
std::optional<double> blocks_per_day(double secs_per_block);

// The payout address's member of the syndicate list, compared exactly; null
// for an empty address or one the list does not hold. Points into `members`.
const PellixMember* pellix_member(const PellixInfo& pellix, std::string_view address);

// The user's slice of every syndicate block in percent: the member's weight
// over the eligible members' summed weight × 100. Defined only when the
// address is listed, that member is eligible and the sum is above 0.
std::optional<double> pellix_slice_pct(const PellixInfo& pellix, std::string_view address);

// What the syndicate keeps of a block for the user: 0.996 on a PRIME stratum,
// else 1 − (fee_bps + supplier_bps) / 10000, clamped to [0, 1].
double pellix_kept_fraction(const Stats& stats, const PellixInfo& pellix);
// The same for another stratum than the viewed one (a group of the rig).
double pellix_kept_fraction(std::string_view pool, std::string_view name, const PellixInfo& pellix);

// BTC per day from the window pool: the user's payout per pool block times
// the pool's blocks per day.
double orvant_btc_per_day(const Stats& stats, const OrvantsInfo& orvants);

// BTC per day from the syndicate: the user's slice of the reward, net of
// fees, times the pool's blocks per day.
double pellix_btc_per_day(const Stats& stats, const PellixInfo& pellix, double slice_pct);

}  // namespace tandrel
