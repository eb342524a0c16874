/*
 * Checks version strings in three ways: valid_ver() judges the shape strictly, version_triple()
 * reads numbers out of almost any text, and is_newer() compares two versions field by field. The
 * lenient reader also gives a triple for text that valid_ver() refuses, so a triple is no proof of
 * a valid version.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tandrel {

namespace {

TEST(Version, RunningVersionIsTheBuildsAndValid) {
    EXPECT_EQ(running_version(), TANDREL_VERSION);
    EXPECT_TRUE(valid_ver(running_version()));
}

TEST(Version, ValidVerShapes) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // Exactly three fields of one to five digits, with at most one lower-case v in front: "00000"
    // passes and "123456" is too long.
    const Case cases[] = {
        {"0.2.41", true},   {"v0.2.41", true},     {"00000.0.99999", true}, {"1.2.3.4", false},
        {"1.2", false},     {"1..3", false},       {".1.2", false},         {"1.2.", false},
        {"", false},        {"v", false},          {"V0.2.41", false},      {" 0.2.41", false},
        {"0.2.41 ", false}, {"0.2.123456", false}, {"vv0.2.41", false},     {"0.2.41-beta", false},
        {"+1.2.3", false},  {"1.-2.3", false},     {"1.a.3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_ver(c.text), c.valid) << '"' << c.text << '"';
    }
}

TEST(Version, TripleReadsLeniently) {
    struct Case {
        std::string_view text;
        VersionTriple triple;
    };
    // A field that cannot be read becomes 0 without spoiling the others; 4294967296 is one more
    // than 32 bits hold, so it gives 0 too. Missing fields are 0 and a fourth is ignored.
    const Case cases[] = {
        {"0.2.41", {0, 2, 41}},
        {"1.2", {1, 2, 0}},
        {"1.a.3", {1, 0, 3}},
        {"  vv1.2.3\n", {1, 2, 3}},
        {"+1.+2.3", {1, 2, 3}},
        {"1.2.3.4", {1, 2, 3}},
        {"4294967295.4294967296.7", {4294967295u, 0, 7}},
        {"1.-2.3", {1, 0, 3}},
        {"", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_triple(c.text), c.triple) << '"' << c.text << '"';
    }
}

TEST(Version, IsNewerIsNumericPerField) {
    struct Case {
        std::string_view latest;
        std::string_view current;
        bool newer;
    };
    // The first field that differs decides, as a number: compared as text, "0.2.9" would beat
    // "0.2.41".
    const Case cases[] = {
        {"0.2.42", "0.2.41", true},  {"0.3.0", "0.2.41", true},   {"1.0.0", "0.99.99", true},
        {"0.2.41", "0.2.41", false}, {"0.2.9", "0.2.41", false},  {"0.10.0", "0.9.99", true},
        {"v0.2.42", "0.2.41", true}, {"0.2.40", "0.2.41", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    }
}

}  // namespace

}  // namespace tandrel
