// The AVX2 BLAKE2b compression. Built with -mavx2 (when TANDREL_AVX2 is on);
// nothing here may run unless b2b_selected() picked it. It includes no more
// than it uses: an inline function of a header, compiled here, could be the
// copy the linker keeps for every caller, AVX2 instructions and all.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "crypto/b2b_tables.h"
#include "crypto/b2b_variants.h"

namespace tandrel {

namespace {

// The state is four rows of four words: a = v0..v3, b = v4..v7, c = v8..v11,
// d = v12..v15. One G step mixes the four columns at once; the diagonal step
// rotates rows b, c and d so that the diagonals line up as columns.

inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

inline __m256i rotr24(__m256i x) {
    const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                       5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, k);
}

inline __m256i rotr16(__m256i x) {
    const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                       4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, k);
}

inline __m256i rotr63(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

inline void g_half1(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x) {
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), x);
    d = rotr32(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
}

inline void g_half2(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i y) {
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), y);
    d = rotr16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

inline __m256i words(const std::uint64_t* m, int i0, int i1, int i2, int i3) {
    return _mm256_set_epi64x(static_cast<long long>(m[i3]), static_cast<long long>(m[i2]),
                             static_cast<long long>(m[i1]), static_cast<long long>(m[i0]));
}

template <int R>
inline void round(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const std::uint64_t* m) {
    constexpr const std::uint8_t* s = kB2bSigma[R];
    g_half1(a, b, c, d, words(m, s[0], s[2], s[4], s[6]));
    g_half2(a, b, c, d, words(m, s[1], s[3], s[5], s[7]));
    // Diagonals: (v3,v4,v9,v14), (v0,v5,v10,v15), (v1,v6,v11,v12), (v2,v7,v8,v13).
    // Row b stays put: it is the last word G computes, so moving a, c and d
    // instead keeps the lane permutes off the dependency chain.
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
    g_half1(a, b, c, d, words(m, s[14], s[8], s[10], s[12]));
    g_half2(a, b, c, d, words(m, s[15], s[9], s[11], s[13]));
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

}  // namespace

void b2b_compress_avx2(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                       bool last) {
    // x86 is little-endian: the block's words are its bytes as they stand.
    std::uint64_t m[16];
    std::memcpy(m, block, 128);

    const __m256i iv_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kB2bIv));
    const __m256i iv_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kB2bIv + 4));
    const __m256i h_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
    const __m256i h_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4));

    __m256i a = h_lo;
    __m256i b = h_hi;
    __m256i c = iv_lo;
    __m256i d = _mm256_xor_si256(
        iv_hi, _mm256_set_epi64x(0, last ? -1 : 0, 0, static_cast<long long>(counter)));

    round<0>(a, b, c, d, m);
    round<1>(a, b, c, d, m);
    round<2>(a, b, c, d, m);
    round<3>(a, b, c, d, m);
    round<4>(a, b, c, d, m);
    round<5>(a, b, c, d, m);
    round<6>(a, b, c, d, m);
    round<7>(a, b, c, d, m);
    round<8>(a, b, c, d, m);
    round<9>(a, b, c, d, m);
    round<10>(a, b, c, d, m);
    round<11>(a, b, c, d, m);

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h),
                        _mm256_xor_si256(h_lo, _mm256_xor_si256(a, c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 4),
                        _mm256_xor_si256(h_hi, _mm256_xor_si256(b, d)));
}

}  // namespace tandrel
