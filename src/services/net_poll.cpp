/*
 * Runs two independent polling loops, one for the network figures and one for the address's
 * balance. A pass copies what it needs from the shared target, fetches with no lock held, parses
 * the reply into a plain record, and then takes the Stats lock to apply it. A fetch or reply that
 * fails arrives at the apply step as an empty optional, which marks the figures as not current
 * instead of erasing them. The network pass also raises the update alert, and tells it under the
 * same lock hold that stored the figures.
 */
#include "services/net_poll.h"
#include "core/json_fields.h"

#include <fmt/format.h>

#include "core/settings.h"
#include "core/stop_wait.h"
#include "core/tell.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/http.h"

namespace tandrel {

namespace {

using nlohmann::json;

// A missing flag yields an empty optional, which compares unequal to true, so it counts as a
// refusal just like an explicit false.
bool says_ok(const json& doc) {
    return doc.is_object() && bool_at(doc, "ok") == true;
}

// The announced version only counts in a release version's shape, since it
// ends up in download paths; stored without the "v" so it shows as "v{}".
// An announced text of another shape is kept apart, so it can be told.
void read_release_version(const json& doc, NetStats& n) {
    const json* v = json_member(doc, "miner_latest");
    if (!v || !v->is_string()) return;
    std::string text = v->get<std::string>();
    // The shape is checked on the text as announced, before the "v" is cut, so an unusable text is
    // kept exactly as it came.
    if (!valid_ver(text)) {
        n.miner_unusable = std::move(text);
        return;
    }
    if (text.starts_with('v')) text.erase(0, 1);
    n.miner_latest = std::move(text);
}

std::string_view testnet4_suffix(std::string_view network) {
    return network == "testnet4" ? "_t4" : "";
}

void network_pass(Locked<Stats>& stats, Locked<Target>& target, std::string& last_alerted) {
    // The lock lives for this one statement; the name is copied out so that the slow fetch below
    // does not block other users of the target.
    const std::string network = target.lock()->network;
    const auto got = poll_network_stats(network_stats_url(settings().api_base, network));
    auto s = stats.lock();
    const Notes notes = apply_network(*s, got, last_alerted);
    tell(*s, notes);
}

void balance_pass(Locked<Stats>& stats, Locked<Target>& target) {
    std::string network, address;
    {
        // Network and address are copied under one lock hold, so the query cannot pair the address
        // of one setting with the network of another. The scope ends before the fetch.
        auto t = target.lock();
        network = t->network;
        address = t->address;
    }
    std::optional<Balance> got;
    // With no payout address nothing is asked, and `got` stays empty: the balance then shows as
    // unknown, as after a failed fetch.
    if (!address.empty()) {
        const auto doc = platform::get_json(balance_url(settings().api_base, network, address),
                                            kBalanceTimeoutSecs, settings().ca_file);
        if (doc) got = read_balance(*doc);
    }
    apply_balance(*stats.lock(), got);
}

}  // namespace

std::string network_stats_url(std::string_view base, std::string_view network) {
    return fmt::format("{}/api/blake_stats{}.php", base, testnet4_suffix(network));
}

std::string balance_url(std::string_view base, std::string_view network, std::string_view address) {
    // Escaped so an address with "&", "#" or blanks cannot change the query.
    return fmt::format("{}/api/blake_balance{}.php?addr={}", base, testnet4_suffix(network),
                       percent_encode(address));
}

std::optional<NetStats> read_network_stats(const json& doc) {
    if (!says_ok(doc)) return std::nullopt;
    NetStats n;
    // Apart from "ok", no field is required: one that is missing falls back by itself and does not
    // spoil the rest of the reply.
    n.miners = count_at(doc, "miners").value_or(0);
    n.network_hashrate_ghs = number_at(doc, "network_hashrate_ghs").value_or(0.0);
    n.block_height = count_at(doc, "block_height").value_or(0);
    n.blake2b_active = bool_at(doc, "blake2b_active");
    n.activation_height = count_at(doc, "activation_height").value_or(0);
    n.blocks_until_activation = count_at(doc, "blocks_until_activation").value_or(0);
    read_release_version(doc, n);
    return n;
}

std::optional<NetStats> poll_network_stats(const std::string& url) {
    const auto doc = platform::get_json(url, kNetStatsTimeoutSecs, settings().ca_file);
    if (!doc) return std::nullopt;
    return read_network_stats(*doc);
}

std::optional<Balance> read_balance(const json& doc) {
    if (!says_ok(doc)) return std::nullopt;
    // The total is the one figure that must be there, since a default of 0 would pass for a real,
    // empty balance.
    const auto btc = number_at(doc, "balance_btc");
    if (!btc) return std::nullopt;
    Balance b;
    b.btc = *btc;
    // A reply with just a total of 0.5 is read as 0.5 spendable and 0 immature.
    b.spendable_btc = number_at(doc, "balance_spendable_btc").value_or(*btc);
    b.immature_btc = number_at(doc, "balance_immature_btc").value_or(0.0);
    b.maturity_depth = count_at(doc, "maturity_depth").value_or(0);
    return b;
}

Notes apply_network(Stats& stats, const std::optional<NetStats>& got, std::string& last_alerted) {
    if (!got) {
        stats.net_ok = false;
        return {};
    }
    stats.net_ok = true;
    stats.net_miners = got->miners;
    stats.net_hashrate_ghs = got->network_hashrate_ghs;
    stats.net_height = got->block_height;
    stats.blake2b_active = got->blake2b_active;
    stats.activation_height = got->activation_height;
    stats.blocks_until_activation = got->blocks_until_activation;

    // A reply without a version says nothing about updates: keep what the
    // last one said.
    if (got->miner_latest.empty()) return {};
    // The flag and the version are refreshed on each reply that names a version, ahead of the
    // alert check, so they stay right even when nothing is told.
    stats.update_available = is_newer(got->miner_latest, running_version());
    stats.latest_version = got->miner_latest;
    // The poll repeats every few seconds, so the version told last is compared here; without it
    // the same alert would come back with each pass.
    if (!stats.update_available || got->miner_latest == last_alerted) return {};
    last_alerted = got->miner_latest;
    return {alert_note(fmt::format("⬆ tandrelMiner v{} available", got->miner_latest),
                       fmt::format("you run v{} · press u in the miner to update in-app, or: git "
                                   "pull && ./build.sh",
                                   running_version()))};
}

void apply_balance(Stats& stats, const std::optional<Balance>& got) {
    if (!got) {
        stats.balance_known = false;
        return;
    }
    stats.balance_known = true;
    stats.balance_btc = got->btc;
    stats.balance_spendable_btc = got->spendable_btc;
    stats.balance_immature_btc = got->immature_btc;
    stats.maturity_depth = got->maturity_depth;
}

void network_poller(std::stop_token stop, SharedStats stats, SharedTarget target) {
    // Kept across passes but local to the loop, so a restarted program tells of a pending update
    // once more.
    std::string last_alerted;
    // A stop request is noticed in the wait between passes, so a pass already running finishes
    // first, and that can take as long as its fetch timeout.
    do {
        network_pass(*stats, *target, last_alerted);
    } while (sleep_unless_stopped(stop, kNetworkPollEvery));
}

void balance_poller(std::stop_token stop, SharedStats stats, SharedTarget target) {
    do {
        balance_pass(*stats, *target);
    } while (sleep_unless_stopped(stop, kBalancePollEvery));
}

}  // namespace tandrel
