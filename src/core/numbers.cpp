#include "core/numbers.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tandrel {

std::optional<unsigned long long> parse_unsigned(std::string_view text, unsigned long long max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    // from_chars would take "nan(...)" payloads; a user never means one.
    if (s.empty() || s.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Still a number, just beyond a double: strtod saturates it to
        // infinity or flushes it towards 0.
        return std::strtod(std::string(s).c_str(), nullptr);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

std::string shortest_decimal(double value) {
    // Fixed notation without a precision gives the fewest digits that read
    // back; the largest double has 309 of them, the smallest 324 decimals.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

}  // namespace tandrel
