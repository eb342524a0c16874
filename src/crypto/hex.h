// Hex text <-> bytes, lower-case on output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

std::string to_hex(std::span<const std::uint8_t> bytes);
// The value of a hex digit of either case; -1 for any other character.
int hex_digit(char c);
// Whether every character is a hex digit (the empty text is).
bool is_hex(std::string_view text);
// Accepts either case; nothing for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace tandrel
