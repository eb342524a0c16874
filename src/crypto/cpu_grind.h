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

// One nonce at a time; runs anywhere.
void cpu_grind_portable(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                        std::vector<std::uint32_t>& found);
#ifdef TANDREL_HAVE_AVX2
// Four nonces at a time in AVX2 vectors; only where b2b_has_avx2().
void cpu_grind_avx2(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                    std::vector<std::uint32_t>& found);
#endif
#ifdef TANDREL_HAVE_AVX512
// Sixteen nonces at a time in two AVX-512 vectors; only where
// b2b_has_avx512().
void cpu_grind_avx512(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                      std::vector<std::uint32_t>& found);
#endif

// The scanner of b2b_selected() (crypto/b2b_select.h).
GrindRange cpu_grind();

// The full test of one lane's candidate: the whole digest against the target,
// with the portable compression, so that the self-check of a variant's
// scanner does not wait on the choice it is part of. Returns whether the
// nonce was kept.
bool keep_if_hit(const GrindWork& work, std::uint32_t nonce, std::vector<std::uint32_t>& found);

}  // namespace tandrel
