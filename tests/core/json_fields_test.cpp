/*
 * Checks how typed reads from a JSON document answer when a value is absent or of another type.
 * They give an empty result instead of throwing, so callers can read fields without testing types
 * first. What "empty" means depends on the read: no value, empty text, an empty object or a null
 * pointer.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

namespace tandrel {

using nlohmann::json;

// The stored type decides, not the value: 1e3 is a whole number, but the parser keeps it as a
// float.
TEST(JsonFields, ACountIsANonNegativeIntegerOnly) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},  // past 64 bits: read as a float
        {"-1", std::nullopt},
        {"2.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(json_count(json::parse(c.text)), c.want) << c.text;
}

TEST(JsonFields, AFieldOfTheWrongTypeReadsAsMissing) {
    const json doc = json::parse(
        R"({"n": 2.5, "i": 3, "b": false, "s": "x", "o": {"k": 1}, "a": [1], "wrong": "1"})");
    EXPECT_EQ(number_at(doc, "n"), 2.5);
    EXPECT_EQ(number_at(doc, "i"), 3.0);
    EXPECT_EQ(number_at(doc, "wrong"), std::nullopt);
    EXPECT_EQ(count_at(doc, "i"), 3u);
    EXPECT_EQ(count_at(doc, "missing"), std::nullopt);
    EXPECT_EQ(bool_at(doc, "b"), false);
    EXPECT_EQ(bool_at(doc, "i"), std::nullopt);
    EXPECT_EQ(text_at(doc, "s"), "x");
    // The wrong type gives empty text, which a caller can't tell from a field that holds "".
    EXPECT_EQ(text_at(doc, "i"), "");
    // object_at gives an object even on a mismatch, so nested reads chain without a check between
    // them.
    EXPECT_EQ(count_at(object_at(doc, "o"), "k"), 1u);
    EXPECT_TRUE(object_at(doc, "a").empty()) << "an array is no object";
    EXPECT_NE(array_at(doc, "a"), nullptr);
    EXPECT_EQ(array_at(doc, "o"), nullptr);
    // Not an object at all: every field is missing.
    EXPECT_EQ(json_member(json::array({1}), "0"), nullptr);
    EXPECT_EQ(count_at(json(5), "x"), std::nullopt);
}

}  // namespace tandrel
