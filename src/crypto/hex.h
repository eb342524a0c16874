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
// Accepts either case; nothing for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace tandrel
