// Bech32 and Bech32m strings and the segwit addresses written with them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Which checksum constant a string verifies with: 1 for Bech32, 0x2bc830a3 for
// Bech32m.
enum class Bech32Kind { Bech32, Bech32m };

struct Bech32Text {
    Bech32Kind kind = Bech32Kind::Bech32;
    std::string hrp;                   // lower case
    std::vector<std::uint8_t> values;  // 5-bit values, checksum removed
};

// `hrp` must be lower case; `values` are 5-bit values. The result is lower case.
std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> values,
                          Bech32Kind kind);

// Checks length (at most 90), case, separator, the human-readable part (1 to
// 83 printable ASCII characters), the alphabet and the checksum.
std::optional<Bech32Text> bech32_decode(std::string_view text);

struct WitnessProgram {
    std::string hrp;  // lower case
    int version = 0;
    std::vector<std::uint8_t> program;
};

// Version 0 is written as Bech32, versions 1 to 16 as Bech32m. Nothing for a
// version or program size that no segwit address can have.
std::optional<std::string> segwit_encode(std::string_view hrp, int version,
                                         std::span<const std::uint8_t> program);

// A segwit address with any human-readable part: the checksum kind must fit
// the version, the padding must be zero, the program 2 to 40 bytes (20 or 32
// for version 0).
std::optional<WitnessProgram> segwit_decode(std::string_view address);

}  // namespace tandrel
