// The maker's endpoints and the other values that deployments choose, kept in
// one place. Every value has a placeholder under the reserved ".invalid"
// domain (RFC 2606), so a build that nobody configured never reaches a real
// host; each can be overridden by a TANDREL_... environment variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

// Port of the donation stratum on `donate_host`.
constexpr std::uint16_t kDonatePort = 23140;

struct Settings {
    std::string donate_host;      // TANDREL_DONATE_HOST: donation stratum host
    std::string donate_addr;      // TANDREL_DONATE_ADDR: donation payout address (login)
    std::string pool_domain;      // TANDREL_POOL_DOMAIN: suffix tested by is_retired_public
    std::string api_host;         // TANDREL_API_HOST: network stats, balances, syndicate (8443)
    std::string pool_host;        // TANDREL_POOL_HOST: host of the built-in test-network
                                  // stratums; the host that serves the pool API by default
    std::string data_host;        // TANDREL_DATA_HOST: window, rotation, pool blocks (8443)
    std::string gateway_host;     // TANDREL_GATEWAY_HOST: hosted DATUM gateway's web page host
    std::string min_gateway_rev;  // TANDREL_MIN_GATEWAY_REV: oldest gateway revision to suggest
    std::string release_base;     // TANDREL_RELEASE_BASE: registry folder, one sub-folder/version
    std::string repo_url;         // TANDREL_REPO_URL: git URL of the source repository
    std::string repo_web;         // TANDREL_REPO_WEB: web address of the source repository
    std::string releases_web;     // TANDREL_RELEASES_WEB: web address of its releases page
    std::string retired_repo;     // TANDREL_RETIRED_REPO: former host/path, lower case
    std::string telegram_host;    // TANDREL_TELEGRAM_HOST: Telegram Bot API host
    // Where the HTTPS clients go: scheme, host and port, no trailing slash.
    // Each defaults to its host above and can be replaced whole, so tests can
    // point a client at a local server.
    std::string api_base;       // TANDREL_API_BASE: https://{api_host}:8443
    std::string data_base;      // TANDREL_DATA_BASE: https://{data_host}:8443
    std::string telegram_base;  // TANDREL_TELEGRAM_BASE: https://{telegram_host}
    // TANDREL_CA_FILE: one more certificate (PEM) the HTTPS clients trust
    // beside the system's; empty for none.
    std::string ca_file;

    bool operator==(const Settings&) const = default;
};

// The built-in values, without looking at the environment.
Settings default_settings();

// The built-in values with every TANDREL_... variable that is set to a
// non-empty value put in their place. Reads the environment on every call,
// so a change made with setenv shows at once.
Settings settings();

// An environment variable's value, when it is set to valid UTF-8 text.
std::optional<std::string> env_text(const char* name);

}  // namespace tandrel
