/*
 * Checks how a pool is classified from its URL and display name, and the two yes-or-no questions
 * asked about it. Names are searched for words and the port is compared as text, so most rows vary
 * one of them while the other stays neutral. The retired-pool check also depends on a domain
 * setting from the environment, which its tests fix with a guard before they call it.
 */
#include "core/pool_mode.h"

#include <gtest/gtest.h>

#include "support/env_guard.h"

namespace tandrel {

using support::EnvGuard;

// Words match in either case and anywhere in the name. The port is what follows the last colon, so
// "a:b:23115" gives 23115. Because it is compared as text, "04445" and "4445 " match no known port
// and fall to Custom.
TEST(PoolMode, ClassifiesByNameThenPortThenGatewayWords) {
    struct Case {
        const char* url;
        const char* name;
        PoolMode want;
    };
    const Case cases[] = {
        // keywords in the name, in their order of precedence
        {"h:3333", "pellix and quivel", PoolMode::Pellix},
        {"h:3333", "Rotaven quivel", PoolMode::Rotaven},
        {"h:3333", "old rottaven", PoolMode::Rotaven},
        {"h:3333", "ORVANTS · node", PoolMode::Orvants},
        {"h:3333", "my orvant", PoolMode::Orvants},
        {"h:3333", "QuiVel", PoolMode::Quivel},
        {"h:23113", "quivel", PoolMode::Quivel},  // the name beats the port
        // ports, compared as text
        {"h:23113", "x", PoolMode::Pellix},
        {"h:23133", "x", PoolMode::Pellix},
        {"h:5574", "x", PoolMode::Pellix},
        {"h:5554", "x", PoolMode::Pellix},
        {"h:5594", "x", PoolMode::Pellix},
        {"h:30110", "x", PoolMode::Rotaven},
        {"h:30000", "x", PoolMode::Rotaven},
        {"h:30130", "x", PoolMode::Rotaven},
        {"h:23114", "x", PoolMode::Orvants},
        {"h:23115", "x", PoolMode::Orvants},
        {"h:23112", "x", PoolMode::Quivel},
        {"h:23111", "x", PoolMode::Quivel},
        {"h:23110", "x", PoolMode::Quivel},
        {"h:4445", "x", PoolMode::Quivel},
        {"4445", "x", PoolMode::Quivel},  // no ':' → the whole URL is the port
        {"a:b:23115", "x", PoolMode::Orvants},
        {"h:04445", "x", PoolMode::Custom},
        {"h:4445 ", "x", PoolMode::Custom},
        // gateway words
        {"h:23334", "my Datum box", PoolMode::Orvants},
        {"h:23334", "Gateway", PoolMode::Orvants},
        {"h:3333", "plain", PoolMode::Custom},
        {"", "", PoolMode::Custom},
        // only ASCII letters are upper-cased: a dotless ı does not become I
        {"h:3333", "quıvel", PoolMode::Custom},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pool_mode(c.url, c.name), c.want) << c.url << " / " << c.name;
    }
}

// Custom at 4 and a size of one byte fix the enum's layout: a new value placed before Custom
// breaks this test even if the texts are right.
TEST(PoolMode, JsonTextsFollowTheEnumOrder) {
    EXPECT_EQ(pool_mode_json(PoolMode::Quivel), "QUIVEL");
    EXPECT_EQ(pool_mode_json(PoolMode::Pellix), "PELLIX");
    EXPECT_EQ(pool_mode_json(PoolMode::Rotaven), "ROTAVEN");
    EXPECT_EQ(pool_mode_json(PoolMode::Orvants), "ORVANTS");
    EXPECT_EQ(pool_mode_json(PoolMode::Custom), "CUSTOM");
    EXPECT_EQ(static_cast<int>(PoolMode::Custom), 4);
    EXPECT_EQ(sizeof(PoolMode), 1u);
}

// Both the host's ending and the port must match. The retired ports are fewer than those the
// classifier knows: 23111 means Quivel there but isn't retired here.
TEST(PoolMode, RetiredPublicNeedsTheMakersDomainAndARetiredPort) {
    // Must stay alive through the loop, because the domain is looked up from this variable.
    EnvGuard domain("TANDREL_POOL_DOMAIN", "tdl.invalid");
    struct Case {
        const char* url;
        bool want;
    };
    const Case cases[] = {
        {"pool.tdl.invalid:30110", true},
        {"pool.tdl.invalid:23115", true},
        {"pool.tdl.invalid:23114", true},
        {"pool.tdl.invalid:5574", true},
        {"pool.tdl.invalid:4445", true},
        {"tdl.invalid:4445", true},
        {"eviltdl.invalid:4445", true},  // a plain suffix, no dot required
        {"pool.tdl.invalid:23334", false},
        {"pool.tdl.invalid:23111", false},
        {"pool.tdl.invalid:04445", false},
        {"pool.tdl.invalid", false},
        {"pool.TDL.invalid:4445", false},  // case-sensitive
        {"pool.other.invalid:4445", false},
        {"tdl.invalid.example:4445", false},
        {"4445", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_retired_public(c.url), c.want) << c.url;
    }
}

TEST(PoolMode, RetiredPublicFollowsTheDomainSetting) {
    {
        // With the variable unset, the built-in domain applies. The block ends this guard before
        // the next one sets the same variable.
        EnvGuard domain("TANDREL_POOL_DOMAIN", std::nullopt);
        EXPECT_TRUE(is_retired_public("pool.tandrel.invalid:4445"));
    }
    EnvGuard domain("TANDREL_POOL_DOMAIN", "other.example");
    // The set domain replaces the built-in one and isn't added to it, so the host that matched a
    // moment ago no longer does.
    EXPECT_FALSE(is_retired_public("pool.tandrel.invalid:4445"));
    EXPECT_TRUE(is_retired_public("pool.other.example:4445"));
}

// "prime" in the name settles it, even on 5574. Otherwise the answer is true unless the port is
// one of the listed ones, so an unknown port such as 23334 counts as prime. Without a colon the
// whole URL is taken as the port: "gateway" is true and "5574" is false.
TEST(PoolMode, PellixPrimeByNameElseByPort) {
    struct Case {
        const char* url;
        const char* name;
        bool want;
    };
    const Case cases[] = {
        {"h:5574", "PELLIX prime", true}, {"h:5574", "pellix-PrImE", true},
        {"h:5574", "PELLIX", false},      {"h:5554", "PELLIX", false},
        {"h:5594", "PELLIX", false},      {"h:23113", "PELLIX", false},
        {"h:23133", "PELLIX", false},     {"h:23334", "PELLIX", true},
        {"gateway", "PELLIX", true},      {"5574", "PELLIX", false},
        {"h:4445", "quivel", true},  // only asked about syndicate stratums
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_pellix_prime(c.url, c.name), c.want) << c.url << " / " << c.name;
    }
}

}  // namespace tandrel
