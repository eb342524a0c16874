// The grinder's own BLAKE2b-256 of an 80-byte header, used to re-check every
// nonce the device reports before it is printed. It is deliberately plain and
// separate from the miner's hashing: the check must not share a bug with
// anything it checks.
#pragma once

#include <cstdint>

namespace kiln {

// RFC 7693 BLAKE2b, unkeyed, 32-byte digest, of exactly 80 bytes.
void b2b_host_80(const std::uint8_t header[80], std::uint8_t digest[32]);

// Whether the digest of `header` with `nonce` in bytes 32-35 (little-endian;
// bytes 36-39 zero) is at or below the 32-byte big-endian `target`. The other
// header bytes are taken as given.
bool header_meets_target(const std::uint8_t header[80], std::uint32_t nonce,
                         const std::uint8_t target[32]);

}  // namespace kiln
