// The network-status and balance pollers: the chain's figures, the BLAKE2b
// activation state, the newest published miner version and the payout
// address's balance, kept fresh in Stats. Each pass is split into a pure
// reading of the reply and an apply step run under the caller's Stats lock;
// the loops only glue them to the fetch and the sleep.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/note.h"
#include "core/state.h"

namespace tandrel {

constexpr long kNetStatsTimeoutSecs = 8;
constexpr long kBalanceTimeoutSecs = 12;
constexpr std::chrono::seconds kNetworkPollEvery{8};
constexpr std::chrono::seconds kBalancePollEvery{60};

// One good network-status reply. An unsigned field holds 0 where the reply
// had no non-negative integer; `miner_latest` is empty unless the reply named
// a release version, and never carries its leading "v"; `miner_unusable` is
// the announced text, as it came, when it is not one.
struct NetStats {
    std::uint64_t miners = 0;
    double network_hashrate_ghs = 0;
    std::uint64_t block_height = 0;
    std::optional<bool> blake2b_active;
    std::uint64_t activation_height = 0;
    std::uint64_t blocks_until_activation = 0;
    std::string miner_latest;
    std::string miner_unusable;

    bool operator==(const NetStats&) const = default;
};

// The address's balance as the pool API reports it, in BTC.
struct Balance {
    double btc = 0;
    double spendable_btc = 0;
    double immature_btc = 0;
    std::uint64_t maturity_depth = 0;

    bool operator==(const Balance&) const = default;
};

// "{base}/api/blake_stats.php", or the "_t4" path for exactly "testnet4".
std::string network_stats_url(std::string_view base, std::string_view network);
// "{base}/api/blake_balance.php?addr={address}" ("_t4" for exactly
// "testnet4"), the address percent-encoded.
std::string balance_url(std::string_view base, std::string_view network, std::string_view address);

// Absent unless `doc` is an object whose "ok" is the boolean true.
std::optional<NetStats> read_network_stats(const nlohmann::json& doc);
// One GET of `url` with kNetStatsTimeoutSecs; absent on any failure.
std::optional<NetStats> poll_network_stats(const std::string& url);

// Absent unless `doc` is an object whose "ok" is the boolean true and whose
// "balance_btc" is a number.
std::optional<Balance> read_balance(const nlohmann::json& doc);

// Call with the Stats lock held. A failed poll clears only net_ok. A good one
// writes the network figures and, when it names a version, the latest version
// and whether it is newer than this program; the update alert comes back
// once per announced version, `last_alerted` remembering the last one.
Notes apply_network(Stats& stats, const std::optional<NetStats>& got, std::string& last_alerted);

// Call with the Stats lock held. A failed poll clears only balance_known; the
// numbers keep their last values.
void apply_balance(Stats& stats, const std::optional<Balance>& got);

// The long-lived loops: the first pass at once, then one every
// kNetworkPollEvery / kBalancePollEvery after the previous one ended, until
// `stop` is requested. Nothing they meet is logged but the update alert.
void network_poller(std::stop_token stop, SharedStats stats, SharedTarget target);
void balance_poller(std::stop_token stop, SharedStats stats, SharedTarget target);

}  // namespace tandrel
