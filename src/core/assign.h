// Which pools each worker mines: the split text, its reader, the per-worker
// assignment built from it, and apply_target, which carries the live
// settings into the records the other threads read.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/locked.h"
#include "core/pool_mode.h"
#include "core/state.h"

namespace tandrel {

// Reads a split text ("name:70+other:30", "a+b", ...) into (name, weight)
// pairs in item order. Weights add up to 100; empty when nothing usable.
std::vector<std::pair<std::string, double>> parse_split(std::string_view text);

// Reads one comma-separated piece of the --gpu-pools value, "index=split".
// An empty split text asks for that worker's entry to be removed.
std::optional<std::pair<std::size_t, std::string>> parse_gpu_pools_item(std::string_view piece);

// Worker index -> the stratums of its split, names looked up in
// config.stratums; unknown names are dropped without rescaling.
std::map<std::size_t, std::vector<AssignItem>> build_assign(const Config& config);

// The donation share actually mined: on mainnet the larger of `donate` and
// 2.0 (2.0 when `donate` is not a number), elsewhere 0.
double effective_donation(double donate, bool mainnet);

// Writes the selected stratum, address, worker, donation and split into
// Target, releases it, then the matching identity fields into Stats (and
// drops the pool-data snapshots the pollers will refill). Never holds both
// locks. Changes nothing when the selection is past the end of the list.
void apply_target(const App& app, Locked<Target>& target, Locked<Stats>& stats);

// What apply_target writes, for a given stratum and its mode; start-up uses
// it for the first fill, where an empty stratum list stands for none.
void write_targets(const App& app, const Stratum& stratum, PoolMode mode, Locked<Target>& target,
                   Locked<Stats>& stats);

}  // namespace tandrel
