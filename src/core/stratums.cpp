/*
 * Holds the built-in stratum list and brings a saved configuration up to date with it, next to
 * lookups and text helpers for stratum names, networks and logins. migrate_stratums runs six steps
 * over the list in place, and their order matters, since later steps see the names and removals of
 * earlier ones. The steps that rename test for the old state first, so an entry already brought up
 * to date is not reported as a change again.
 */
#include "core/stratums.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/pool_mode.h"
#include "core/settings.h"
#include "core/text.h"

namespace tandrel {

namespace {

constexpr std::string_view kRetiredGatewayPort = ":23116";
constexpr std::string_view kRetiredGatewayName = "Tandrel gateway";
constexpr std::string_view kOldLotteryName = "Tandrel · QUIVEL";
constexpr std::string_view kOldLotteryPort = ":4445";
constexpr std::string_view kLegacySuffix = " (legacy — use ROTAVEN)";
constexpr std::string_view kOwnNodeMarker = "your node (DATUM)";
constexpr std::string_view kOwnNodeName = "ORVANTS · Tandrel node · 2.9% ";
constexpr std::string_view kRetiredMarker = "retired";
constexpr std::string_view kRetiredSuffix = " (retired — 77% penalty, use your gateway)";

constexpr std::string_view kGatewayPlaceholder = "your-gateway:port";
constexpr std::string_view kPellixPlaceholder = "your-pellix-gateway:port";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Gives "23114" for "host:23114", so a port can be compared whole; text without a colon comes back
// unchanged.
std::string_view after_last_colon(std::string_view url) {
    auto colon = url.rfind(':');
    return colon == std::string_view::npos ? url : url.substr(colon + 1);
}

}  // namespace

std::vector<Stratum> default_stratums() {
    // Migration finds saved built-ins by URL, so a name changed here reaches saved lists. A URL
    // changed under the same name does not, because step 6 takes the old entry as present by its
    // name.
    const std::string host = settings().pool_host;
    return {
        {"ORVANTS · your gateway · 0.4%", std::string(kGatewayPlaceholder), "mainnet", false},
        {"PELLIX-PRIME · your gateway · 0.4%", std::string(kPellixPlaceholder), "mainnet", false},
        {"Tandrel · testnet4", host + ":23111", "testnet4", false},
        {"Tandrel · regtest", host + ":23110", "regtest", false},
    };
}

bool migrate_stratums(Config& config) {
    const std::vector<Stratum> builtins = default_stratums();
    auto& list = config.stratums;
    bool changed = false;

    // 1. Built-in entries take the current name and network of their URL.
    for (auto& s : list) {
        if (s.custom) continue;
        // The URL is the key here, and custom entries were skipped above, so a name the user chose
        // survives even on a built-in URL.
        auto b = std::find_if(builtins.begin(), builtins.end(),
                              [&](const Stratum& x) { return x.url == s.url; });
        if (b != builtins.end() && (s.name != b->name || s.network != b->network)) {
            s.name = b->name;
            s.network = b->network;
            changed = true;
        }
    }

    // 2. The retired gateway port goes; the selection follows its stratum.
    const std::string selected_url =
        config.selected < list.size() ? list[config.selected].url : std::string();
    // The selection is an index, so erasing earlier entries would shift it onto another stratum.
    // The URL is therefore noted first: with three entries, index 2 selected and entry 1 erased,
    // it is found again at index 1. If the selected entry itself went, the selection falls back to
    // 0.
    const auto before = list.size();
    std::erase_if(
        list, [](const Stratum& s) { return !s.custom && s.url.ends_with(kRetiredGatewayPort); });
    if (list.size() != before) {
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const Stratum& s) { return s.url == selected_url; });
        config.selected = same == list.end() ? 0 : static_cast<std::size_t>(same - list.begin());
        std::erase_if(config.gpu_pools, [](const auto& member) {
            return contains(member.second, kRetiredGatewayName);
        });
        changed = true;
    }

    // 3. The old lottery entry is marked legacy, whoever added it.
    for (auto& s : list) {
        // The whole name must match, so an entry that already carries the suffix is not given it
        // twice.
        if (s.name == kOldLotteryName && s.url.ends_with(kOldLotteryPort)) {
            s.name = std::string(kOldLotteryName) + std::string(kLegacySuffix);
            changed = true;
        }
    }

    // 4. Own-node entries on the node ports get their current name.
    for (auto& s : list) {
        if (!contains(s.name, kOwnNodeMarker)) continue;
        const auto port = after_last_colon(s.url);
        if (port == "23114" || port == "23115") {
            // The new name no longer contains the marker tested above, which keeps the next run
            // from matching this entry again.
            s.name = std::string(kOwnNodeName) + (s.url.ends_with(":23115") ? "GPU" : "ASIC");
            changed = true;
        }
    }

    // 5. Built-in entries on retired public endpoints say so in their name.
    for (auto& s : list) {
        if (s.custom || !is_retired_public(s.url) || contains(s.name, kRetiredMarker)) continue;
        // Step 3 may have just added the legacy note, so it is taken out before the retired note
        // goes on; otherwise the name would carry both.
        s.name = without(std::move(s.name), kLegacySuffix);
        s.name += kRetiredSuffix;
        changed = true;
    }

    // 6. Built-in entries the list lacks come back at the end.
    for (const auto& b : builtins) {
        bool present = std::any_of(list.begin(), list.end(), [&](const Stratum& s) {
            // A custom entry counts as present by name but not by URL, so a built-in comes back
            // even if the user has its URL under another name. Appending leaves config.selected
            // pointing at the same entry.
            return (!s.custom && s.url == b.url) || s.name == b.name;
        });
        if (!present) {
            list.push_back(b);
            changed = true;
        }
    }

    return changed;
}

const Stratum* find_stratum(const std::vector<Stratum>& stratums, std::string_view query) {
    const std::string q = lower_unicode(trim_unicode(query));
    // An empty query is contained in every name and would pick the first stratum. The result
    // points into the caller's vector, so it lasts until that vector is changed.
    if (q.empty()) return nullptr;
    // Exact names get a full pass of their own, so "abc" finds an entry of that name even when
    // "abc 2" stands before it.
    for (const auto& s : stratums) {
        if (lower_unicode(s.name) == q) return &s;
    }
    for (const auto& s : stratums) {
        if (contains(lower_unicode(s.name), q)) return &s;
    }
    return nullptr;
}

bool is_placeholder(std::string_view url) {
    return url == kGatewayPlaceholder || url == kPellixPlaceholder;
}

std::pair<std::string, bool> net_cfg(std::string_view network) {
    if (network == "t4" || network == "testnet" || network == "testnet4")
        return {"testnet4", false};
    if (network == "reg" || network == "regtest") return {"regtest", false};
    // Any other text, empty included, counts as mainnet; the comparisons above are case-sensitive.
    return {"mainnet", true};
}

std::string clean_worker(std::string_view text) {
    constexpr std::size_t kMaxWorker = 24;
    std::string out;
    // Bytes of multi-byte UTF-8 characters are all >= 0x80, so walking bytes
    // drops whole non-ASCII characters.
    for (char c : text) {
        // The limit counts kept characters, not input: "rig 1!" becomes "rig1", and dropped
        // characters use up none of the 24.
        if (out.size() == kMaxWorker) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        if (keep) out.push_back(c);
    }
    return out;
}

std::string login(std::string_view address, std::string_view worker) {
    if (worker.empty()) return std::string(address);
    return fmt::format("{}.{}", address, worker);
}

}  // namespace tandrel
