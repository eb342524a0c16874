// BLAKE2b (RFC 7693), unkeyed. The miner hashes every 80-byte header with the
// 32-byte digest, so that path is kept free of allocation and buffering.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tandrel {

using Digest32 = std::array<std::uint8_t, 32>;

// One compression of a 128-byte block into the chain value h. `counter` is the
// number of message bytes hashed so far including this block (the high 64 bits
// of the RFC's 128-bit counter are always zero here); `last` marks the final
// block.
using B2bCompress = void (*)(std::uint64_t h[8], const std::uint8_t block[128],
                             std::uint64_t counter, bool last);

// The compression every hash of this process uses: the one of b2b_selected()
// (crypto/b2b_select.h).
B2bCompress b2b_compress();

// Digest of out.size() bytes (1..64) with the given compression; false and
// `out` untouched when the size is out of range.
bool b2b_digest(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                B2bCompress compress);

// The 32-byte digest with the processor's best compression.
Digest32 b2b(std::span<const std::uint8_t> data);

}  // namespace tandrel
