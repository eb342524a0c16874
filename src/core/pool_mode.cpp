/*
 * Sorts stratums into pool modes from two texts, the URL's port and the user-visible name.
 * Keywords in the name are tried first, then fixed port lists, then two weaker keywords, and
 * whatever is left is custom. The other checks reuse the same port lists, and only the retired
 * check looks at the host, against a domain read from the settings on each call.
 */
#include "core/pool_mode.h"

#include <algorithm>
#include <array>

#include "core/settings.h"
#include "core/text.h"

namespace tandrel {

namespace {

// Everything after the last ':', or the whole text when there is none.
std::string_view port_text(std::string_view url) {
    auto colon = url.rfind(':');
    return colon == std::string_view::npos ? url : url.substr(colon + 1);
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    // Ports are compared as whole texts, so "23113/" or "023113" matches nothing.
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Ports of the syndicate's supplier-template stratums.
constexpr std::array<std::string_view, 5> kPellixPorts{"23113", "23133", "5574", "5554", "5594"};
constexpr std::array<std::string_view, 3> kRotavenPorts{"30110", "30000", "30130"};
constexpr std::array<std::string_view, 2> kOrvantsPorts{"23114", "23115"};
constexpr std::array<std::string_view, 4> kQuivelPorts{"23112", "23111", "23110", "4445"};
// Each of these is also in one of the mode lists above, so a retired stratum still gets its mode
// from pool_mode.
constexpr std::array<std::string_view, 5> kRetiredPorts{"30110", "23115", "23114", "5574", "4445"};

}  // namespace

bool on_makers_node(std::string_view url) {
    return one_of(port_text(url), kOrvantsPorts);
}

PoolMode pool_mode(std::string_view url, std::string_view name) {
    const std::string upper = upper_ascii(name);
    auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };

    // The name is what the user sees, so a keyword there wins over the port.
    if (has("PELLIX")) return PoolMode::Pellix;
    if (has("ROTAVEN") || has("ROTTAVEN")) return PoolMode::Rotaven;
    if (has("ORVANT")) return PoolMode::Orvants;
    if (has("QUIVEL")) return PoolMode::Quivel;

    // The four mode lists share no port, so the order of these tests does not affect the result.
    const std::string_view port = port_text(url);
    if (one_of(port, kPellixPorts)) return PoolMode::Pellix;
    if (one_of(port, kRotavenPorts)) return PoolMode::Rotaven;
    if (one_of(port, kOrvantsPorts)) return PoolMode::Orvants;
    if (one_of(port, kQuivelPorts)) return PoolMode::Quivel;

    // Tried last because these words are weaker than a port: "My Gateway" on port 23113 is Pellix,
    // on an unlisted port Orvants.
    if (has("DATUM") || has("GATEWAY")) return PoolMode::Orvants;
    return PoolMode::Custom;
}

std::string_view pool_mode_json(PoolMode mode) {
    switch (mode) {
        case PoolMode::Quivel:
            return "QUIVEL";
        case PoolMode::Pellix:
            return "PELLIX";
        case PoolMode::Rotaven:
            return "ROTAVEN";
        case PoolMode::Orvants:
            return "ORVANTS";
        case PoolMode::Custom:
            break;
    }
    // Custom leaves the switch to get here, so a value outside the enumerators reads "CUSTOM" too.
    return "CUSTOM";
}

bool is_retired_public(std::string_view url) {
    auto colon = url.rfind(':');
    std::string_view host = url;
    // Stays empty for a URL without a colon, which then matches no retired port.
    std::string_view port;
    if (colon != std::string_view::npos) {
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
    }
    // A plain byte suffix: the maker's hosts are all under its one domain.
    const std::string domain = settings().pool_domain;
    return host.ends_with(domain) && one_of(port, kRetiredPorts);
}

bool is_pellix_prime(std::string_view url, std::string_view name) {
    if (upper_ascii(name).find("PRIME") != std::string::npos) return true;
    // Does not check the mode itself: port 23112 gives true as well, so the answer only means
    // something for a stratum already known to be Pellix.
    return !one_of(port_text(url), kPellixPorts);
}

}  // namespace tandrel
