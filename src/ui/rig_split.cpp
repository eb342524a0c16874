/*
 * Reads, changes and writes how a worker's weight is divided among pools. In memory a Split pairs
 * indices into config.stratums with weights; in config.gpu_pools it is text keyed by worker, using
 * pool names. rig_nudge runs the whole round: split_of parses, weight moves between two pools, and
 * set_split writes the result back. A worker without an entry follows the selected pool.
 */
#include "ui/rig_split.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/assign.h"
#include "core/stratums.h"

namespace tandrel {

namespace {

// The largest item other than `skip` with weight above 0; the later one on
// equal weights.
std::optional<std::size_t> largest_other(const Split& split, std::size_t skip) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < split.size(); ++i) {
        // Written as a negation so that a NaN weight is skipped too.
        if (i == skip || !(split[i].second > 0)) continue;
        if (!best || split[i].second >= split[*best].second) best = i;
    }
    return best;
}

}  // namespace

// Returns list indices, in list order, of the pools on the selected pool's network. The bounds
// test keeps a stale selection from reading past the list.
std::vector<std::size_t> rig_pools(const Config& config) {
    const std::string network =
        config.selected < config.stratums.size() ? config.stratums[config.selected].network : "";
    std::vector<std::size_t> pools;
    for (std::size_t i = 0; i < config.stratums.size(); ++i) {
        if (config.stratums[i].network == network) pools.push_back(i);
    }
    return pools;
}

// Never returns an empty split: with no entry, or no name that is still found, the selected pool
// gets 100. Weights are not rescaled here, so 60 and 40 with the second name unknown yields just
// 60.
Split split_of(const Config& config, std::size_t worker) {
    const Split alone{{config.selected, 100.0}};
    const auto entry = config.gpu_pools.find(worker);
    if (entry == config.gpu_pools.end()) return alone;
    const auto& list = config.stratums;
    Split split;
    for (const auto& [name, weight] : parse_split(entry->second)) {
        const Stratum* found = find_stratum(list, name);
        if (found == nullptr) continue;
        // A name may be given twice in the list; the first entry stands for it.
        const auto first = std::find_if(list.begin(), list.end(),
                                        [&](const Stratum& s) { return s.name == found->name; });
        split.emplace_back(static_cast<std::size_t>(first - list.begin()), weight);
    }
    return split.empty() ? alone : split;
}

void set_split(Config& config, std::size_t worker, const Split& split) {
    Split kept;
    for (const auto& item : split) {
        // An index past the list has no name to write.
        if (item.second > 0.5 && item.first < config.stratums.size()) kept.push_back(item);
    }
    // Erasing the entry, rather than writing the selected pool by name, lets the worker follow
    // later changes of the selection.
    if (kept.empty() || (kept.size() == 1 && kept[0].first == config.selected)) {
        config.gpu_pools.erase(worker);
        return;
    }
    // Each kept weight is above 0.5, so the sum can't be 0. Weights 30 and 10 are written as 75
    // and 25.
    double sum = 0;
    for (const auto& item : kept) sum += item.second;
    std::string text;
    for (const auto& [pool, weight] : kept) {
        if (!text.empty()) text += "+";
        text += fmt::format("{}:{:.0f}", config.stratums[pool].name, weight * 100.0 / sum);
    }
    config.gpu_pools[worker] = std::move(text);
}

// Weight moves between this pool and the largest other one, so the total stays the same until
// set_split drops small items and rescales.
void rig_nudge(Config& config, std::size_t worker, std::size_t pool, double delta) {
    Split split = split_of(config, worker);
    auto at = std::find_if(split.begin(), split.end(),
                           [&](const SplitItem& item) { return item.first == pool; });
    if (at == split.end()) {
        split.emplace_back(pool, 0.0);
        // Adding an item can invalidate iterators, so the position is taken afresh.
        at = split.end() - 1;
    }
    const auto k = static_cast<std::size_t>(at - split.begin());
    const std::optional<std::size_t> other = largest_other(split, k);
    if (delta > 0) {
        if (other) {
            // fmin: a NaN operand yields the other one.
            const double take =
                std::fmin(std::fmin(delta, 100.0 - split[k].second), split[*other].second);
            split[*other].second -= take;
            split[k].second += take;
        }
    } else {
        const double give = std::fmin(-delta, split[k].second);
        split[k].second -= give;
        if (other) {
            split[*other].second += give;
        } else if (pool != config.selected) {
            split.emplace_back(config.selected, give);
        } else {
            split[k].second += give;
        }
    }
    set_split(config, worker, split);
}

}  // namespace tandrel
