// Base58 with the Bitcoin alphabet, and Base58Check (a 4-byte double SHA-256
// checksum appended before encoding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Each leading "1" is a zero byte; nothing for a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

std::string base58check_encode(std::span<const std::uint8_t> payload);
// The payload without its checksum; nothing when the text is not Base58, is
// shorter than the checksum, or the checksum does not match.
std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text);

}  // namespace tandrel
