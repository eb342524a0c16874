// The AVX2 CPU worker: four nonces at once, one per 64-bit lane. Built with
// -mavx2 (when TANDREL_AVX2 is on); nothing here may run unless b2b_selected()
// picked it. It includes no more than it uses: an inline function of a
// header, compiled here, could be the copy the linker keeps for every caller,
// AVX2 instructions and all.
//
// Why four and not eight: the state of four lanes already fills the sixteen
// vector registers, and a second vector side by side spills so much that it
// runs slower than one.
#include <immintrin.h>

#include <cstdint>
#include <vector>

#include "crypto/cpu_grind_rounds.h"

namespace tandrel {

namespace {

struct Lane4 {
    __m256i x;

    static constexpr unsigned kLanes = 4;

    static Lane4 splat(std::uint64_t v) { return {_mm256_set1_epi64x(static_cast<long long>(v))}; }
    static Lane4 nonces(std::uint64_t n) {
        return {_mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(n)),
                                 _mm256_setr_epi64x(0, 1, 2, 3))};
    }
    friend Lane4 operator+(Lane4 a, Lane4 b) { return {_mm256_add_epi64(a.x, b.x)}; }
    friend Lane4 operator^(Lane4 a, Lane4 b) { return {_mm256_xor_si256(a.x, b.x)}; }
};

inline Lane4 rotr32(Lane4 a) {
    return {_mm256_shuffle_epi32(a.x, _MM_SHUFFLE(2, 3, 0, 1))};
}

inline Lane4 rotr24(Lane4 a) {
    const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                       5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return {_mm256_shuffle_epi8(a.x, k)};
}

inline Lane4 rotr16(Lane4 a) {
    const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                       4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return {_mm256_shuffle_epi8(a.x, k)};
}

inline Lane4 rotr63(Lane4 a) {
    return {_mm256_xor_si256(_mm256_srli_epi64(a.x, 63), _mm256_add_epi64(a.x, a.x))};
}

// An empty instruction that claims to change the register: the compiler must
// take the value as it stands.
inline void settle(Lane4& a) {
    asm("" : "+x"(a.x));
}

// Bit j set when lane j's digest bytes 0-7, read big-endian, do not exceed
// `limit`: the lanes worth a full check.
inline unsigned hits(Lane4 word0, std::uint64_t limit) {
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                          6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // AVX2 compares signed 64-bit numbers only: flip the top bits of both sides.
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(1ULL << 63));
    const __m256i big_endian = _mm256_shuffle_epi8(word0.x, swap);
    const __m256i bound = _mm256_set1_epi64x(static_cast<long long>(limit ^ (1ULL << 63)));
    const __m256i above = _mm256_cmpgt_epi64(_mm256_xor_si256(big_endian, sign), bound);
    return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(above))) & 0xFu;
}

}  // namespace

void cpu_grind_avx2(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                    std::vector<std::uint32_t>& found) {
    scan_range<Lane4>(work, first, end, found);
}

}  // namespace tandrel
