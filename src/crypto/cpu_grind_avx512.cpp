// The AVX-512 CPU worker: sixteen nonces at once, one per 64-bit lane of two
// 512-bit vectors. Built with -mavx512f; nothing here may run unless
// b2b_selected() picked it. Like the AVX2 worker it includes no more than it
// uses.
//
// A round waits on the chain of dependent steps inside each G far more than
// on the count of operations, and the thirty-two registers hold the state of
// two vectors side by side: the processor then always has an independent
// step at hand. Every rotation is one instruction (vprorq) where AVX2 needs
// up to three. A third vector spills so much that the pass runs slower than
// with two.
#include <immintrin.h>

#include <cstdint>
#include <vector>

#include "crypto/cpu_grind_rounds.h"

namespace tandrel {

namespace {

struct Lane8 {
    __m512i x;

    static Lane8 splat(std::uint64_t v) { return {_mm512_set1_epi64(static_cast<long long>(v))}; }
    static Lane8 nonces(std::uint64_t n) {
        return {_mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(n)),
                                 _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7))};
    }
};

// The masked form with every lane selected is the same instruction; the plain
// one starts from an undefined vector that g++ 12 warns about.
template <int N>
inline __m512i rotr(__m512i x) {
    return _mm512_mask_ror_epi64(x, 0xFF, x, N);
}

// Bit j set when lane j's digest bytes 0-7, read big-endian, do not exceed
// `limit`.
inline unsigned hits(Lane8 word0, std::uint64_t limit) {
    // Byte-swap each lane with a rotation and shifts (AVX-512F has no byte
    // shuffle), the shifts written as vector arithmetic: their intrinsics
    // start from an undefined vector too.
    using U64x8 = std::uint64_t __attribute__((vector_size(64)));
    const U64x8 low16 = U64x8{} + 0x0000FFFF0000FFFFULL;
    const U64x8 low8 = U64x8{} + 0x00FF00FF00FF00FFULL;
    auto x = reinterpret_cast<U64x8>(rotr<32>(word0.x));
    x = (x >> 16 & low16) | (x & low16) << 16;
    x = (x >> 8 & low8) | (x & low8) << 8;
    return _mm512_cmple_epu64_mask(reinterpret_cast<__m512i>(x),
                                   _mm512_set1_epi64(static_cast<long long>(limit)));
}

// Two vectors advanced by the same operation: nonces n to n + 7 in the first,
// n + 8 to n + 15 in the second.
struct Lane16 {
    __m512i a, b;

    static constexpr unsigned kLanes = 16;

    static Lane16 splat(std::uint64_t v) { return {Lane8::splat(v).x, Lane8::splat(v).x}; }
    static Lane16 nonces(std::uint64_t n) { return {Lane8::nonces(n).x, Lane8::nonces(n + 8).x}; }
    friend Lane16 operator+(const Lane16& p, const Lane16& q) {
        return {_mm512_add_epi64(p.a, q.a), _mm512_add_epi64(p.b, q.b)};
    }
    friend Lane16 operator^(const Lane16& p, const Lane16& q) {
        return {_mm512_xor_si512(p.a, q.a), _mm512_xor_si512(p.b, q.b)};
    }
};

inline Lane16 rotr32(const Lane16& p) {
    return {rotr<32>(p.a), rotr<32>(p.b)};
}
inline Lane16 rotr24(const Lane16& p) {
    return {rotr<24>(p.a), rotr<24>(p.b)};
}
inline Lane16 rotr16(const Lane16& p) {
    return {rotr<16>(p.a), rotr<16>(p.b)};
}
inline Lane16 rotr63(const Lane16& p) {
    return {rotr<63>(p.a), rotr<63>(p.b)};
}

// An empty instruction that claims to change the registers: the compiler
// must take the values as they stand.
inline void settle(Lane16& p) {
    asm("" : "+v"(p.a), "+v"(p.b));
}

inline unsigned hits(const Lane16& word0, std::uint64_t limit) {
    return hits(Lane8{word0.a}, limit) | hits(Lane8{word0.b}, limit) << 8;
}

}  // namespace

void cpu_grind_avx512(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                      std::vector<std::uint32_t>& found) {
    scan_range<Lane16>(work, first, end, found);
}

}  // namespace tandrel
