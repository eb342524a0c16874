#include "maintenance/update_sums.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/text.h"
#include "crypto/digests.h"

namespace tandrel {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string out;
    out.reserve(64);
    for (const std::uint8_t b : digest) out += fmt::format("{:02x}", b);
    return out;
}

std::optional<std::string> listed_digest(std::string_view sums, std::string_view name) {
    while (!sums.empty()) {
        const auto end = sums.find('\n');
        std::string_view line = sums.substr(0, end);
        sums.remove_prefix(end == std::string_view::npos ? sums.size() : end + 1);
        line = trim_blanks(line);
        const auto gap = std::find_if(line.begin(), line.end(), is_blank);
        if (gap == line.end()) continue;
        const std::string_view digest = line.substr(0, gap - line.begin());
        std::string_view rest = trim_blanks(line.substr(gap - line.begin()));
        while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
        if (rest != name || digest.size() != 64) continue;
        if (!std::all_of(digest.begin(), digest.end(), is_hex_digit)) continue;
        return lower_ascii(digest);
    }
    return std::nullopt;
}

}  // namespace tandrel
