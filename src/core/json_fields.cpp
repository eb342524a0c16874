/*
 * Looks up single members of parsed JSON and converts them only when the stored type fits, so a
 * mismatch gives an empty result instead of an exception. The readers by key all go through
 * json_member and test the type before taking the value. Returned pointers lead into the caller's
 * JSON, which must outlive them.
 */
#include "core/json_fields.h"

namespace tandrel {

using nlohmann::json;

const json* json_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> json_count(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Signed storage lands here. The sign test must precede the cast, or -1 would become
    // 18446744073709551615.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::uint64_t> count_at(const json& object, std::string_view key) {
    const json* v = json_member(object, key);
    return v ? json_count(*v) : std::nullopt;
}

std::optional<double> number_at(const json& object, std::string_view key) {
    const json* v = json_member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<bool> bool_at(const json& object, std::string_view key) {
    const json* v = json_member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::string text_at(const json& object, std::string_view key) {
    const json* v = json_member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

const json& object_at(const json& object, std::string_view key) {
    // Static, so the returned reference stays valid after the call.
    static const json empty = json::object();
    const json* v = json_member(object, key);
    return v && v->is_object() ? *v : empty;
}

const json* array_at(const json& object, std::string_view key) {
    const json* v = json_member(object, key);
    return v && v->is_array() ? v : nullptr;
}

}  // namespace tandrel
