// Numbers typed by the user (command line, split texts), and the plain
// decimal form numbers are shown in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// Decimal digits with one optional leading "+", within [0, max].
std::optional<unsigned long long> parse_unsigned(std::string_view text, unsigned long long max);

// A decimal floating-point number filling the whole text, with an optional
// sign; "inf" and "nan" read as such, a value beyond a double saturates.
std::optional<double> parse_decimal(std::string_view text);

// The shortest decimal text that reads back as the same double, in plain
// notation: no exponent and no fraction for a whole number (3.0 gives "3",
// 1e21 gives "1000000000000000000000", 1e-7 gives "0.0000001"). NaN and the
// infinities give "nan", "inf" and "-inf".
std::string shortest_decimal(double value);

}  // namespace tandrel
