/*
 * Turns a stored pool snapshot into expected income per day. Both income functions feed the pool's
 * hash rate through the same two steps, seconds per block and then blocks per day, and multiply
 * the result by the user's part of one block: a payout row for the window pool, a slice less fees
 * for the syndicate. A pace that cannot be known travels as infinity, becomes nullopt in the
 * second step and ends as an income of 0.
 */
#include "services/estimates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/pool_mode.h"
#include "core/text.h"
#include "engine/work.h"

namespace tandrel {

namespace {

constexpr double kSatsPerBtc = 100'000'000.0;
constexpr double kSecsPerDay = 86'400.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

double secs_per_pool_block(const Stats& stats, double ghs) {
    const double hashes_per_sec = ghs * 1e9;
    if (stats.net_difficulty > 0) {
        // A block takes difficulty × 2^32 hashes on average: difficulty 1,000 at 1 GH/s gives
        // about 4,295 s.
        return ghs > 0 ? stats.net_difficulty * 0x1p32 / hashes_per_sec : kInfinity;
    }
    if (stats.job_nbits != 0 && ghs > 0) {
        const double target = target_f64(nbits_to_target(stats.job_nbits));
        // One hash meets the target with chance target / 2^256, so the inverse is the expected
        // number of hashes; a zero target must not reach the division.
        return target > 0 ? 0x1p256 / target / hashes_per_sec : kInfinity;
    }
    return kInfinity;
}

std::optional<double> blocks_per_day(double secs_per_block) {
    // Written as a negated comparison so that NaN is refused along with zero and negatives; 600 s
    // passes and gives 144 blocks.
    if (!(secs_per_block > 0) || std::isinf(secs_per_block)) return std::nullopt;
    return kSecsPerDay / secs_per_block;
}

const OrvantMiner* OrvantsInfo::me(std::string_view address) const {
    if (address.empty()) return nullptr;
    // The window may list an identity only in its shortened display form.
    const std::string masked = mask_addr(address, false);
    for (const OrvantMiner& row : miners) {
        // The pointer returned points into `miners` and dies with the snapshot.
        if (row.identity == address || row.identity == masked) return &row;
    }
    return nullptr;
}

const PellixMember* pellix_member(const PellixInfo& pellix, std::string_view address) {
    if (address.empty()) return nullptr;
    for (const PellixMember& m : pellix.members) {
        if (m.address == address) return &m;
    }
    return nullptr;
}

std::optional<double> pellix_slice_pct(const PellixInfo& pellix, std::string_view address) {
    const PellixMember* member = pellix_member(pellix, address);
    if (member == nullptr || !member->eligible) return std::nullopt;
    double eligible_weight = 0;
    for (const PellixMember& m : pellix.members) {
        if (m.eligible) eligible_weight += m.weight;
    }
    if (!(eligible_weight > 0)) return std::nullopt;
    // A weight of 30 beside one other eligible member of 90 gives 25 %.
    return member->weight / eligible_weight * 100;
}

double pellix_kept_fraction(const Stats& stats, const PellixInfo& pellix) {
    return pellix_kept_fraction(stats.pool, stats.pool_name, pellix);
}

double pellix_kept_fraction(std::string_view pool, std::string_view name,
                            const PellixInfo& pellix) {
    if (is_pellix_prime(pool, name)) return 0.996;
    // The fees come from the pool's reply: summed as integers they could wrap
    // round to a small number, and a fee above 100 % would make income negative.
    const double fees_bps =
        static_cast<double>(pellix.fee_bps) + static_cast<double>(pellix.supplier_bps);
    // Fees of 50 and 150 basis points keep 0.98 of the block.
    return std::clamp(1 - fees_bps / 10'000, 0.0, 1.0);
}

double orvant_btc_per_day(const Stats& stats, const OrvantsInfo& orvants) {
    const OrvantMiner* row = orvants.me(stats.address);
    if (!row) return 0;
    const auto per_day = blocks_per_day(secs_per_pool_block(stats, orvants.pool_ghs));
    if (!per_day) return 0;
    return *per_day * static_cast<double>(row->payout_sats) / kSatsPerBtc;
}

double pellix_btc_per_day(const Stats& stats, const PellixInfo& pellix, double slice_pct) {
    const auto per_day = blocks_per_day(secs_per_pool_block(stats, pellix.hashrate_ths * 1000));
    if (!per_day || pellix.reward_sats == 0) return 0;
    const double reward_btc = static_cast<double>(pellix.reward_sats) / kSatsPerBtc;
    // A slice of 25 % of 3 BTC at 2 blocks a day, with 0.98 kept, gives 1.47 BTC.
    return slice_pct * (reward_btc * *per_day) / 100 * pellix_kept_fraction(stats, pellix);
}

}  // namespace tandrel
