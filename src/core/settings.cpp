#include "core/settings.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/text.h"

namespace tandrel {

namespace {

void override_from(const char* var, std::string& value) {
    const char* v = std::getenv(var);
    // An empty value would make a host name or address that cannot work, so
    // it counts as unset.
    if (v != nullptr && *v != '\0') value = v;
}

// The bases follow their hosts, so a moved host moves its base too.
void fill_bases(Settings& s) {
    s.api_base = fmt::format("https://{}:8443", s.api_host);
    s.data_base = fmt::format("https://{}:8443", s.data_host);
    s.telegram_base = fmt::format("https://{}", s.telegram_host);
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

Settings default_settings() {
    Settings s;
    s.donate_host = "donate.tandrel.invalid";
    // The Bech32 form of an all-zero 20-byte witness program: it reads as a
    // well-formed mainnet address, yet no one holds a key for it.
    s.donate_addr = "bc1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq9e75rs";
    s.pool_domain = "tandrel.invalid";
    s.api_host = "pool.tandrel.invalid";
    s.pool_host = s.api_host;
    s.data_host = "data.tandrel.invalid";
    s.gateway_host = "gateway.tandrel.invalid";
    s.min_gateway_rev = "0.1.0";
    s.release_base = "https://registry.tandrel.invalid/tandrelminer/releases";
    s.repo_url = "https://git.tandrel.invalid/tandrel/tandrelMiner.git";
    s.repo_web = "https://git.tandrel.invalid/tandrel/tandrelMiner";
    s.releases_web = "https://git.tandrel.invalid/tandrel/tandrelMiner/-/releases";
    s.retired_repo = "oldgit.tandrel.invalid/tandrel/tandrelminer";
    s.telegram_host = "api.telegram.org";
    fill_bases(s);
    return s;
}

Settings settings() {
    Settings s = default_settings();
    override_from("TANDREL_DONATE_HOST", s.donate_host);
    override_from("TANDREL_DONATE_ADDR", s.donate_addr);
    override_from("TANDREL_POOL_DOMAIN", s.pool_domain);
    override_from("TANDREL_API_HOST", s.api_host);
    // The test-network stratums live on the host that serves the pool API,
    // so moving the API host moves them too unless told otherwise.
    s.pool_host = s.api_host;
    override_from("TANDREL_POOL_HOST", s.pool_host);
    override_from("TANDREL_DATA_HOST", s.data_host);
    override_from("TANDREL_GATEWAY_HOST", s.gateway_host);
    override_from("TANDREL_MIN_GATEWAY_REV", s.min_gateway_rev);
    override_from("TANDREL_RELEASE_BASE", s.release_base);
    override_from("TANDREL_REPO_URL", s.repo_url);
    override_from("TANDREL_REPO_WEB", s.repo_web);
    override_from("TANDREL_RELEASES_WEB", s.releases_web);
    override_from("TANDREL_RETIRED_REPO", s.retired_repo);
    override_from("TANDREL_TELEGRAM_HOST", s.telegram_host);
    fill_bases(s);
    override_from("TANDREL_API_BASE", s.api_base);
    override_from("TANDREL_DATA_BASE", s.data_base);
    override_from("TANDREL_TELEGRAM_BASE", s.telegram_base);
    override_from("TANDREL_CA_FILE", s.ca_file);
    return s;
}

}  // namespace tandrel
