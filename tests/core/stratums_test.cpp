/*
 * Pins down the pool list: its built-in entries, the migration that brings a saved list up to
 * date, lookup by name, and helpers for network names, worker names and logins. A migration test
 * builds a Config in memory, mostly from default_stratums(), runs migrate_stratums() on it and
 * checks the list, selected and gpu_pools; the returned bool says whether anything changed. The
 * built-in URLs depend on the environment, so a test sets the pool host before it calls
 * default_stratums(). Several tests address built-ins by position: 0 and 1 are the gateway
 * placeholders, 2 is testnet4 and 3 is regtest.
 */
#include "core/stratums.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/env_guard.h"
#include "support/temp_config_home.h"

namespace tandrel {

using support::EnvGuard;
using support::TempConfigHome;

namespace {

constexpr const char* kHost = "pool.tdl.invalid";
// Must equal the URLs default_stratums() builds from kHost, port included, because migration
// recognises a built-in entry by its URL.
const std::string kTestnet = std::string(kHost) + ":23111";
const std::string kRegtest = std::string(kHost) + ":23110";
const std::string kLegacy = " (legacy — use ROTAVEN)";
// Stands in place of kLegacy, not after it: a name that earns both endings keeps only this one.
const std::string kRetired = " (retired — 77% penalty, use your gateway)";

// Fixes the maker's host and domain and gives the test its own config folder.
struct MigrationEnv {
    // The guards have to be in place before default_stratums() is called, so each test declares
    // its MigrationEnv first.
    EnvGuard pool_host{"TANDREL_POOL_HOST", kHost};
    EnvGuard domain{"TANDREL_POOL_DOMAIN", "tdl.invalid"};
    TempConfigHome home;

    // The folder belongs to this test alone, so a config.json in it can only come from the code
    // under test.
    bool saved() const { return std::filesystem::exists(home.file("config.json")); }
};

Stratum builtin(std::size_t i) {
    // at() throws when the built-in list has become shorter, which fails the test instead of
    // reading past the end.
    return default_stratums().at(i);
}

std::vector<std::string> names(const std::vector<Stratum>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.name);
    return out;
}

}  // namespace

TEST(Stratums, BuiltInListUsesTheMakersHost) {
    EnvGuard host("TANDREL_POOL_HOST", kHost);
    const std::vector<Stratum> want{
        {"ORVANTS · your gateway · 0.4%", "your-gateway:port", "mainnet", false},
        {"PELLIX-PRIME · your gateway · 0.4%", "your-pellix-gateway:port", "mainnet", false},
        {"Tandrel · testnet4", kTestnet, "testnet4", false},
        {"Tandrel · regtest", kRegtest, "regtest", false},
    };
    EXPECT_EQ(default_stratums(), want);
}

TEST(Stratums, MigrationLeavesTheBuiltInListAloneAndSavesNothing) {
    MigrationEnv env;
    Config c;
    c.stratums = default_stratums();
    // Comparing the whole Config also catches a change to a field the migration has no business
    // with.
    const Config before = c;
    EXPECT_FALSE(migrate_stratums(c));
    EXPECT_EQ(c, before);
    EXPECT_FALSE(env.saved());
}

TEST(Stratums, MigrationRefreshesBuiltInEntriesByUrl) {
    MigrationEnv env;
    Config c;
    c.stratums = default_stratums();
    // Same URL as built-in 2, but an outdated name and network. The entry is matched by URL and
    // put right where it stands, so the list equals the defaults again without a fifth entry.
    c.stratums[2] = {"Tandrel · t4 (old)", kTestnet, "t4", false};
    EXPECT_TRUE(migrate_stratums(c));
    EXPECT_EQ(c.stratums, default_stratums());
    EXPECT_FALSE(env.saved()) << "saving is start-up's";
}

TEST(Stratums, CustomEntryOnABuiltInUrlKeepsItsNameAndTheBuiltInReturns) {
    MigrationEnv env;
    Config c;
    c.stratums = default_stratums();
    // A custom entry is never overwritten, and its URL alone does not count as the built-in being
    // present. Built-in 3 is therefore appended and the four entries become five.
    c.stratums[3] = {"my regtest", kRegtest, "regtest", true};
    EXPECT_TRUE(migrate_stratums(c));
    ASSERT_EQ(c.stratums.size(), 5u);
    EXPECT_EQ(c.stratums[3].name, "my regtest");
    EXPECT_EQ(c.stratums[4], builtin(3));

    // ...unless the custom entry also bears the built-in's name.
    Config d;
    d.stratums = default_stratums();
    // Here the URL is foreign but the name is the built-in's. That is enough to count as present,
    // so nothing is appended and the call reports no change.
    d.stratums[3] = {builtin(3).name, "elsewhere:1", "regtest", true};
    EXPECT_FALSE(migrate_stratums(d));
    EXPECT_EQ(d.stratums.size(), 4u);
}

TEST(Stratums, DeletedBuiltInsAreAppendedInOrder) {
    MigrationEnv env;
    Config c;
    // Built-ins 0, 2 and 3 are missing. They go to the end in built-in order while the entries
    // already there keep their places, which gives mine, 1, 0, 2, 3.
    c.stratums = {{"mine", "h:1", "mainnet", true}, builtin(1)};
    EXPECT_TRUE(migrate_stratums(c));
    EXPECT_EQ(names(c.stratums), (std::vector<std::string>{"mine", builtin(1).name, builtin(0).name,
                                                           builtin(2).name, builtin(3).name}));
}

TEST(Stratums, RetiredGatewayIsRemovedAndTheSelectionFollows) {
    struct Case {
        std::size_t selected;
        // An index above the removed entry drops by one so that it still means the same pool. The
        // removed entry itself (1) and an index beyond the list (9) both give 0.
        std::size_t want_selected;
    };
    // selected → after removing entry 1 (":23116")
    const Case cases[] = {{2, 1}, {1, 0}, {0, 0}, {4, 3}, {9, 0}};
    for (const auto& c : cases) {
        MigrationEnv env;
        Config cfg;
        cfg.stratums = default_stratums();
        // Pushes built-ins 1 to 3 up to 2 to 4; selected 4 is thus regtest before the removal, and
        // 3 is regtest after it.
        cfg.stratums.insert(cfg.stratums.begin() + 1,
                            {"Tandrel gateway", "gw.tdl.invalid:23116", "mainnet", false});
        cfg.selected = c.selected;
        // A split that names the removed pool is dropped whole, even though its other half is
        // still valid; the split that does not name it survives.
        cfg.gpu_pools = {{0, "Tandrel gateway 50,Tandrel · regtest 50"}, {1, "Tandrel · regtest"}};
        EXPECT_TRUE(migrate_stratums(cfg));
        EXPECT_EQ(cfg.stratums, default_stratums());
        EXPECT_EQ(cfg.selected, c.want_selected) << c.selected;
        EXPECT_EQ(cfg.gpu_pools, (std::map<std::size_t, std::string>{{1, "Tandrel · regtest"}}));
    }
}

TEST(Stratums, CustomEntryOnTheRetiredGatewayPortStays) {
    MigrationEnv env;
    Config c;
    c.stratums = default_stratums();
    // Name and port match the retired gateway, but custom is true and that protects the entry.
    // With nothing removed, the selection and the split naming it must stay as they are.
    c.stratums.push_back({"Tandrel gateway", "my:23116", "mainnet", true});
    c.selected = 3;
    c.gpu_pools = {{0, "Tandrel gateway"}};
    EXPECT_FALSE(migrate_stratums(c));
    EXPECT_EQ(c.stratums.size(), 5u);
    EXPECT_EQ(c.selected, 3u);
    EXPECT_EQ(c.gpu_pools.size(), 1u);  // nothing removed, so the splits stay
}

TEST(Stratums, NamesAreRewrittenByTheLaterSteps) {
    struct Case {
        Stratum in;
        std::string want_name;
    };
    // The steps build on each other. In the last row port 23115 first replaces the whole name,
    // then the maker's host adds kRetired; the other way round the ending would be lost. The
    // lottery step wants the exact name, so a trailing blank prevents it, while the own-node step
    // accepts the phrase anywhere in the name. A URL without a colon, such as "23114", is still
    // read as a port.
    const Case cases[] = {
        // old lottery entry, custom or not
        {{"Tandrel · QUIVEL", "other.example:4445", "mainnet", false},
         "Tandrel · QUIVEL" + kLegacy},
        {{"Tandrel · QUIVEL", "other.example:4445", "mainnet", true}, "Tandrel · QUIVEL" + kLegacy},
        {{"Tandrel · QUIVEL", "other.example:4446", "mainnet", false}, "Tandrel · QUIVEL"},
        {{"Tandrel · QUIVEL ", "other.example:4445", "mainnet", false}, "Tandrel · QUIVEL "},
        // own-node entries by port
        {{"your node (DATUM)", "n:23115", "mainnet", false}, "ORVANTS · Tandrel node · 2.9% GPU"},
        {{"my your node (DATUM)!", "n:23114", "mainnet", true},
         "ORVANTS · Tandrel node · 2.9% ASIC"},
        {{"your node (DATUM)", "23114", "mainnet", true}, "ORVANTS · Tandrel node · 2.9% ASIC"},
        {{"your node (DATUM)", "n:23334", "mainnet", false}, "your node (DATUM)"},
        // retired public endpoints of the maker, built-in entries only
        {{"Tandrel · QUIVEL", "pool.tdl.invalid:4445", "mainnet", false},
         "Tandrel · QUIVEL" + kRetired},
        {{"Tandrel · QUIVEL", "pool.tdl.invalid:4445", "mainnet", true},
         "Tandrel · QUIVEL" + kLegacy},
        {{"PELLIX" + kLegacy + kLegacy, "pool.tdl.invalid:5574", "mainnet", false},
         "PELLIX" + kRetired},
        {{"PELLIX (retired)", "pool.tdl.invalid:5574", "mainnet", false}, "PELLIX (retired)"},
        {{"your node (DATUM)", "pool.tdl.invalid:23115", "mainnet", false},
         "ORVANTS · Tandrel node · 2.9% GPU" + kRetired},
    };
    for (const auto& c : cases) {
        MigrationEnv env;
        Config cfg;
        cfg.stratums = default_stratums();
        // None of the rows uses a built-in URL and all four built-ins follow, so nothing is
        // appended: the row stays at index 0 and the size stays 5.
        cfg.stratums.insert(cfg.stratums.begin(), c.in);
        // The built-ins are already current, so a new name for the row's entry is the only change
        // the call can report.
        const bool want_change = c.want_name != c.in.name;
        EXPECT_EQ(migrate_stratums(cfg), want_change) << c.in.name;
        EXPECT_FALSE(env.saved()) << c.in.name;
        EXPECT_EQ(cfg.stratums.at(0).name, c.want_name) << c.in.name;
        EXPECT_EQ(cfg.stratums.size(), 5u) << c.in.name;

        // Idempotent: a second run changes nothing.
        const Config once = cfg;
        // Endings must be recognised when met again, or every start would add another one and
        // report a change.
        EXPECT_FALSE(migrate_stratums(cfg)) << c.in.name;
        EXPECT_EQ(cfg, once);
    }
}

TEST(Stratums, MigrationLeavesSavingToItsCaller) {
    MigrationEnv env;
    Config c;
    // Three built-ins are missing, so there is a real change to save; without one, the absent file
    // would prove nothing.
    c.stratums = {builtin(0)};
    c.worker = "rig1";
    ASSERT_TRUE(migrate_stratums(c));
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST(Stratums, FindStratumExactThenContainedIgnoringCase) {
    EnvGuard host("TANDREL_POOL_HOST", kHost);
    std::vector<Stratum> list = default_stratums();
    // Placed first on purpose: it contains "tandrel · regtest" once case is ignored, so it wins
    // the query "regtest" as the first containment but must lose to the equal name further down.
    list.insert(list.begin(), {"Übersee tandrel · regtest backup", "b:1", "regtest", true});
    list.push_back({"ÉCOLE", "e:1", "mainnet", true});
    struct Case {
        const char* query;
        const char* want;  // nullptr = none
    };
    // The query is stripped of Unicode blanks before it is compared. A query that is then empty
    // finds nothing, though an empty string is contained in every name.
    const Case cases[] = {
        {"  PELLIX  ", "PELLIX-PRIME · your gateway · 0.4%"},
        {"tandrel · regtest", "Tandrel · regtest"},  // equality beats an earlier containment
        {"tandrel · REGTEST", "Tandrel · regtest"},
        {"regtest", "Übersee tandrel · regtest backup"},
        {"übersee", "Übersee tandrel · regtest backup"},
        {"ÜBERSEE", "Übersee tandrel · regtest backup"},
        {"\u00a0\u3000école\t\n", "ÉCOLE"},  // Unicode blanks and case
        {"   ", nullptr},
        {"", nullptr},
        {"\u2003", nullptr},
        {"nope", nullptr},
    };
    for (const auto& c : cases) {
        const Stratum* got = find_stratum(list, c.query);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << c.query;
        } else {
            ASSERT_NE(got, nullptr) << c.query;
            EXPECT_EQ(got->name, c.want) << c.query;
        }
    }
}

TEST(Stratums, FindStratumDoesNotTrimNames) {
    // If names were trimmed too, " alpha " would be equal to the query and win as the earlier
    // entry. Untrimmed it merely contains the query, so the second entry's equality beats it.
    const std::vector<Stratum> list{{" alpha ", "a:1", "mainnet", true},
                                    {"alpha", "b:1", "mainnet", true}};
    const Stratum* got = find_stratum(list, "alpha");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->url, "b:1");
}

TEST(Stratums, PlaceholdersAreTheTwoGatewayUrls) {
    EXPECT_TRUE(is_placeholder("your-gateway:port"));
    EXPECT_TRUE(is_placeholder("your-pellix-gateway:port"));
    // The match is exact: a different case, a trailing blank or a missing port makes it an
    // ordinary URL.
    for (const char* url :
         {"Your-gateway:port", "your-gateway:port ", "your-gateway", "", "127.0.0.1:23334"}) {
        EXPECT_FALSE(is_placeholder(url)) << url;
    }
}

TEST(Stratums, NetCfgNormalisesExactly) {
    struct Case {
        const char* in;
        const char* net;
        bool mainnet;
    };
    // Only the listed short forms lead to a test network. Anything else, including another case, a
    // leading blank or an unknown name, falls through to mainnet with true.
    const Case cases[] = {
        {"t4", "testnet4", false},       {"testnet", "testnet4", false},
        {"testnet4", "testnet4", false}, {"reg", "regtest", false},
        {"regtest", "regtest", false},   {"mainnet", "mainnet", true},
        {"", "mainnet", true},           {"Mainnet", "mainnet", true},
        {"TESTNET4", "mainnet", true},   {" regtest", "mainnet", true},
        {"signet", "mainnet", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net_cfg(c.in), std::make_pair(std::string(c.net), c.mainnet)) << c.in;
    }
}

TEST(Stratums, CleanWorkerKeepsAsciiWordCharactersUpTo24) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Works on bytes: both bytes of "é" are dropped, so "café-Öl" gives "caf-l". The limit counts
    // characters kept, which is why the alphabet row stops at x, its 24th letter.
    const Case cases[] = {
        {"rig 1.main", "rig1main"},
        {"a_b-c", "a_b-c"},
        {"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
        {"café-Öl", "caf-l"},
        {"........................x", "x"},  // dropped characters do not count
        {"", ""},
        {"日本", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_worker(c.in), c.want) << c.in;
}

TEST(Login, JoinsAddressAndWorkerWithAFullStop) {
    // Only an empty worker leaves out the full stop; an empty address does not. Neither part is
    // cleaned here, so full stops inside them pass through.
    struct Case {
        const char* address;
        const char* worker;
        const char* login;
    } cases[] = {
        {"bc1qminer", "", "bc1qminer"},
        {"bc1qminer", "rig1", "bc1qminer.rig1"},
        {"", "rig1", ".rig1"},
        {"bc1q.x", "a.b", "bc1q.x.a.b"},
    };
    for (const auto& c : cases) EXPECT_EQ(login(c.address, c.worker), c.login) << c.worker;
}

}  // namespace tandrel
