// Numbers typed by the user (command line, split texts).
#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

// Decimal digits with one optional leading "+", within [0, max].
std::optional<unsigned long long> parse_unsigned(std::string_view text, unsigned long long max);

// A decimal floating-point number filling the whole text, with an optional
// sign; "inf" and "nan" read as such, a value beyond a double saturates.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tandrel
