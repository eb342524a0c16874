/*
 * Walks the argument list once from left to right, writing settings straight into the caller's
 * Config and collecting start-up requests in the returned StartupArgs. The helpers above the loop
 * handle options that need a lookup, a split or a fallback. Because an option takes effect as soon
 * as it is reached, order matters: a --network ahead of --pool decides which network a newly added
 * pool entry gets, and a repeated --worker keeps the last value.
 */
#include "shell/cli.h"

#include <limits>

#include "core/assign.h"
#include "core/numbers.h"
#include "core/stratums.h"
#include "core/text.h"

namespace tandrel {

namespace {

// Hands the maximum of T to the parser as its limit, 65535 for the 16-bit --api-port, so that
// limit and the cast below must stay tied to the same type.
template <class T>
T unsigned_or(const std::string& text, T fallback) {
    auto v = parse_unsigned(text, std::numeric_limits<T>::max());
    return v ? static_cast<T>(*v) : fallback;
}

// The value goes through net_cfg first, so the comparison uses the normalised name. The first
// stratum on that network wins; with no match the selection stays as it was.
void select_network(Config& config, const std::string& value) {
    const std::string wanted = net_cfg(value).first;
    for (std::size_t i = 0; i < config.stratums.size(); ++i) {
        if (config.stratums[i].network == wanted) {
            config.selected = i;
            return;
        }
    }
}

void select_pool(Config& config, const std::string& url) {
    for (std::size_t i = 0; i < config.stratums.size(); ++i) {
        if (config.stratums[i].url == url) {
            config.selected = i;
            return;
        }
    }
    // The new entry inherits the network of the current selection, so this must be read before
    // selected moves to the appended entry. An index past the end, as with an empty list, falls
    // back to mainnet.
    const std::string network = config.selected < config.stratums.size()
                                    ? config.stratums[config.selected].network
                                    : std::string("mainnet");
    config.stratums.push_back(Stratum{"--pool " + url, url, network, true});
    config.selected = config.stratums.size() - 1;
}

void apply_gpu_pools(Config& config, const std::string& value) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        // For the last piece comma is npos, and substr cuts the oversized count at the end of the
        // text. With "a,b" the first pass takes "a" and sets start to 2; the second takes "b" and
        // leaves the loop.
        const std::string piece = value.substr(start, comma - start);
        if (auto item = parse_gpu_pools_item(piece)) {
            // An item with an empty right-hand side removes that key's entry, while a filled one
            // replaces it. Pieces that do not parse are skipped and the rest still apply.
            if (item->second.empty()) {
                config.gpu_pools.erase(item->first);
            } else {
                config.gpu_pools[item->first] = item->second;
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// Only the first comma splits, so "T,1,2" gives token "T" and chat "1,2". Without a comma the chat
// is cleared, so one from an earlier configuration does not survive.
void apply_telegram(AlertCfg& alerts, const std::string& value) {
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos) {
        alerts.telegram_token = trim_unicode(value);
        alerts.telegram_chat.clear();
    } else {
        alerts.telegram_token = trim_unicode(value.substr(0, comma));
        alerts.telegram_chat = trim_unicode(value.substr(comma + 1));
    }
}

}  // namespace

StartupArgs apply_command_line(const std::vector<std::string>& args, Config& config) {
    StartupArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        const bool has_value = i + 1 < args.size();
        // This only looks ahead. A branch that uses the value must also advance i, or the value
        // would be examined as an option on the next pass.
        const std::string value = has_value ? args[i + 1] : std::string();

        // Options without a value.
        if (opt == "-V" || opt == "--version") {
            // Returns at once, so later arguments are not read, though options before this one
            // have already changed config.
            out.version = true;
            return out;
        }
        if (opt == "--cpu") {
            config.cpu = true;
        } else if (opt == "--no-sound") {
            config.alerts.sound = "off";
        } else if (opt == "--no-bell") {
            config.alerts.bell = false;
        } else if (opt == "--no-desktop") {
            config.alerts.desktop = false;
        } else if (opt == "--no-log-file") {
            config.log_file = false;
        } else if (opt == "--auto-update") {
            config.auto_update = true;
        } else if (opt == "--headless" || opt == "--daemon" || opt == "--no-tui") {
            out.headless = true;
        } else if (opt == "--update") {
            out.update = true;
        } else if (opt == "--genaddr" || opt == "--newaddr") {
            // The value is optional here: "--genaddr --headless" means mainnet and leaves
            // --headless for the next pass. This branch must stay ahead of the missing-value
            // check, since --genaddr may end the line.
            if (has_value && value.rfind("--", 0) != 0) {
                out.genaddr = net_cfg(value).first;
                ++i;
            } else {
                out.genaddr = "mainnet";
            }
        } else if (!has_value) {
            // An option that wants a value but ends the line does nothing.
            continue;
        } else if (opt == "--network" || opt == "--net" || opt == "--chain") {
            select_network(config, value), ++i;
        } else if (opt == "--pool") {
            select_pool(config, value), ++i;
        } else if (opt == "--addr") {
            out.addr = trim_unicode(value), ++i;
        } else if (opt == "--worker") {
            config.worker = clean_worker(value), ++i;
        } else if (opt == "--gpus") {
            auto n = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
            // A number that does not parse clears the setting, including one that config held
            // before.
            config.gpus =
                n ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n)) : std::nullopt;
            ++i;
        } else if (opt == "--gpu-pool" || opt == "--gpu-pools") {
            apply_gpu_pools(config, value), ++i;
        } else if (opt == "--donate") {
            config.donate = parse_decimal(value).value_or(2.0), ++i;
        } else if (opt == "--api-port") {
            config.api_port = unsigned_or<std::uint16_t>(value, 0), ++i;
        } else if (opt == "--sweep-ms") {
            config.sweep_ms = unsigned_or<std::uint32_t>(value, 0), ++i;
        } else if (opt == "--gpu-iter") {
            config.gpu_iter = unsigned_or<std::uint32_t>(value, 0), ++i;
        } else if (opt == "--exit-if-no-share") {
            config.exit_if_no_share = unsigned_or<std::uint32_t>(value, 0), ++i;
        } else if (opt == "--rune") {
            config.rune = lower_unicode(value), ++i;
        } else if (opt == "--telegram") {
            apply_telegram(config.alerts, value), ++i;
        } else if (opt == "--webhook") {
            config.alerts.webhook_url = value, ++i;
        } else if (opt == "--sound") {
            config.alerts.sound = value, ++i;
        } else if (opt == "--update-to") {
            // Strips every leading "v", so "v1.2" becomes "1.2" and a lone "v" becomes empty,
            // which asks for the newest. The option implies --update.
            std::size_t v = 0;
            while (v < value.size() && value[v] == 'v') ++v;
            out.update_to = value.substr(v);
            out.update = true;
            ++i;
        }
    }
    return out;
}

}  // namespace tandrel
