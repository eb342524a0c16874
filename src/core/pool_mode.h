// Which of the maker's pool services a stratum belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/pool_types.h"

namespace tandrel {

PoolMode pool_mode(std::string_view url, std::string_view name);
std::string_view pool_mode_json(PoolMode mode);  // "QUIVEL", "PELLIX", ...
bool is_retired_public(std::string_view url);
bool is_pellix_prime(std::string_view url, std::string_view name);
// The two window ports of the maker's own node: it takes the larger fee, and
// pays out of what it has gathered, so estimates there are upper bounds.
bool on_makers_node(std::string_view url);

}  // namespace tandrel
