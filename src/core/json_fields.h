// Reading fields of JSON from outside (pool APIs, stratum messages) one at a
// time: a field of the wrong type reads as missing, so one odd value never
// costs the whole reply.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The member `key` of `object`; null when `object` is no object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);

// A non-negative integer. A negative or fractional number, and an integer
// beyond 64 bits (which the parser reads as a float), are no count.
std::optional<std::uint64_t> json_count(const nlohmann::json& value);

std::optional<std::uint64_t> count_at(const nlohmann::json& object, std::string_view key);
// Any JSON number, integer or fractional.
std::optional<double> number_at(const nlohmann::json& object, std::string_view key);
std::optional<bool> bool_at(const nlohmann::json& object, std::string_view key);
// A string's text; empty for anything else.
std::string text_at(const nlohmann::json& object, std::string_view key);
// A member that is no object reads as an empty one, so every field it feeds
// takes its default.
const nlohmann::json& object_at(const nlohmann::json& object, std::string_view key);
// Null unless the member is an array.
const nlohmann::json* array_at(const nlohmann::json& object, std::string_view key);

}  // namespace tandrel
