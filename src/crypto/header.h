// The 80-byte header the chain hashes, where its nonce sits, and the 256-bit
// target a digest is held against.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/b2b.h"

namespace tandrel {

// A 256-bit number, big-endian: byte 0 is the most significant. Digests are
// read the same way when compared with a target.
using Target32 = std::array<std::uint8_t, 32>;
using Header80 = std::array<std::uint8_t, 80>;

// A header has 2^32 nonces: the search of one work root ends here.
inline constexpr std::uint64_t kNonceSpace = std::uint64_t{1} << 32;

// Writes the nonce at offset 32 as a little-endian 64-bit number.
void set_nonce(Header80& header, std::uint32_t nonce);

// Digest <= target, compared from byte 0.
inline bool meets_target(const Digest32& digest, const Target32& target) {
    return digest <= target;
}

}  // namespace tandrel
