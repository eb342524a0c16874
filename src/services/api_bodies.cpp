// The bodies of the local API's replies: the JSON document and the metrics
// text, both computed from one copy of Stats with no lock or socket involved.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/numbers.h"
#include "core/pool_mode.h"
#include "core/text.h"
#include "core/version.h"
#include "services/api.h"
#include "services/estimates.h"

namespace tandrel {

namespace {

using nlohmann::json;

// Held as a double so that dividing a satoshi count by it keeps the fraction: 250000000 gives 2.5.
constexpr double kSatsPerBtc = 100'000'000.0;

// The session a worker mines: the first group that lists it.
const SessionView* group_of(const Stats& stats, std::size_t worker) {
    // Group order matters only if two groups list the same worker; the earlier one then supplies
    // its mode and pool name. A worker in no group gives nullptr, which callers must test before
    // reading the group.
    for (const SessionView& g : stats.groups) {
        // The pointer refers into `stats.groups`, so it is good only while that vector stays
        // unchanged.
        if (std::find(g.workers.begin(), g.workers.end(), worker) != g.workers.end()) return &g;
    }
    return nullptr;
}

// The rate list may be shorter than the name list. With three names and two rates, index 2 reads
// 0.0 instead of running past the end.
double worker_ghs(const Stats& stats, std::size_t i) {
    return i < stats.worker_ghs.size() ? stats.worker_ghs[i] : 0.0;
}

double uptime_secs(const Stats& stats, Instant now) {
    // Until the first connection there is no starting point, so the uptime is 0.
    if (!stats.first_connect) return 0;
    // A `now` earlier than the first connection is held at 0. `stats_json` casts this result to an
    // unsigned integer, and such a cast of a value like -5.0 is undefined.
    return std::max(0.0, secs_between(*stats.first_connect, now));
}

// An absent figure becomes null, which a reader can tell apart from a measured 0.
json number_or_null(std::optional<double> value) {
    return value ? json(*value) : json(nullptr);
}

json mode_json(PoolMode mode) {
    return std::string(pool_mode_json(mode));
}

// The numbers under "workers" are indices into `worker_names`, and so also positions in the
// top-level "workers" array that `stats_json` builds in the same order.
json group_json(const SessionView& g) {
    // The JSON library makes an object of a braced list only if each element is a pair that starts
    // with a string. One entry of another shape would turn the whole list into an array.
    return {
        {"connected", g.connected},
        {"difficulty", g.difficulty},
        {"hashrate_ghs", g.hashrate_ghs},
        {"mode", mode_json(g.mode)},
        {"name", g.name},
        {"pool", g.pool},
        {"shares_accepted", g.shares_accepted},
        {"shares_rejected", g.shares_rejected},
        {"workers", g.workers},
        {"wrong_algo", g.wrong_algo},
    };
}

// `i` must be below `worker_names.size()`, since the name is read unchecked. The rate and the
// offline flag tolerate shorter lists and fall back to 0.0 and false.
json worker_json(const Stats& stats, std::size_t i) {
    const SessionView* group = group_of(stats, i);
    return {
        {"ghs", worker_ghs(stats, i)},
        {"mode", group ? mode_json(group->mode) : json(nullptr)},
        {"name", stats.worker_names[i]},
        {"offline", i < stats.worker_offline.size() && stats.worker_offline[i]},
        {"pool", group ? json(group->name) : json(nullptr)},
    };
}

// `me` is null when the list lacks the user's address: "listed" and "eligible" are then false and
// "tenure_days" is null.
json pellix_json(const Stats& stats, const PellixInfo& p) {
    const PellixMember* me = pellix_member(p, stats.address);
    const std::optional<double> slice = pellix_slice_pct(p, stats.address);
    std::optional<double> per_day;
    // The daily estimate needs a slice to start from. Without one `per_day` stays empty, and
    // "expected_btc_day" is written as null along with "slice_pct".
    if (slice) per_day = pellix_btc_per_day(stats, p, *slice);
    return {
        {"blocks", p.blocks},
        {"candidates", p.candidates},
        {"eligible", me && me->eligible},
        {"expected_btc_day", number_or_null(per_day)},
        {"hashrate_ths", p.hashrate_ths},
        {"listed", me != nullptr},
        {"reward_btc", static_cast<double>(p.reward_sats) / kSatsPerBtc},
        {"slice_pct", number_or_null(slice)},
        {"tenure_days", me ? json(me->days) : json(nullptr)},
        {"workers", p.workers},
    };
}

json rotaven_json(const RotavenInfo& r) {
    return {
        {"current", r.current},
        {"hashrate_ths", r.hashrate_ths},
        {"miners", r.miners},
        {"suppliers", r.suppliers},
    };
}

// Three keys hang on `row`, the user's own entry: without it "in_window" is false, and
// "payout_btc" and "share_pct" are null. The other figures describe the pool or an estimate and
// are written either way.
json orvants_json(const Stats& stats, const OrvantsInfo& o) {
    const OrvantMiner* row = o.me(stats.address);
    // Summed as floating point: the payouts come from the pool's reply, and an
    // integer sum of them could wrap round.
    double to_window_sats = 0;
    // Covers every miner in the window, not just the user: payouts of 150000000 and 50000000
    // satoshis come out as 2.0 in "to_window_btc".
    for (const OrvantMiner& m : o.miners) to_window_sats += static_cast<double>(m.payout_sats);
    return {
        {"estimate_upper_bound", on_makers_node(stats.pool)},
        {"expected_btc_day", orvant_btc_per_day(stats, o)},
        {"fee_bps", o.fee_bps},
        {"fill_pct", o.fill_percent},
        {"gateways", o.gateways},
        {"identities", o.identities},
        {"in_window", row != nullptr},
        {"node_height", o.node_height},
        {"payout_btc",
         row ? json(static_cast<double>(row->payout_sats) / kSatsPerBtc) : json(nullptr)},
        {"pool_ghs", o.pool_ghs},
        {"share_pct", row ? json(row->share_percent) : json(nullptr)},
        {"to_window_btc", to_window_sats / kSatsPerBtc},
    };
}

// While the balance is unknown the number in `stats` means nothing, so null is written instead of
// a figure that could pass for a real balance.
json balance_or_null(const Stats& stats, double btc) {
    return stats.balance_known ? json(btc) : json(nullptr);
}

// A label value of the exposition format: the double quote becomes a single
// quote, and the backslash and line feed are escaped so that no name can end
// the label or the line early.
std::string label_value(std::string_view text) {
    std::string out;
    // Going byte by byte cannot damage a multi-byte character, because in UTF-8 each byte of one
    // is 0x80 or above and never equals the three ASCII characters tested here.
    for (char c : replace_invalid_utf8(text)) {
        if (c == '"') {
            out += '\'';
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The exposition format has its own spellings for values that are not finite, so they are handled
// before the decimal conversion.
std::string metric_value(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    return shortest_decimal(v);
}

std::string metric_value(std::uint64_t v) {
    return std::to_string(v);
}

// Needed as its own overload: a bool converts equally well to double and to std::uint64_t, so the
// call in `gauge` would be ambiguous without it. A plain int is ambiguous for the same reason, so
// cast such a value before passing it to `gauge`.
std::string metric_value(bool v) {
    return v ? "1" : "0";
}

// Writes a complete metric with a single unlabelled sample; a true `tandrel_paused` ends in the
// line "tandrel_paused 1". `name` and `help` go out unescaped, so pass fixed text without line
// feeds or backslashes.
template <class V>
void gauge(std::string& out, std::string_view name, std::string_view help, V value) {
    fmt::format_to(std::back_inserter(out), "# HELP {0} {1}\n# TYPE {0} gauge\n{0} {2}\n", name,
                   help, metric_value(value));
}

}  // namespace

ApiClock api_clock_now() {
    // Two clocks are read because the steady one is not moved when the system time is set, which
    // keeps the uptime right, while "ts" needs calendar time.
    return {std::chrono::steady_clock::now(), static_cast<std::uint64_t>(unix_now())};
}

json stats_json(const Stats& s, const ApiClock& clock) {
    // Starting from an explicit array makes an empty list come out as [] and not as null; the same
    // holds for `groups`.
    json workers = json::array();
    for (std::size_t i = 0; i < s.worker_names.size(); ++i) workers.push_back(worker_json(s, i));
    json groups = json::array();
    for (const SessionView& g : s.groups) groups.push_back(group_json(g));
    const json net = {
        {"hashrate_ghs", s.net_hashrate_ghs},
        {"height", s.net_height},
        {"miners", s.net_miners},
        {"ok", s.net_ok},
    };
    // Optional sections keep their key and become null when absent, so the set of top-level keys
    // does not vary. "maturity_depth" is null for a depth of 0 as well as for an unknown balance.
    // "uptime_s" drops the fraction: 12.9 seconds is written as 12.
    return {
        {"address", s.address},
        {"alerts_sent", s.alerts_sent},
        {"balance_btc", balance_or_null(s, s.balance_btc)},
        {"balance_immature_btc", balance_or_null(s, s.balance_immature_btc)},
        {"balance_spendable_btc", balance_or_null(s, s.balance_spendable_btc)},
        {"best_share_diff", s.best_share_diff},
        {"blake2b_active", s.blake2b_active ? json(*s.blake2b_active) : json(nullptr)},
        {"blocks", s.blocks},
        {"connected", s.connected},
        {"difficulty", s.difficulty},
        {"donation_blocks", s.donation_blocks},
        {"groups", std::move(groups)},
        {"hashrate_ghs", s.hashrate_ghs},
        {"maturity_depth",
         s.balance_known && s.maturity_depth != 0 ? json(s.maturity_depth) : json(nullptr)},
        {"mode", mode_json(s.mode)},
        {"net", net},
        {"network", s.network},
        {"orvants", s.orvants ? orvants_json(s, *s.orvants) : json(nullptr)},
        {"paused", s.paused},
        {"pellix", s.pellix ? pellix_json(s, *s.pellix) : json(nullptr)},
        {"pool", s.pool},
        {"rotaven", s.rotaven ? rotaven_json(*s.rotaven) : json(nullptr)},
        {"shares_accepted", s.shares_accepted},
        {"shares_rejected", s.shares_rejected},
        {"ts", clock.unix_s},
        {"uptime_s", static_cast<std::uint64_t>(uptime_secs(s, clock.now))},
        {"version", std::string(running_version())},
        {"worker", s.worker},
        {"workers", std::move(workers)},
    };
}

json stats_json(const Stats& stats) {
    return stats_json(stats, api_clock_now());
}

// Where the JSON document writes null, this text either leaves the metric out or reports 0, as
// gauges have no null.
std::string metrics_text(const Stats& s, Instant now) {
    std::string out;
    gauge(out, "tandrel_hashrate_ghs", "total hashrate in GH/s", s.hashrate_ghs);
    gauge(out, "tandrel_connected", "1 if the stratum session is up", s.connected);
    gauge(out, "tandrel_paused", "1 if mining is paused", s.paused);
    gauge(out, "tandrel_blocks_found", "blocks found this session", s.blocks);
    gauge(out, "tandrel_shares_accepted", "shares accepted this session", s.shares_accepted);
    gauge(out, "tandrel_shares_rejected", "shares rejected this session", s.shares_rejected);
    gauge(out, "tandrel_best_share_diff", "best share difficulty this session", s.best_share_diff);
    gauge(out, "tandrel_difficulty", "current share difficulty", s.difficulty);
    gauge(out, "tandrel_net_hashrate_ghs", "tandrelMiner network hashrate in GH/s",
          s.net_hashrate_ghs);
    gauge(out, "tandrel_net_miners", "tandrelMiner miners online", s.net_miners);
    gauge(out, "tandrel_uptime_seconds", "seconds since first connect", uptime_secs(s, now));
    // Skipping the three gauges leaves a gap in the series, where a 0 would look like an emptied
    // address.
    if (s.balance_known) {
        gauge(out, "tandrel_balance_btc", "address balance on the BLAKE2b chain", s.balance_btc);
        gauge(out, "tandrel_balance_spendable_btc", "the part of the balance that can be spent now",
              s.balance_spendable_btc);
        gauge(out, "tandrel_balance_immature_btc", "coinbase still waiting for depth",
              s.balance_immature_btc);
    }
    if (s.orvants) {
        const OrvantMiner* row = s.orvants->me(s.address);
        // A user outside the window is reported as 0, so the series goes on while the pool's data
        // is there; the JSON has null in this case.
        gauge(out, "tandrel_orvants_share_pct", "your share of the VARUD window (0 if not in it)",
              row ? row->share_percent : 0.0);
        gauge(out, "tandrel_orvants_window_fill_pct", "VARUD window fill", s.orvants->fill_percent);
        gauge(out, "tandrel_orvants_pool_ghs", "ORVANTS pool hashrate in GH/s",
              s.orvants->pool_ghs);
    }
    if (s.pellix) {
        gauge(out, "tandrel_pellix_slice_pct",
              "your share of every PELLIX block (0 if not eligible)",
              pellix_slice_pct(*s.pellix, s.address).value_or(0.0));
        gauge(out, "tandrel_pellix_candidates", "eligible miners in the PELLIX coinbase",
              s.pellix->candidates);
        gauge(out, "tandrel_pellix_hashrate_ths", "PELLIX syndicate hashrate in TH/s",
              s.pellix->hashrate_ths);
    }
    // Written by hand because one HELP and TYPE header must cover the samples of all workers, and
    // `gauge` would repeat it for each. The header appears even with no workers.
    out +=
        "# HELP tandrel_worker_hashrate_ghs per-worker hashrate in GH/s\n"
        "# TYPE tandrel_worker_hashrate_ghs gauge\n";
    for (std::size_t i = 0; i < s.worker_names.size(); ++i) {
        const SessionView* group = group_of(s, i);
        // Doubled braces are how fmt prints a literal brace. The index label keeps two workers of
        // the same name apart, as two samples with identical labels would clash. A worker in no
        // group gets an empty pool label.
        fmt::format_to(std::back_inserter(out),
                       "tandrel_worker_hashrate_ghs{{worker=\"{}\",index=\"{}\",pool=\"{}\"}} {}\n",
                       label_value(s.worker_names[i]), i,
                       label_value(group ? group->name : std::string()),
                       metric_value(worker_ghs(s, i)));
    }
    return out;
}

std::string metrics_text(const Stats& stats) {
    return metrics_text(stats, std::chrono::steady_clock::now());
}

}  // namespace tandrel
