// Which of the maker's pool services a stratum belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Stored in one byte; the order indexes tables in the UI and the local API.
enum class PoolMode : std::uint8_t {
    Quivel = 0,
    Pellix = 1,
    Rotaven = 2,
    Orvants = 3,
    Custom = 4,
};

PoolMode pool_mode(std::string_view url, std::string_view name);
std::string_view pool_mode_json(PoolMode mode);  // "QUIVEL", "PELLIX", ...
bool is_retired_public(std::string_view url);
bool is_pellix_prime(std::string_view url, std::string_view name);
