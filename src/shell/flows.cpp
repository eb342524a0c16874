/*
 * Runs the start-up steps that can end the program before mining: checking the given address,
 * making a new one and updating. They share one convention: nullopt lets start-up go on, while a
 * number is the final status, 0 for done, 1 for a failure and 2 for a bad argument. Output goes to
 * the streams passed in, and the message texts are built by separate functions that do no I/O.
 */
#include "shell/flows.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/version.h"
#include "maintenance/update_git.h"
#include "services/net_poll.h"

#include <fmt/format.h>

namespace tandrel {

namespace {

// Writes by length, so the view needs no terminating zero. The flush makes a progress line visible
// before a slow step such as a network request begins.
void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string addr_refused_text(std::string_view address, std::string_view network) {
    return fmt::format(
        "tandrelMiner: --addr {} is not a valid {} address (check for a typo — a block mined "
        "to a wrong address is lost)\n",
        address, network);
}

std::optional<int> check_addr_arg(Config& config, const std::optional<std::string>& address,
                                  std::FILE* err) {
    if (!address) return std::nullopt;
    // The address is checked against the network selected at this moment, so command-line options
    // must already be applied to config. A refused address leaves config untouched.
    std::string network = selected_network(config);
    if (!addr_ok(network, *address)) {
        put(err, addr_refused_text(*address, network));
        return 2;
    }
    config.addrs[network] = *address;
    return std::nullopt;
}

std::string genaddr_text(std::string_view network, const NewKey& key,
                         const std::optional<std::string>& saved) {
    std::string out =
        fmt::format("── Tandrel · BLAKE2b mining address · {} ──\n", upper_ascii(network));
    out += fmt::format("  address : {}\n", key.address);
    out += fmt::format("  WIF     : {}\n", key.wif);
    if (saved) {
        out += fmt::format("  saved   : {} (0600) — BACK IT UP\n", *saved);
    } else {
        out += "  ⚠ could not write keys.txt — SAVE THE WIF ABOVE\n";
    }
    out += fmt::format("  mine    : tandrelMiner --network {} --addr {} --pool <host:port>\n",
                       network, key.address);
    return out;
}

std::optional<int> run_genaddr(const std::optional<std::string>& network, std::FILE* out,
                               std::FILE* err) {
    if (!network) return std::nullopt;
    auto key = gen_address(*network);
    if (!key) {
        put(err, "genaddr failed\n");
        return 1;
    }
    // Saving comes before printing because the text depends on the outcome: it shows either the
    // saved location or the warning to keep the WIF. A failed save still returns 0, as the key has
    // been printed.
    auto saved = save_wif(*network, key->address, key->wif);
    put(out, genaddr_text(*network, *key, saved));
    return 0;
}

// Keeps untrusted text on one line and stops control bytes from acting on the terminal.
std::string quoted_value(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", u);
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::optional<int> run_update_flow(bool requested, const std::string& version,
                                   const UpdatePlace& place, std::FILE* out, std::FILE* err) {
    if (!requested) return std::nullopt;
    // Checked before any network request or update work, and also in a git checkout, where the
    // version is later ignored.
    if (!version.empty() && !valid_ver(version)) {
        put(err, fmt::format("✗ --update-to wants a version like {} (got {})\n", running_version(),
                             quoted_value(version)));
        return 2;
    }
    const bool checkout = checkout_holding(place.program).has_value();
    std::string target = version;
    // Only a release install with no version given has to ask the pool; a checkout pulls HEAD and
    // a given version is already the target.
    if (version.empty() && !checkout) {
        put(out, "→ asking the pool for the latest version…\n");
        const auto got = poll_network_stats(settings().api_base + "/api/blake_stats.php");
        if (got && !got->miner_unusable.empty()) {
            put(err, fmt::format("✗ the announced version {} is not a version — not updating\n",
                                 quoted_value(got->miner_unusable)));
            return 1;
        }
        // No answer leaves target empty, which ends below with status 0 and the hint that the pool
        // may not have answered. The validity test runs first, so is_newer only sees a well-formed
        // version.
        target = got ? got->miner_latest : std::string();
        if (!valid_ver(target) || !is_newer(target, running_version())) {
            put(out, fmt::format("you're on the latest version (v{}){}\n", running_version(),
                                 target.empty() ? " — or the pool didn't answer" : ""));
            return 0;
        }
    }
    if (!version.empty() && checkout)
        put(out, "(git checkout: --update-to is ignored, pulling HEAD)\n");
    // A checkout is built as it comes; a release must say what was asked for.
    const UpdateWant want = checkout          ? UpdateWant::Anything
                            : version.empty() ? UpdateWant::Newer
                                              : UpdateWant::Asked;
    const auto updated = run_update(place, target, want);
    if (!updated.ok()) {
        put(err, fmt::format("✗ update failed: {}\n", updated.error));
        return 1;
    }
    put(out, fmt::format("✓ updated → {}   (relaunch the miner)\n",
                         installed_version_line(place.program)));
    return 0;
}

}  // namespace tandrel
