// SHA-256, RIPEMD-160 and their Bitcoin combinations, by OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tandrel {

using Sha256 = std::array<std::uint8_t, 32>;
using Ripemd160 = std::array<std::uint8_t, 20>;

Sha256 sha256(std::span<const std::uint8_t> data);
// SHA-256 of SHA-256: the Base58Check checksum hash.
Sha256 sha256d(std::span<const std::uint8_t> data);
Ripemd160 ripemd160(std::span<const std::uint8_t> data);
// RIPEMD-160 of SHA-256: the key hash of an address.
Ripemd160 hash160(std::span<const std::uint8_t> data);

}  // namespace tandrel
