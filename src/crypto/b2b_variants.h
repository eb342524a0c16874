// The variants' own entry points, for this library's files only: the
// selector lists them (b2b_variants()), and everything outside reaches a
// variant through that list or through b2b_selected(). The vector ones exist
// only in a build with their instruction sets, and nothing may call them
// unless the processor runs those.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/cpu_grind.h"

namespace tandrel {

void b2b_compress_portable(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                           bool last);
void b2b_compress_avx2(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                       bool last);

// One nonce at a time; runs anywhere.
void cpu_grind_portable(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                        std::vector<std::uint32_t>& found);
// Four nonces at a time in AVX2 vectors.
void cpu_grind_avx2(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                    std::vector<std::uint32_t>& found);
// Sixteen nonces at a time in two AVX-512 vectors.
void cpu_grind_avx512(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                      std::vector<std::uint32_t>& found);

// The full test of one lane's candidate: the whole digest against the target,
// with the portable compression, so that the self-check of a variant's
// scanner does not wait on the choice it is part of. Returns whether the
// nonce was kept.
bool keep_if_hit(const GrindWork& work, std::uint32_t nonce, std::vector<std::uint32_t>& found);

}  // namespace tandrel
