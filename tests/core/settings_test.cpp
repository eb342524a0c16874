/*
 * Checks how settings are built from environment variables and defaults, and which values are
 * derived from others. One table ties each variable to the member it sets; it drives both the
 * clearing of the environment and the override test. Each test starts by clearing those variables,
 * so the machine's own environment can't change the result, then sets what it needs with further
 * guards. `settings()` is called again after each change because it picks up the environment at
 * the time of the call.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/env_guard.h"

namespace tandrel {

using support::EnvGuard;

namespace {

// The pointer to member lets one loop write whichever field a variable controls.
struct Field {
    const char* var;
    std::string Settings::*member;
};

// A variable left out of this table is neither cleared before the tests nor tried by the override
// loop.
const Field kFields[] = {
    {"TANDREL_DONATE_HOST", &Settings::donate_host},
    {"TANDREL_DONATE_ADDR", &Settings::donate_addr},
    {"TANDREL_POOL_DOMAIN", &Settings::pool_domain},
    {"TANDREL_API_HOST", &Settings::api_host},
    {"TANDREL_POOL_HOST", &Settings::pool_host},
    {"TANDREL_DATA_HOST", &Settings::data_host},
    {"TANDREL_GATEWAY_HOST", &Settings::gateway_host},
    {"TANDREL_MIN_GATEWAY_REV", &Settings::min_gateway_rev},
    {"TANDREL_RELEASE_BASE", &Settings::release_base},
    {"TANDREL_REPO_URL", &Settings::repo_url},
    {"TANDREL_REPO_WEB", &Settings::repo_web},
    {"TANDREL_RELEASES_WEB", &Settings::releases_web},
    {"TANDREL_RETIRED_REPO", &Settings::retired_repo},
    {"TANDREL_TELEGRAM_HOST", &Settings::telegram_host},
    {"TANDREL_API_BASE", &Settings::api_base},
    {"TANDREL_DATA_BASE", &Settings::data_base},
    {"TANDREL_TELEGRAM_BASE", &Settings::telegram_base},
    {"TANDREL_CA_FILE", &Settings::ca_file},
};

// Clears every override for the life of a test.
std::vector<std::unique_ptr<EnvGuard>> clear_all() {
    // Callers must keep the result in a named variable, as dropping it would end the guards at
    // once. Holding them by pointer keeps each guard in place while the vector grows.
    std::vector<std::unique_ptr<EnvGuard>> guards;
    for (const auto& f : kFields) guards.push_back(std::make_unique<EnvGuard>(f.var, std::nullopt));
    return guards;
}

}  // namespace

TEST(Settings, MakersEndpointsDefaultUnderInvalid) {
    auto guards = clear_all();
    const Settings s = settings();
    EXPECT_EQ(s, default_settings());
    // ".invalid" is a reserved top-level domain that never resolves, so a build without overrides
    // can't reach a real host through these.
    for (const std::string* host : {&s.donate_host, &s.pool_domain, &s.api_host, &s.pool_host,
                                    &s.data_host, &s.gateway_host}) {
        EXPECT_TRUE(host->ends_with(".invalid")) << *host;
    }
    // The slash in the pattern makes sure the host name ends there and a path follows.
    for (const std::string* url :
         {&s.release_base, &s.repo_url, &s.repo_web, &s.releases_web, &s.retired_repo}) {
        EXPECT_NE(url->find(".invalid/"), std::string::npos) << *url;
    }
    EXPECT_TRUE(s.pool_host.ends_with(s.pool_domain));
    EXPECT_EQ(s.pool_host, s.api_host);
    // the retired path is matched against a lower-cased origin URL
    for (char c : s.retired_repo) EXPECT_FALSE(c >= 'A' && c <= 'Z') << s.retired_repo;
    // a well-formed mainnet address that nobody can spend from
    EXPECT_EQ(s.donate_addr.substr(0, 4), "bc1q");
    // A key-hash address has this length: 3 characters for "bc1", 1 for the version, 32 for the
    // hash and 6 for the checksum.
    EXPECT_EQ(s.donate_addr.size(), 42u);
    EXPECT_EQ(kDonatePort, 23140);
}

TEST(Settings, EachVariableOverridesItsOwnValueOnly) {
    auto guards = clear_all();
    const Settings base = settings();
    for (const auto& f : kFields) {
        // Lives for one pass only, so the next variable is tried against the untouched base again.
        EnvGuard one(f.var, std::string("x.") + f.var);
        Settings want = base;
        want.*f.member = std::string("x.") + f.var;
        // Some hosts feed other fields, so the expected value must change there too. The API host
        // moves both the pool host and the API base.
        if (f.member == &Settings::api_host) {
            want.pool_host = want.api_host;
            want.api_base = "https://x.TANDREL_API_HOST:8443";
        }
        if (f.member == &Settings::data_host) want.data_base = "https://x.TANDREL_DATA_HOST:8443";
        if (f.member == &Settings::telegram_host)
            want.telegram_base = "https://x.TANDREL_TELEGRAM_HOST";
        EXPECT_EQ(settings(), want) << f.var;
    }
    EXPECT_EQ(settings(), base);  // every guard restored its variable
}

TEST(Settings, PoolHostFollowsTheApiHostUnlessSetItself) {
    auto guards = clear_all();
    EnvGuard api("TANDREL_API_HOST", "api.example");
    EXPECT_EQ(settings().pool_host, "api.example");
    // The API host is still set here, so this shows that the pool's own variable wins over the
    // derived value.
    EnvGuard pool("TANDREL_POOL_HOST", "stratum.example");
    EXPECT_EQ(settings().pool_host, "stratum.example");
    EXPECT_EQ(settings().api_host, "api.example");
}

TEST(Settings, BasesFollowTheirHostsUnlessSetWhole) {
    auto guards = clear_all();
    const Settings plain = settings();
    EXPECT_EQ(plain.api_base, "https://pool.tandrel.invalid:8443");
    EXPECT_EQ(plain.data_base, "https://data.tandrel.invalid:8443");
    EXPECT_EQ(plain.telegram_base, "https://api.telegram.org");
    EXPECT_EQ(plain.ca_file, "");
    EnvGuard host("TANDREL_DATA_HOST", "data.example");
    EXPECT_EQ(settings().data_base, "https://data.example:8443");
    // Replaces scheme, host and port together, although the host variable above is still set.
    EnvGuard base("TANDREL_DATA_BASE", "http://127.0.0.1:9000");
    EXPECT_EQ(settings().data_base, "http://127.0.0.1:9000");
}

TEST(Settings, EmptyVariableCountsAsUnset) {
    auto guards = clear_all();
    // clear_all has unset this variable; the guard now sets it to empty text, which must not
    // replace the default with an empty host.
    EnvGuard empty("TANDREL_DONATE_HOST", "");
    EXPECT_EQ(settings().donate_host, default_settings().donate_host);
}

}  // namespace tandrel
