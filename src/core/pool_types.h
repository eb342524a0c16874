// The types the shared records carry: how a stratum pays (its pool mode) and
// the snapshots of the maker's pool APIs, filled by the pool-data poller.
#pragma once

#include <cstdint>

namespace tandrel {

// Stored in one byte; the order indexes tables in the UI and the local API.
enum class PoolMode : std::uint8_t {
    Quivel = 0,
    Pellix = 1,
    Rotaven = 2,
    Orvants = 3,
    Custom = 4,
};

struct PellixInfo {};
struct RotavenInfo {};
struct OrvantsInfo {};

}  // namespace tandrel
