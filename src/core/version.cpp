/*
 * Reads version texts in two ways: valid_ver is strict and says whether a text has the right form,
 * while version_triple is lenient and turns any text into three numbers. is_newer compares such
 * triples without checking the form first, so a caller that needs well-formed input must ask
 * valid_ver itself.
 */
#include "core/version.h"

#include <charconv>
#include <cstddef>

#include "core/text.h"

namespace tandrel {

#ifndef TANDREL_VERSION
#error "TANDREL_VERSION must be defined by the build"
#endif

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One decimal part with an optional "+"; anything else, or a value that does
// not fit 32 bits, reads as 0.
std::uint32_t read_part(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    for (char c : part) {
        if (!is_digit(c)) return 0;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars reports a value past 4294967295 through ec, and it then reads as 0.
    if (ec != std::errc() || end != part.data() + part.size()) return 0;
    return value;
}

}  // namespace

std::string_view running_version() {
    return TANDREL_VERSION;
}

bool valid_ver(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    int parts = 0;
    while (true) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // Five digits at most keeps each part within 32 bits. Blanks and a second "v" fail here,
        // though version_triple accepts them.
        if (part.empty() || part.size() > 5) return false;
        for (char c : part) {
            if (!is_digit(c)) return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 3;
}

VersionTriple version_triple(std::string_view text) {
    text = trim_ascii(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::uint32_t fields[3] = {0, 0, 0};
    // Missing parts stay 0 and a fourth is ignored: "v1.4" gives 1, 4, 0. "1.2.3-rc1" gives 1, 2,
    // 0, since "3-rc1" is not all digits.
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        fields[i] = read_part(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {fields[0], fields[1], fields[2]};
}

bool is_newer(std::string_view latest, std::string_view current) {
    return version_triple(latest) > version_triple(current);
}

}  // namespace tandrel
