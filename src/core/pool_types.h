// The types the shared records carry: how a stratum pays (its pool mode) and
// the snapshots of the maker's pool APIs, filled by the pool-data poller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Stored in one byte; the order indexes tables in the UI and the local API.
enum class PoolMode : std::uint8_t {
    Quivel = 0,
    Pellix = 1,
    Rotaven = 2,
    Orvants = 3,
    Custom = 4,
};

// One member of the syndicate's list.
struct PellixMember {
    std::string address;          // ASCII letters and digits only, at most 90
    double days = 0;              // tenure
    double power = 0;             // 24-hour power
    double weight = 0;            // share weight
    std::uint64_t last_seen = 0;  // Unix seconds of the member's last share
    bool eligible = false;        // in the coinbase draw

    bool operator==(const PellixMember&) const = default;
};

// The syndicate pool's snapshot.
struct PellixInfo {
    std::vector<PellixMember> members;  // eligible first, then weight, then days
    std::uint64_t candidates = 0;
    std::uint64_t workers = 0;
    std::uint64_t blocks = 0;
    double hashrate_ths = 0;
    double min_days = 7.0;
    double min_power = 0;
    std::uint64_t reward_sats = 0;
    std::uint64_t height = 0;
    std::uint64_t fee_bps = 100;
    std::uint64_t supplier_bps = 100;
    std::uint64_t updated_at = 0;  // Unix seconds

    bool operator==(const PellixInfo&) const = default;
};

// One identity row of the own-node window.
struct OrvantMiner {
    std::string identity;  // ASCII letters, digits and "…" only, at most 90
    double share_percent = 0;
    std::uint64_t payout_sats = 0;
    std::uint64_t last_share_s = 0;
    double hashrate_ghs = 0;
    bool payable = false;

    bool operator==(const OrvantMiner&) const = default;
};

// The own-node window pool's snapshot.
struct OrvantsInfo {
    std::vector<OrvantMiner> miners;  // in reply order
    double pool_ghs = 0;
    std::uint64_t gateways = 0;
    double fill_percent = 0;
    std::uint64_t identities = 0;
    std::uint64_t window_multiple = 1;
    std::uint64_t fee_bps = 40;
    std::uint64_t node_height = 0;
    std::uint64_t tip_age_s = 0;
    std::uint64_t owed = 0;
    std::uint64_t blocks = 0;
    double difficulty = 0;  // network difficulty the node sees
    std::uint64_t updated_at = 0;

    // The payout address's row, in full or masked form; null for an empty
    // address or one the window does not list. Points into `miners`.
    const OrvantMiner* me(std::string_view address) const;

    bool operator==(const OrvantsInfo&) const = default;
};

// The rotating-template pool's snapshot.
struct RotavenInfo {
    std::vector<std::string> suppliers;
    std::string current;
    std::vector<std::string> recent;
    std::uint64_t miners = 0;
    double hashrate_ths = 0;
    bool live = false;
    std::uint64_t updated_at = 0;

    bool operator==(const RotavenInfo&) const = default;
};

}  // namespace tandrel
