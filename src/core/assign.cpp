/*
 * Turns the split texts of the settings into weighted stratum lists per worker and publishes them
 * with the selected stratum. build_assign runs parse_split on each text and resolves the names;
 * write_targets fills Target first and Stats second, each under its own lock.
 */
#include "core/assign.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/numbers.h"
#include "core/pool_mode.h"
#include "core/stratums.h"
#include "core/text.h"

namespace tandrel {

std::vector<std::pair<std::string, double>> parse_split(std::string_view text) {
    struct Item {
        std::string name;
        std::optional<double> pct;
    };
    std::vector<Item> items;
    std::size_t start = 0;
    // With `<=` a text ending in '+' gets one more pass over an empty piece, which is dropped for
    // its empty name.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) plus = text.size();
        const std::string_view piece = text.substr(start, plus - start);
        start = plus + 1;

        Item item{trim_unicode(piece), std::nullopt};
        // The last colon counts, and only if a number follows: "a:b:30" is the name "a:b" with 30,
        // while "a:b" stays whole as a name.
        if (const auto colon = piece.rfind(':'); colon != std::string_view::npos) {
            if (auto pct = parse_decimal(trim_unicode(piece.substr(colon + 1)))) {
                item.name = trim_unicode(piece.substr(0, colon));
                item.pct = (std::isnan(*pct) || *pct < 0) ? 0.0 : *pct;
            }
        }
        if (!item.name.empty()) items.push_back(std::move(item));
    }

    double given = 0;
    std::size_t missing = 0;
    for (const auto& item : items) {
        if (item.pct) {
            given += *item.pct;
        } else {
            ++missing;
        }
    }
    // Names without a number share what is left to 100: "a:70+b+c" gives b and c 15 each. The
    // value is used only when some item lacks a number.
    const double even_share = given < 100 ? (100 - given) / static_cast<double>(missing) : 0;

    double total = 0;
    for (auto& item : items) {
        if (!item.pct) item.pct = even_share;
        total += *item.pct;
    }

    std::vector<std::pair<std::string, double>> out;
    // No items, or only zero percentages: the division below never sees a zero total.
    if (!(total > 0)) return out;
    for (auto& item : items) {
        // Scales to a sum of 100: "a:1+b:3" becomes 25 and 75.
        const double weight = *item.pct * 100 / total;
        if (weight > 0) out.emplace_back(std::move(item.name), weight);
    }
    return out;
}

std::optional<std::pair<std::size_t, std::string>> parse_gpu_pools_item(std::string_view piece) {
    const auto eq = piece.find('=');
    const std::string_view index_part = eq == std::string_view::npos ? piece : piece.substr(0, eq);
    const std::string_view split = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
    // Without '=' the whole piece is the index: "2" gives worker 2 and an empty split.
    const auto index = parse_unsigned(trim_unicode(index_part), SIZE_MAX);
    if (!index) return std::nullopt;
    return std::pair{*index, trim_unicode(split)};
}

std::map<std::size_t, std::vector<AssignItem>> build_assign(const Config& config) {
    std::map<std::size_t, std::vector<AssignItem>> assign;
    for (const auto& [worker, text] : config.gpu_pools) {
        std::vector<AssignItem> items;
        for (const auto& [name, weight] : parse_split(text)) {
            if (const Stratum* s = find_stratum(config.stratums, name)) {
                items.push_back({s->url, s->name, weight});
            }
        }
        // A worker whose names are all unknown gets no entry rather than an empty list.
        if (!items.empty()) assign.emplace(worker, std::move(items));
    }
    return assign;
}

double effective_donation(double donate, bool mainnet) {
    if (!mainnet) return 0.0;
    // std::max(NaN, 2.0) would return the NaN, as comparisons with it are false.
    if (std::isnan(donate)) return 2.0;
    return std::max(donate, 2.0);
}

void apply_target(const App& app, Locked<Target>& target, Locked<Stats>& stats) {
    const Config& config = app.config;
    if (config.selected >= config.stratums.size()) return;
    const Stratum stratum = config.stratums[config.selected];
    write_targets(app, stratum, pool_mode(stratum.url, stratum.name), target, stats);
}

void write_targets(const App& app, const Stratum& stratum, PoolMode mode, Locked<Target>& target,
                   Locked<Stats>& stats) {
    const Config& config = app.config;
    const std::string address = app.addr();
    const bool mainnet = net_cfg(stratum.network).second;
    const double donate_pct = effective_donation(config.donate, mainnet);
    const std::string worker = clean_worker(config.worker);

    {
        auto t = target.lock();
        t->url = stratum.url;
        t->name = stratum.name;
        t->address = address;
        t->worker = worker;
        t->network = stratum.network;
        t->donate_pct = donate_pct;
        t->assign = build_assign(config);
    }

    auto s = stats.lock();
    s->pool = stratum.url;
    s->pool_name = stratum.name;
    s->address = address;
    s->worker = worker;
    s->alerts = config.alerts;
    s->network = stratum.network;
    s->donate_pct = donate_pct;
    // Reset in the same locked step that names the new pool, so no reader sees it paired with the
    // former pool's data.
    s->net_ok = false;
    s->balance_known = false;
    s->mode = mode;
    s->pellix.reset();
    s->rotaven.reset();
    s->orvants.reset();
    s->net_difficulty = 0;
}

}  // namespace tandrel
