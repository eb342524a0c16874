// The CPU worker's inner loop: BLAKE2b-256 of the 80-byte header for every
// nonce of a range, keeping the nonces whose digest is at or below a target.
// Everything that does not depend on the nonce is worked out once per work
// (GrindWork) and shared read-only by the threads.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/header.h"

namespace tandrel {

struct GrindWork {
    Header80 header{};  // the nonce bytes are rewritten per candidate check
    Target32 target{};
    std::uint64_t target_hi = 0;  // target bytes 0-7 as a big-endian number
    std::uint64_t h0_init = 0;    // chain word 0 before the compression
    std::uint64_t m[10] = {};     // header words; m[4] (the nonce) is left 0
    // Round-one state with every nonce-free step already taken: the columns
    // without the nonce word, the start of the column that has it, and the
    // first steps of the two diagonals that begin on nonce-free words.
    std::uint64_t v[16] = {};
    std::uint64_t col2_a = 0;   // v2 + v6, to which the nonce is added
    std::uint64_t diag0_a = 0;  // v0 + v5 + m8 after the columns
    std::uint64_t diag0_d = 0;  // rotr32(v15 ^ diag0_a)
    std::uint64_t diag3_a = 0;  // v3 + v4 after the columns (m14 is 0)
};

GrindWork prepare_grind(const Header80& header, const Target32& target);

// Appends to `found`, in ascending order, every nonce n with first <= n <
// min(end, 2^32) whose header digest is <= the target. Allocates only when it
// keeps a nonce.
using GrindRange = void (*)(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                            std::vector<std::uint32_t>& found);

// The scanner of b2b_selected() (crypto/b2b_select.h).
GrindRange cpu_grind();

}  // namespace tandrel
