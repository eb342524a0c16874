// The built-in stratum list, its migration and small stratum helpers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"

namespace tandrel {

std::vector<Stratum> default_stratums();
// Rewrites config.stratums (and where needed selected and gpu_pools) in place
// and says whether it changed anything; saving is the caller's.
bool migrate_stratums(Config& config);
// Exact lower-cased name first, then containment; nullptr when none.
const Stratum* find_stratum(const std::vector<Stratum>& stratums, std::string_view query);
bool is_placeholder(std::string_view url);
// (normalised network text, is mainnet)
std::pair<std::string, bool> net_cfg(std::string_view network);
std::string clean_worker(std::string_view text);
// "address.worker", or the address alone when the worker name is empty.
std::string login(std::string_view address, std::string_view worker);

}  // namespace tandrel
