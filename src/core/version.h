// The program's own version text, the shape of a release version and the
// order between versions.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace tandrel {

struct VersionTriple {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    auto operator<=>(const VersionTriple&) const = default;
};

// The running program's version, e.g. "0.1.0".
std::string_view running_version();

// Three dot-separated parts of 1 to 5 ASCII digits, optionally after one
// lower-case "v". Nothing is trimmed.
bool valid_ver(std::string_view text);

// Lenient reading for comparison: surrounding blanks and leading "v"s are
// dropped; a missing or unreadable part counts as 0, parts after the third
// are ignored.
VersionTriple version_triple(std::string_view text);

// Whether `latest` orders after `current`, field by field, numerically.
bool is_newer(std::string_view latest, std::string_view current);

}  // namespace tandrel
