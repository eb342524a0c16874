// A worker's split between its text form in Config.gpu_pools and the
// (stratum, weight) pairs the RIG grid draws and its keys edit.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/config.h"

namespace tandrel {

// (index into Config.stratums, weight in percent).
using SplitItem = std::pair<std::size_t, double>;
using Split = std::vector<SplitItem>;

// The grid's columns: every stratum, in list order, on the selected
// stratum's network (the empty network when the selection is past the end).
std::vector<std::size_t> rig_pools(const Config& config);

// The worker's split, weights adding up to 100. Names that match no stratum
// are dropped; a worker without an entry, or with nothing left, mines the
// selected stratum alone.
Split split_of(const Config& config, std::size_t worker);

// Stores the split as the worker's text, rescaled to whole percentages that
// add up to about 100. Items of 0.5 or less are dropped; nothing left, or the
// selected stratum alone, removes the entry, since that is what no entry mines.
void set_split(Config& config, std::size_t worker, const Split& split);

// Moves `delta` percent points of the worker's power towards `pool` (or away
// from it when negative), taking from or giving to its largest other item.
// Power that has nowhere else to go falls back to the selected stratum,
// which never gives up a worker's last power.
void rig_nudge(Config& config, std::size_t worker, std::size_t pool, double delta);

}  // namespace tandrel
