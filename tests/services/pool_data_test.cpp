/*
 * Checks pool data handling in three layers, from pure functions up to the running thread. The
 * readers turn JSON replies into records, and the tables pin what a missing, mistyped or oversized
 * value becomes. The store functions then put those records into a Stats and update the watches,
 * but only for pool modes still in use. The cycle tests drive a PoolPoller with made-up times,
 * where next_pool_cycle must run before take_block_list because it settles which pools the block
 * list is read for. The last test runs pool_data_poller on its own thread against a local HTTP
 * server and checks the requests, their order and what ends up in the shared Stats.
 */
#include "services/pool_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.h"
#include "support/fake_http.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Handed to the readers as the current time, so updated_at can be compared exactly instead of
// against a real clock.
constexpr std::uint64_t kNow = 1'700'000'500;

// A missing file reads as empty text, which does not parse, so a wrong name and broken JSON both
// end in the failure below. The file name in the message tells which fixture it was.
json fixture(const std::string& name) {
    std::ifstream in(std::string(TANDREL_TEST_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    // The false turns parse exceptions off, so bad text gives a discarded value rather than ending
    // the test with a throw.
    json doc = json::parse(text.str(), nullptr, false);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_FALSE(doc.is_discarded()) << name;
    return doc;
}

// For replies written inline. A typo in a literal is reported with its text, so it is not mistaken
// for a reader that turned the reply down.
json parse(const char* text) {
    json doc = json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
}

// Sets just the name, pool and mode; the other fields of the view keep their defaults.
SessionView group(std::string name, std::string pool, PoolMode mode) {
    SessionView view;
    view.name = std::move(name);
    view.pool = std::move(pool);
    view.mode = mode;
    return view;
}

// Reduces members to their addresses in list order, so a sorting test can compare one plain list
// and a failure shows the order at once.
std::vector<std::string> addresses(const std::vector<PellixMember>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.address);
    return out;
}

}  // namespace

// --- clean_label ----------------------------------------------------------------

TEST(CleanLabel, DropsControlsKeepsFortyCharactersAndTrimsThem) {
    const std::string x39(39, 'x');
    // In the third row the five leading blanks take up five of the forty places, so 35 letters
    // survive the cut and the trim. Several literals are split because a hex escape takes in every
    // hex digit that follows: "\x9f" joined to "b" would be one escape, not two characters.
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"", ""},
        {"Alpha Mining", "Alpha Mining"},
        {std::string(5, ' ') + "abcdefghij" + "abcdefghij" + "abcdefghij" + "abcdefghij" + "tail",
         "abcdefghij"
         "abcdefghij"
         "abcdefghij"
         "abcde"},
        // The cut comes first, so the blank that ends the forty is trimmed.
        {x39 + " yz", x39},
        // Controls are dropped before counting.
        {"\x01\x1f" + std::string(40, 'a') + "b", std::string(40, 'a')},
        {"tab\tand\nline", "tabandline"},
        {"a\x7f"
         "\xc2\x80"
         "\xc2\x85"
         "\xc2\x9f"
         "b",
         "ab"},
        // Unicode white space at the ends goes, inside it stays.
        {"\xc2\xa0 Beta\xc2\xa0Pool \xe3\x80\x80", "Beta\xc2\xa0Pool"},
        // Characters, not bytes, are counted.
        {[] {
             // A snowman is three bytes in UTF-8, so this input is 135 bytes and the wanted result
             // 120. A byte limit of forty would stop inside the fourteenth character.
             std::string s;
             for (int i = 0; i < 45; ++i) s += "☃";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "☃";
             return s;
         }()},
        {"\xff"
         "ok\xc3",
         "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_label(c.in), c.want) << c.in;
    }
}

// --- Syndicate readers ----------------------------------------------------------

TEST(PellixReaders, AMemberRowTakesEachFieldByItsRule) {
    // A field of the wrong kind falls back to its own default and leaves the rest of the row
    // alone, and a row that is not an object still gives a default member. Addresses keep ASCII
    // letters and digits and stop at 90 characters, counted after the others are dropped: 50 a's,
    // four signs and 50 b's give 50 a's and 40 b's. For last_seen, 12.0 is refused as a float, and
    // 18446744073709551616 is one too large for 64 bits, so the parser makes it a float as well.
    const struct {
        json row;
        PellixMember want;
    } cases[] = {
        {parse(R"({"address":"bc1q-Ab_9é!z","days":2.5,"power":1,"weight":3,"last_seen":17,
                   "eligible":true})"),
         {"bc1qAb9z", 2.5, 1, 3, 17, true}},
        {parse(R"({"address":5,"days":"2","power":null,"weight":[1],"last_seen":-5,
                   "eligible":"true"})"),
         {}},
        {parse(R"({"last_seen":12.0,"eligible":1})"), {}},
        {parse(R"({"last_seen":18446744073709551616})"), {}},
        {parse(R"({"last_seen":18446744073709551615})"),
         {.address = "", .last_seen = std::numeric_limits<std::uint64_t>::max()}},
        {parse("[1,2]"), {}},
        {parse(R"("bc1qsomebody")"), {}},
        {json{{"address", std::string(50, 'a') + "-._~" + std::string(50, 'b')}},
         {.address = std::string(50, 'a') + std::string(40, 'b')}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_pellix_member(c.row), c.want) << c.row.dump();
    }
}

// The wanted list ends in an empty address, so a member without a usable address is kept and
// sorted, not dropped. Code that looks members up by address has to allow for that.
TEST(PellixReaders, MembersAreEligibleFirstThenByWeightThenByTenure) {
    EXPECT_EQ(addresses(read_pellix_members(fixture("pellix_miners.json"))),
              (std::vector<std::string>{"bcrt1qmember2big", "bcrt1qmember3tie",
                                        "bcrt1qmember1small", "bcrt1qmember0notyet", ""}));
}

// Comparing a number with NaN is false both ways, so such a pair must be settled by the next key
// or left as it stands. Among the eligible rows only b has a weight that compares, and the one
// tenure that differs from 1 is NaN, so no key separates them. Row c has the largest weight and
// still comes last, because eligibility is looked at first.
TEST(PellixReaders, AWeightOrTenureThatDoesNotCompareCountsAsEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Built in code because JSON text has no way to write NaN.
    const json rows = json::array({
        {{"address", "c"}, {"weight", 9}, {"days", 9}, {"eligible", false}},
        {{"address", "a"}, {"weight", nan}, {"days", 1}, {"eligible", true}},
        {{"address", "b"}, {"weight", 4}, {"days", 1}, {"eligible", true}},
        {{"address", "d"}, {"weight", nan}, {"days", nan}, {"eligible", true}},
    });
    // Among the eligible every pair is equal, so they keep the reply's order.
    EXPECT_EQ(addresses(read_pellix_members(rows)), (std::vector<std::string>{"a", "b", "d", "c"}));
}

TEST(PellixReaders, PoolAndCoinbaseRepliesFallBackFieldByField) {
    // Every number here differs from what the fixtures and the defaults give in the same field, so
    // a wanted value shows which source it came from.
    PellixInfo before;
    before.candidates = 50;
    before.workers = 60;
    before.blocks = 70;
    before.hashrate_ths = 8;
    before.min_days = 5;
    before.min_power = 1;
    before.reward_sats = 999;
    before.height = 777;
    before.fee_bps = 10;
    before.supplier_bps = 20;
    before.members = {{.address = "old"}};
    Stats stats;
    stats.pellix = before;
    const std::optional<PellixInfo> fallback = pellix_fallback(stats);
    ASSERT_TRUE(fallback);
    // The fallback carries the figures but not the members. The list has to come from the current
    // reply, and without one there is no snapshot at all.
    EXPECT_TRUE(fallback->members.empty());
    // On the first cycle nothing has been stored yet, so there is nothing to fall back on.
    EXPECT_FALSE(pellix_fallback(Stats{}));

    const json served_pool = fixture("pellix_pool.json");
    const json served_coinbase = fixture("pellix_coinbase.json");
    // Holds only the figures that vary by case. The member count and the timestamp are the same in
    // each and are checked in the loop.
    struct Want {
        std::uint64_t candidates, workers, blocks;
        double hashrate_ths, min_days, min_power;
        std::uint64_t reward_sats, height, fee_bps, supplier_bps;
    };
    // No reply and a bad reply are different things. With no reply, that half of the record comes
    // from the fallback if there is one; a reply of the wrong shape gives defaults even when a
    // fallback exists. The two fees count only as a pair: 30 without a supplier fee gives 100 and
    // 100, not 30 and 100. The supplier fee is the first usable integer among its keys, so -1 and
    // "x" are passed over and 70 is taken, while a fee of 0 is a real value and stays.
    const struct {
        const char* name;
        std::optional<json> pool;
        std::optional<json> coinbase;
        bool has_fallback;
        Want want;
    } cases[] = {
        {"pool timed out on the first cycle",
         std::nullopt,
         served_coinbase,
         false,
         {3, 0, 0, 0, 7, 0, 312500000, 880000, 50, 150}},
        {"pool timed out later",
         std::nullopt,
         served_coinbase,
         true,
         {50, 60, 70, 8, 5, 1, 312500000, 880000, 50, 150}},
        {"pool reply not an object",
         parse("[3]"),
         served_coinbase,
         true,
         {0, 0, 0, 0, 7, 0, 312500000, 880000, 50, 150}},
        {"pool reply read",
         served_pool,
         served_coinbase,
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 312500000, 880000, 50, 150}},
        {"pool fields of the wrong kind",
         parse(R"({"candidates":-1,"workers":2.5,"min_days":"7",
                                                    "hashrate":"1","min_power":true})"),
         served_coinbase,
         true,
         {0, 0, 0, 0, 7, 0, 312500000, 880000, 50, 150}},
        {"coinbase timed out on the first cycle",
         served_pool,
         std::nullopt,
         false,
         {3, 7, 12, 1.25, 6.5, 0.5, 0, 0, 100, 100}},
        {"coinbase timed out later",
         served_pool,
         std::nullopt,
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 999, 777, 10, 20}},
        {"coinbase reply not an object",
         served_pool,
         parse(R"("busy")"),
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 0, 0, 100, 100}},
        {"a fee without a supplier fee",
         served_pool,
         parse(R"({"reward_sats":5,"height":6,"fee_bps":30})"),
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 5, 6, 100, 100}},
        {"a supplier fee without a fee",
         served_pool,
         parse(R"({"supplier_bps":30})"),
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 0, 0, 100, 100}},
        {"the first supplier key that is an integer",
         served_pool,
         parse(R"({"fee_bps":30,"supplier_bps":-1,"template_bps":"x","supplier_fee_bps":70})"),
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 0, 0, 30, 70}},
        {"supplier_bps before template_bps",
         served_pool,
         parse(R"({"fee_bps":0,"supplier_bps":10,"template_bps":20})"),
         true,
         {3, 7, 12, 1.25, 6.5, 0.5, 0, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PellixReplies replies{fixture("pellix_miners.json"), c.pool, c.coinbase};
        // The pool and coinbase halves are settled separately, so one can come from its reply
        // while the other comes from the fallback.
        const auto got = build_pellix(replies, c.has_fallback ? fallback : std::nullopt, kNow);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->members.size(), 5u);
        EXPECT_EQ(got->updated_at, kNow);
        const Want& w = c.want;
        EXPECT_EQ(got->candidates, w.candidates);
        EXPECT_EQ(got->workers, w.workers);
        EXPECT_EQ(got->blocks, w.blocks);
        EXPECT_EQ(got->hashrate_ths, w.hashrate_ths);
        EXPECT_EQ(got->min_days, w.min_days);
        EXPECT_EQ(got->min_power, w.min_power);
        EXPECT_EQ(got->reward_sats, w.reward_sats);
        EXPECT_EQ(got->height, w.height);
        EXPECT_EQ(got->fee_bps, w.fee_bps);
        EXPECT_EQ(got->supplier_bps, w.supplier_bps);
    }
}

TEST(PellixReaders, NoSnapshotWithoutAMemberList) {
    // Only a bare array counts as a member list. An object wrapped around one, a null and a
    // missing reply all give no snapshot, even with good pool and coinbase replies.
    for (const std::optional<json>& miners :
         {std::optional<json>{}, std::optional<json>{parse(R"({"miners":[]})")},
          std::optional<json>{parse("null")}}) {
        const PellixReplies replies{miners, fixture("pellix_pool.json"),
                                    fixture("pellix_coinbase.json")};
        EXPECT_FALSE(build_pellix(replies, std::nullopt, kNow))
            << (miners ? miners->dump() : "no reply");
    }
    // An empty array is a valid answer and gives a snapshot. With no pool reply and no fallback
    // the candidates come from the member list, so they are 0 here and 3 for the five-member
    // fixture above.
    const auto empty =
        build_pellix(PellixReplies{parse("[]"), std::nullopt, std::nullopt}, std::nullopt, kNow);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->candidates, 0u);
}

// --- Window, rotation and block-list readers -------------------------------------

TEST(OrvantsReaders, AWindowReplyGivesARecordOnlyWhenOk) {
    // What a reply that is ok but carries nothing else gives: all defaults plus the timestamp.
    OrvantsInfo bare;
    bare.updated_at = kNow;
    OrvantsInfo served;
    served.miners = {
        {"bcrt1q…wxyz", 12.5, 39062500, 42, 100.5, true},
        {"BC1Qotherid", 87.5, 0, 0, 0, false},
    };
    served.pool_ghs = 1500.5;
    served.gateways = 4;
    served.fill_percent = 62.5;
    served.identities = 2;
    served.window_multiple = 8;
    served.fee_bps = 25;
    served.node_height = 880001;
    served.tip_age_s = 95;
    served.owed = 12000;
    served.blocks = 3;
    served.difficulty = 1.5e9;
    served.updated_at = kNow;
    // Left equal to bare on purpose: a window_multiple of 0 ends up at the default, and so does
    // the -2 in the row after it.
    OrvantsInfo multiple_one = bare;
    OrvantsInfo fee_zero = bare;
    // A fee of 0 in the reply is kept as 0.
    fee_zero.fee_bps = 0;

    // Only the boolean true counts as ok; the string "true", the number 1, a missing key and an
    // object inside an array give no record. Once ok holds, a section of the wrong type is read as
    // if it were absent and does not spoil the reply.
    const struct {
        json reply;
        std::optional<OrvantsInfo> want;
    } cases[] = {
        {fixture("orvants_stats.json"), served},
        {parse(R"({"ok":true})"), bare},
        {parse(R"({"ok":true,"pool":{"window_multiple":0}})"), multiple_one},
        {parse(R"({"ok":true,"pool":{"fee_bps":0,"window_multiple":-2}})"), fee_zero},
        {parse(R"({"ok":true,"window":5,"pool":[8],"node":"x","hashrate":1500,
                   "blocks":{"n":3}})"),
         bare},
        {parse(R"({"ok":false,"window":{"identities":2}})"), std::nullopt},
        {parse(R"({"ok":"true"})"), std::nullopt},
        {parse(R"({"ok":1})"), std::nullopt},
        {parse(R"({})"), std::nullopt},
        {parse(R"([{"ok":true}])"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_orvants(c.reply, kNow), c.want) << c.reply.dump();
    }
}

TEST(RotavenReaders, SuppliersAreLabelsFromStringsOrArraysStartingWithOne) {
    // Unlike the window reader, this one returns a record for any reply, even null, so a bad reply
    // shows up as an empty record with a fresh timestamp.
    RotavenInfo served;
    served.suppliers = {"Alpha Mining", "Beta Pool", "Gamma"};
    served.current = "Beta Pool";
    served.recent = {"Alpha Mining"};
    served.miners = 9;
    served.hashrate_ths = 2.5;
    served.live = true;
    served.updated_at = kNow;
    RotavenInfo two;
    two.suppliers = {"one", "two"};
    two.updated_at = kNow;
    RotavenInfo empty;
    empty.updated_at = kNow;

    // A supplier may be a string or an array whose first element is one, so ["two",5] gives "two"
    // while the bare 3 is skipped. The same rule empties recent in the third row: [1,"x"] starts
    // with a number and [] has no first element.
    const struct {
        json reply;
        RotavenInfo want;
    } cases[] = {
        {fixture("rotaven.json"), served},
        {parse(R"({"suppliers":["one",["two",5],3]})"), two},
        {parse(R"({"suppliers":"one","current":7,"recent":[[1,"x"],[]],"live":"yes",
                   "miners":-1})"),
         empty},
        {parse(R"(["one","two"])"), empty},
        {parse("null"), empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_rotaven(c.reply, kNow), c.want) << c.reply.dump();
    }
}

TEST(BlockListReaders, EntriesWithAHeightAreReadTheRestSkipped) {
    const auto blocks = read_pool_blocks(fixture("pool_blocks.json"));
    ASSERT_TRUE(blocks);
    // The wanted heights run 120, 100, 119, 121, so the reader does not sort, and a caller that
    // needs the highest block must look for it.
    EXPECT_EQ(*blocks, (std::vector<PoolBlock>{
                           {120, "pellix", "bcrt1q…abcd", 3.125, 1.4e9},
                           {100, "pellix", "", 3.125, 1.3e9},
                           {119, "orvants", "bcrt1q…wxyz", 3.12, 1.4e9},
                           {121, "quivel", "", 3.1, 1450000000.5},
                       }));

    // A missing or mistyped list must differ from an empty one, because the poller asks again on
    // the next cycle after the first and waits its full interval after the second.
    for (const char* reply :
         {R"({"blocks":{"height":1}})", R"({"blocks":null})", R"({})", R"([{"height":1}])"}) {
        EXPECT_FALSE(read_pool_blocks(parse(reply))) << reply;
    }
    const auto none = read_pool_blocks(parse(R"({"blocks":[]})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// --- Storing under the lock -------------------------------------------------------

TEST(PoolDataStore, ARecordIsStoredOnlyWhileItsModeIsStillInUse) {
    // Old and new records differ in one easily seen field, so each comparison below tells whether
    // the store replaced the record or left it.
    PellixInfo old_pellix;
    old_pellix.height = 1;
    OrvantsInfo old_orvants;
    old_orvants.node_height = 1;
    RotavenInfo old_rotaven;
    old_rotaven.current = "old";
    PellixInfo new_pellix;
    new_pellix.height = 2;
    OrvantsInfo new_orvants;
    new_orvants.node_height = 2;
    new_orvants.difficulty = 9e9;
    RotavenInfo new_rotaven;
    new_rotaven.current = "new";

    // The modes can change while a fetch is running with the lock released. The second pass plays
    // that case: the replies arrive for pools that are no longer in the list.
    for (bool still_in_use : {true, false}) {
        SCOPED_TRACE(still_in_use ? "still in use" : "left during the fetch");
        Stats stats;
        stats.pool_modes = still_in_use
                               ? std::vector{PoolMode::Pellix, PoolMode::Rotaven, PoolMode::Orvants}
                               : std::vector{PoolMode::Quivel};
        stats.pellix = old_pellix;
        stats.orvants = old_orvants;
        stats.rotaven = old_rotaven;
        stats.net_difficulty = 5;
        SyndicateWatch syndicate;
        WindowWatch window;

        // The true for supplier templates matters in the second pass. With no syndicate and no
        // templates this step would clear the rotation snapshot, and the check that the old one
        // survives would fail.
        store_syndicate(stats, syndicate, new_pellix, std::nullopt, true, kNow);
        store_window(stats, window, new_orvants);
        store_rotation(stats, new_rotaven);

        EXPECT_EQ(stats.pellix, still_in_use ? new_pellix : old_pellix);
        EXPECT_EQ(stats.orvants, still_in_use ? new_orvants : old_orvants);
        EXPECT_EQ(stats.rotaven, still_in_use ? new_rotaven : old_rotaven);
        EXPECT_EQ(stats.net_difficulty, still_in_use ? 9e9 : 5);
        // A watch that moved on without a stored record would compare the next snapshot with one
        // that Stats never held.
        EXPECT_EQ(syndicate.listed.has_value(), still_in_use) << "transitions only when stored";
        EXPECT_EQ(window.in_window.has_value(), still_in_use);
    }
}

TEST(PoolDataStore, TheSyndicateStepKeepsTheRotationSnapshotOnlyWhileSomethingWantsIt) {
    RotavenInfo old_rotaven;
    old_rotaven.current = "old";
    RotavenInfo new_rotaven;
    new_rotaven.current = "new";
    using M = PoolMode;
    // Two separate questions are asked. A fetched rotation is stored only while the syndicate mode
    // is in use, and the snapshot is dropped only when neither the rotation mode nor supplier
    // templates want it. That is why leaving the syndicate with templates still set keeps the old
    // record: the new one is not stored, and the old one is not cleared.
    const struct {
        const char* name;
        std::vector<PoolMode> modes;
        bool supplier_templates;
        std::optional<RotavenInfo> fetched;
        std::optional<RotavenInfo> want;
    } cases[] = {
        {"own node only", {M::Pellix}, false, std::nullopt, std::nullopt},
        {"own node beside the rotation pool",
         {M::Pellix, M::Rotaven},
         false,
         std::nullopt,
         old_rotaven},
        {"supplier templates, fetch failed", {M::Pellix}, true, std::nullopt, old_rotaven},
        {"supplier templates, fetched", {M::Pellix}, true, new_rotaven, new_rotaven},
        {"syndicate left during the fetch", {M::Quivel}, true, new_rotaven, old_rotaven},
        {"syndicate and templates gone", {M::Quivel}, false, new_rotaven, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stats stats;
        stats.pool_modes = c.modes;
        stats.rotaven = old_rotaven;
        SyndicateWatch watch;
        // No member snapshot is passed, which shows that the rotation is handled even when that
        // fetch failed.
        store_syndicate(stats, watch, std::nullopt, c.fetched, c.supplier_templates, kNow);
        EXPECT_EQ(stats.rotaven, c.want);
    }
}

TEST(PoolDataStore, SupplierTemplatesAreASyndicateSessionNotOnAnOwnNode) {
    // The second row differs from the first only in its name and the third only in its pool
    // address, so either alone is enough to mark an own node.
    const struct {
        SessionView group;
        bool want;
    } cases[] = {
        {group("PELLIX", "pool.example:23113", PoolMode::Pellix), true},
        {group("PELLIX PRIME", "pool.example:23113", PoolMode::Pellix), false},
        {group("PELLIX", "10.0.0.5:3333", PoolMode::Pellix), false},
        {group("ROTAVEN", "pool.example:23113", PoolMode::Rotaven), false},
    };
    for (const auto& c : cases) {
        Stats stats;
        // The group under test comes second, so an answer based on the first group alone would
        // fail.
        stats.groups = {group("QUIVEL", "pool.example:23112", PoolMode::Quivel), c.group};
        EXPECT_EQ(pellix_on_supplier_templates(stats), c.want)
            << c.group.name << " " << c.group.pool;
    }
}

TEST(PoolDataStore, TheWindowTakesTheNodesDifficultyOnlyWhenAboveZero) {
    // The record is stored in all three cases; only the shared network difficulty is guarded, so 0
    // and -1 leave the 7 in place.
    for (double node : {0.0, -1.0, 2.5e9}) {
        Stats stats;
        stats.pool_modes = {PoolMode::Orvants};
        stats.net_difficulty = 7;
        OrvantsInfo window;
        window.difficulty = node;
        WindowWatch watch;
        store_window(stats, watch, window);
        EXPECT_EQ(stats.net_difficulty, node > 0 ? node : 7) << node;
        EXPECT_TRUE(stats.orvants);
    }
}

// --- The cycle decision -------------------------------------------------------------

TEST(PoolPollerCycle, CyclesEvery15sAtOnceOnANewModeListAndFetchesBlocksEvery30s) {
    // Times are offsets from a fixed start and nothing sleeps, so the limits can be tested to the
    // tenth of a second.
    const Instant t0{};
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    enum class Reply { None, Good, Failed, NotAList };
    using M = PoolMode;
    // The wanted PoolCycle holds whether blocks are fetched too. At 15300 only 14.9 s have passed
    // since the cycle at 400, so nothing is due; at 15400 it is exactly 15 s. Blocks follow at
    // 30400, and since that fetch fails and the next reply is no list, they stay due at 45400 and
    // 46000. The good list at 46000 restarts the 30 s. At 93000 blocks are not due, because the
    // wait began again at 77000, 16 s earlier; at 108000 it is 31 s.
    const struct {
        int ms;
        std::vector<PoolMode> modes;
        std::optional<PoolCycle> want;
        Reply reply;
    } ticks[] = {
        {0, {}, std::nullopt, Reply::None},
        {400, {M::Pellix}, PoolCycle{true}, Reply::Good},
        {800, {M::Pellix}, std::nullopt, Reply::None},
        {15300, {M::Pellix}, std::nullopt, Reply::None},
        {15400, {M::Pellix}, PoolCycle{false}, Reply::None},
        {30400, {M::Pellix}, PoolCycle{true}, Reply::Failed},
        {45400, {M::Pellix}, PoolCycle{true}, Reply::NotAList},
        {46000, {M::Pellix, M::Orvants}, PoolCycle{true}, Reply::Good},
        {61000, {M::Pellix, M::Orvants}, PoolCycle{false}, Reply::None},
        {62000, {M::Quivel}, PoolCycle{false}, Reply::None},
        // Due, but nothing to watch: the wait starts over without a fetch.
        {77000, {M::Quivel}, PoolCycle{false}, Reply::None},
        {93000, {M::Pellix}, PoolCycle{false}, Reply::None},
        {107900, {M::Pellix}, std::nullopt, Reply::None},
        {108000, {M::Pellix}, PoolCycle{true}, Reply::Good},
    };
    // One poller goes through all the rows, so each row depends on those before it, and adding or
    // moving one shifts what later rows should expect.
    PoolPoller poller = new_pool_poller(t0);
    for (const auto& tick : ticks) {
        SCOPED_TRACE(testing::Message() << "at " << tick.ms << " ms");
        EXPECT_EQ(next_pool_cycle(poller, tick.modes, at(tick.ms)), tick.want);
        std::optional<json> reply;
        if (tick.reply == Reply::Good) reply = parse(R"({"blocks":[]})");
        if (tick.reply == Reply::NotAList) reply = parse(R"({"blocks":"none"})");
        // A failed fetch is passed on as an empty reply, whereas None means the cycle asked for no
        // blocks and take_block_list is not called at all.
        if (tick.reply != Reply::None) {
            EXPECT_EQ(take_block_list(poller, reply, at(tick.ms)).has_value(),
                      tick.reply == Reply::Good);
        }
    }
}

TEST(PoolPollerCycle, TheBlockListSpeaksForTheCyclesPools) {
    PoolPoller poller = new_pool_poller(Instant{});
    // take_block_list is given no modes, so the pools it reports on are the ones this call left in
    // the poller.
    ASSERT_TRUE(next_pool_cycle(poller, {PoolMode::Orvants, PoolMode::Quivel}, Instant{}));
    const auto news = take_block_list(poller, fixture("pool_blocks.json"), Instant{});
    ASSERT_TRUE(news);
    // The fixture also has blocks for pellix, which is not in this cycle, and for quivel, which is
    // in it but is not watched. Only orvants is left, with its own top of 119 and not the 121 of
    // the whole list.
    ASSERT_EQ(news->pools.size(), 1u);
    EXPECT_EQ(news->pools[0].word, "orvants");
    EXPECT_EQ(news->pools[0].top, 119u);
    EXPECT_EQ(poller.blocks.last_seen.count("pellix"), 0u);
}

TEST(PoolPollerCycle, TheFirstSnapshotAfterAModeListChangeRaisesNothing) {
    OrvantsInfo in_window;
    in_window.miners = {{.identity = "bcrt1qme", .share_percent = 40}};
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "mode list changed" : "same mode list");
        PoolPoller poller = new_pool_poller(Instant{});
        Stats stats;
        stats.address = "bcrt1qme";
        stats.pool_modes = {PoolMode::Orvants};
        ASSERT_TRUE(next_pool_cycle(poller, stats.pool_modes, Instant{}));
        // The first snapshot only sets the starting point: the address is not in the window, and
        // there is nothing earlier to compare that with.
        EXPECT_TRUE(store_window(stats, poller.window, OrvantsInfo{}).empty());

        if (change) stats.pool_modes = {PoolMode::Orvants, PoolMode::Quivel};
        // A full interval later, so a cycle is due even when the list is unchanged. With a changed
        // list this call also makes the window watch forget what it saw.
        ASSERT_TRUE(next_pool_cycle(poller, stats.pool_modes, Instant{} + kPoolCycleEvery));
        const Notes notes = store_window(stats, poller.window, in_window);
        // With the same list the address has moved into the window, which is one note. After a
        // change the same snapshot is a first look again and stays quiet, though the state is
        // still recorded.
        EXPECT_EQ(notes.size(), change ? 0u : 1u);
        EXPECT_EQ(poller.window.in_window, std::optional<bool>(true));
    }
}

// --- The loop against a real HTTP server ----------------------------------------------

TEST(PoolDataPoller, FetchesOnlyForThePoolsInUseAndStoresWhatTheyServe) {
    TempDir dir;
    const json routes = json::array({
        {{"path", "/pellix_api.php?mode=miners&chain=blake2b"},
         {"json", fixture("pellix_miners.json")}},
        {{"path", "/pellix_api.php?mode=pool&chain=blake2b"},
         {"json", fixture("pellix_pool.json")}},
        {{"path", "/pellix_api.php?mode=coinbase&chain=blake2b"},
         {"json", fixture("pellix_coinbase.json")}},
        {{"path", "/orvants_api.php?mode=stats"}, {"json", fixture("orvants_stats.json")}},
        {{"path", "/rotaven.php?rottaven=1"}, {"json", fixture("rotaven.json")}},
        {{"path", "/api.php?mode=blocks&chain=bip110&limit=40"},
         {"json", fixture("pool_blocks.json")}},
    });
    support::FakeHttp http(dir.path(), routes);
    ASSERT_NE(http.port(), 0) << http.output();
    // Both addresses are set before the thread starts, so its first request already goes to the
    // local server.
    support::EnvGuard api("TANDREL_API_BASE", http.base());
    support::EnvGuard data("TANDREL_DATA_BASE", http.base());

    auto stats = make_shared_locked<Stats>();
    {
        auto s = stats->lock();
        s->alerts.bell = false;
        s->alerts.sound = "off";
        // This address is among the members in the miners fixture, so the first snapshot already
        // finds it, and that must not raise an alert.
        s->address = "bcrt1qmember1small";
        // The first group is a syndicate session on a pool host, which means supplier templates.
        // That is what gets the rotation fetched although its mode is not in pool_modes.
        s->groups = {group("PELLIX", "pool.example:23113", PoolMode::Pellix),
                     group("ORVANTS", "127.0.0.1:23334", PoolMode::Orvants)};
        s->pool_modes = {PoolMode::Pellix, PoolMode::Orvants};
    }
    // Declared after the server and the guards, so it is destroyed first: if an assertion leaves
    // the test early, the thread is stopped and joined while they still exist.
    std::jthread poller(pool_data_poller, stats);

    // The lock is taken anew for each check and released in between, so the poller can store its
    // records. The window is the last thing fetched in a cycle, so once all three records are
    // there the request list is complete.
    const bool stored = support::wait_for(
        [&] {
            auto s = stats->lock();
            return s->pellix && s->orvants && s->rotaven;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(stored) << http.output();

    std::vector<std::string> paths;
    for (const json& request : http.requests()) paths.push_back(request.value("path", ""));
    // The order is part of the check: requests go out one after another, with the block list first
    // and the window last.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/api.php?mode=blocks&chain=bip110&limit=40",
                         "/pellix_api.php?mode=miners&chain=blake2b",
                         "/pellix_api.php?mode=pool&chain=blake2b",
                         "/pellix_api.php?mode=coinbase&chain=blake2b",
                         "/rotaven.php?rottaven=1",
                         "/orvants_api.php?mode=stats",
                     }));
    const Stats before = snapshot(*stats);
    EXPECT_EQ(before.pellix->members.size(), 5u);
    EXPECT_EQ(before.pellix->candidates, 3u);
    EXPECT_EQ(before.pellix->supplier_bps, 150u);
    EXPECT_EQ(before.orvants->fee_bps, 25u);
    EXPECT_EQ(before.rotaven->current, "Beta Pool");
    // The window's node speaks after the block list in the cycle.
    EXPECT_EQ(before.net_difficulty, 1.5e9);
    // One line for each watched pool with its highest block. The fixture's quivel block at 121
    // leaves no trace, since that pool is not in use.
    const std::deque<std::string> lines{"watching PELLIX blocks · last one was 120",
                                        "watching ORVANTS blocks · last one was 119"};
    EXPECT_EQ(before.log_ring, lines);
    EXPECT_EQ(before.alerts_sent, 0u) << "first looks raise nothing";

    // Solo and custom pools have no pool data: the new mode list starts a
    // cycle at once, and several checks pass without a fetch.
    stats->lock()->pool_modes = {PoolMode::Quivel, PoolMode::Custom};
    std::this_thread::sleep_for(3 * kPoolCheckEvery);
    // Stopped and joined before counting, so no late request can arrive between the count and the
    // comparison.
    poller.request_stop();
    poller.join();
    EXPECT_EQ(http.requests().size(), paths.size());
    const Stats after = snapshot(*stats);
    // Leaving a pool does not wipe its last record, so what was on show before the switch is still
    // there.
    EXPECT_EQ(after.pellix, before.pellix);
    EXPECT_EQ(after.orvants, before.orvants);
    EXPECT_EQ(after.rotaven, before.rotaven);
}

}  // namespace tandrel
