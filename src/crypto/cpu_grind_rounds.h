// The BLAKE2b compression of an 80-byte header cut down to what the CPU
// workers need: digest word 0 for a set of nonces, one nonce per lane.
// Written once over a lane type so that the portable and the vector workers
// run the very same steps.
//
// A lane type L offers L::splat(u64), L + L, L ^ L, L + W for its message
// word type W, rotr32/rotr24/rotr16/rotr63 and settle(L&). The header's words
// 10-15 are zero and word 4 is the nonce, so those message additions are
// resolved at compile time.
//
// This file is included by sources built with different instruction sets, so
// everything in it has internal linkage: the linker must never swap one
// file's copy for the other's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/b2b_tables.h"
#include "crypto/b2b_variants.h"
#include "crypto/cpu_grind.h"

namespace tandrel {

// The rounds must melt into the caller's loop so the state stays in
// registers; the compiler's own inlining limits give up too early here.
#define GRIND_INLINE inline __attribute__((always_inline))

namespace {

// a + message word X. The sum is settled (kept as it is) so the compiler
// cannot regroup a + X + b as (b + X) + a: b is the last input of the step to
// arrive, and with a + X ready early only one addition waits for it.
template <int X, class L, class W>
GRIND_INLINE L plus_word(const L& a, const W* w, const L& nonce) {
    if constexpr (X >= 10) {
        return a;
    } else if constexpr (X == 4) {
        L sum = a + nonce;
        settle(sum);
        return sum;
    } else {
        L sum = a + w[X];
        settle(sum);
        return sum;
    }
}

template <int X, int Y, class L, class W>
GRIND_INLINE void g(L& a, L& b, L& c, L& d, const W* w, const L& nonce) {
    a = plus_word<X>(a, w, nonce) + b;
    d = rotr32(d ^ a);
    c = c + d;
    b = rotr24(b ^ c);
    a = plus_word<Y>(a, w, nonce) + b;
    d = rotr16(d ^ a);
    c = c + d;
    b = rotr63(b ^ c);
}

// The state words of G number i (0-3) in the column step and in the
// diagonal step.
template <bool Diag, std::size_t I>
inline constexpr std::size_t kA = I;
template <bool Diag, std::size_t I>
inline constexpr std::size_t kB = 4 + (Diag ? (I + 1) % 4 : I);
template <bool Diag, std::size_t I>
inline constexpr std::size_t kC = 8 + (Diag ? (I + 2) % 4 : I);
template <bool Diag, std::size_t I>
inline constexpr std::size_t kD = 12 + (Diag ? (I + 3) % 4 : I);

// The G functions I... of a column or diagonal step of round R, advanced one
// operation at a time across all of them, so that the processor sees
// independent chains side by side rather than one long chain after another.
template <int R, bool Diag, class L, class W, std::size_t... I>
GRIND_INLINE void g_side_by_side(L* v, const W* w, const L& nonce, std::index_sequence<I...>) {
    constexpr const std::uint8_t* s = kB2bSigma[R] + (Diag ? 8 : 0);
    ((v[kA<Diag, I>] = plus_word<s[2 * I]>(v[kA<Diag, I>], w, nonce) + v[kB<Diag, I>]), ...);
    ((v[kD<Diag, I>] = rotr32(v[kD<Diag, I>] ^ v[kA<Diag, I>])), ...);
    ((v[kC<Diag, I>] = v[kC<Diag, I>] + v[kD<Diag, I>]), ...);
    ((v[kB<Diag, I>] = rotr24(v[kB<Diag, I>] ^ v[kC<Diag, I>])), ...);
    ((v[kA<Diag, I>] = plus_word<s[2 * I + 1]>(v[kA<Diag, I>], w, nonce) + v[kB<Diag, I>]), ...);
    ((v[kD<Diag, I>] = rotr16(v[kD<Diag, I>] ^ v[kA<Diag, I>])), ...);
    ((v[kC<Diag, I>] = v[kC<Diag, I>] + v[kD<Diag, I>]), ...);
    ((v[kB<Diag, I>] = rotr63(v[kB<Diag, I>] ^ v[kC<Diag, I>])), ...);
}

// Two chains at a time: all four side by side need more registers than
// there are and lose more to spilling than they gain.
template <int R, bool Diag, class L, class W>
GRIND_INLINE void step(L* v, const W* w, const L& nonce) {
    g_side_by_side<R, Diag>(v, w, nonce, std::index_sequence<0, 1>{});
    g_side_by_side<R, Diag>(v, w, nonce, std::index_sequence<2, 3>{});
}

template <int R, class L, class W>
GRIND_INLINE void full_round(L* v, const W* w, const L& nonce) {
    step<R, false>(v, w, nonce);
    step<R, true>(v, w, nonce);
}

// The nonce-free values of GrindWork spread over all lanes, made once per
// range.
template <class L>
struct Spread {
    L v[16];
    L col2_a, diag0_a, diag0_d, diag3_a, h0_init;
};

template <class L>
Spread<L> spread(const GrindWork& p) {
    Spread<L> s;
    for (int i = 0; i < 16; ++i) s.v[i] = L::splat(p.v[i]);
    s.col2_a = L::splat(p.col2_a);
    s.diag0_a = L::splat(p.diag0_a);
    s.diag0_d = L::splat(p.diag0_d);
    s.diag3_a = L::splat(p.diag3_a);
    s.h0_init = L::splat(p.h0_init);
    return s;
}

// Round one from the nonce-free state in GrindWork: only the steps that
// involve the nonce, directly or through a word it has touched.
template <class L, class W>
GRIND_INLINE void first_round(L* v, const Spread<L>& p, const W* w, const L& nonce) {
    for (int i = 0; i < 16; ++i) v[i] = p.v[i];

    // Column (v2, v6, v10, v14) with words 4 (the nonce) and 5.
    L a = p.col2_a + nonce;
    L d = rotr32(v[14] ^ a);
    L c = v[10] + d;
    L b = rotr24(v[6] ^ c);
    a = plus_word<5>(a, w, nonce) + b;
    d = rotr16(d ^ a);
    c = c + d;
    v[6] = rotr63(b ^ c);
    v[2] = a;
    v[10] = c;
    v[14] = d;

    // Diagonal (v0, v5, v10, v15) with words 8 and 9: its first two steps
    // read only nonce-free words.
    d = p.diag0_d;
    c = v[10] + d;
    b = rotr24(v[5] ^ c);
    a = plus_word<9>(p.diag0_a, w, nonce) + b;
    d = rotr16(d ^ a);
    c = c + d;
    v[5] = rotr63(b ^ c);
    v[0] = a;
    v[10] = c;
    v[15] = d;

    g<10, 11>(v[1], v[6], v[11], v[12], w, nonce);
    g<12, 13>(v[2], v[7], v[8], v[13], w, nonce);

    // Diagonal (v3, v4, v9, v14) with words 14 and 15 (both zero): its first
    // sum is nonce-free.
    a = p.diag3_a;
    d = rotr32(v[14] ^ a);
    c = v[9] + d;
    b = rotr24(v[4] ^ c);
    a = a + b;
    d = rotr16(d ^ a);
    c = c + d;
    v[4] = rotr63(b ^ c);
    v[3] = a;
    v[9] = c;
    v[14] = d;
}

// Digest word 0 is h0 ^ v0 ^ v8, so the last round stops once v0 and v8 are
// final: the columns as usual, then only the two diagonals that end in v0
// and v8, each cut short after it writes that word.
template <class L, class W>
GRIND_INLINE L last_round_word0(L* v, const W* w, const L& nonce) {
    constexpr const std::uint8_t* s = kB2bSigma[11];
    step<11, false>(v, w, nonce);

    // (v0, v5, v10, v15): v0 is final after the second addition.
    L a = plus_word<s[8]>(v[0], w, nonce) + v[5];
    L d = rotr32(v[15] ^ a);
    L c = v[10] + d;
    L b = rotr24(v[5] ^ c);
    const L v0 = plus_word<s[9]>(a, w, nonce) + b;

    // (v2, v7, v8, v13): v8 is final after the second addition to c.
    a = plus_word<s[12]>(v[2], w, nonce) + v[7];
    d = rotr32(v[13] ^ a);
    c = v[8] + d;
    b = rotr24(v[7] ^ c);
    a = plus_word<s[13]>(a, w, nonce) + b;
    d = rotr16(d ^ a);
    const L v8 = c + d;

    return v0 ^ v8;
}

// Digest word 0 (digest bytes 0-7, little-endian) for the nonces in `nonce`.
template <class L, class W>
GRIND_INLINE L digest_word0(const Spread<L>& p, const W* w, const L& nonce) {
    L v[16];
    first_round(v, p, w, nonce);
    full_round<1>(v, w, nonce);
    full_round<2>(v, w, nonce);
    full_round<3>(v, w, nonce);
    full_round<4>(v, w, nonce);
    full_round<5>(v, w, nonce);
    full_round<6>(v, w, nonce);
    full_round<7>(v, w, nonce);
    full_round<8>(v, w, nonce);
    full_round<9>(v, w, nonce);
    full_round<10>(v, w, nonce);
    return p.h0_init ^ last_round_word0(v, w, nonce);
}

// The scan of a range with a lane type that also offers L::kLanes,
// L::nonces(n) (nonces n, n + 1, ... in lane order) and hits(word0, limit)
// (bit j set when lane j's digest bytes 0-7, read big-endian, do not exceed
// `limit`).
template <class L>
void scan_range(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                std::vector<std::uint32_t>& found) {
    if (end > kNonceSpace) end = kNonceSpace;
    L w[10];
    for (int i = 0; i < 10; ++i) w[i] = L::splat(work.m[i]);
    const Spread<L> spread_l = spread<L>(work);
    for (std::uint64_t n = first; n < end; n += L::kLanes) {
        const L word0 = digest_word0(spread_l, w, L::nonces(n));
        const unsigned found_lanes = hits(word0, work.target_hi);
        if (found_lanes != 0) [[unlikely]] {
            // Lanes past the end of the range hashed nonces that are not ours.
            for (unsigned j = 0; j < L::kLanes; ++j) {
                if ((found_lanes >> j & 1u) != 0 && n + j < end) {
                    keep_if_hit(work, static_cast<std::uint32_t>(n + j), found);
                }
            }
        }
    }
}

}  // namespace

#undef GRIND_INLINE

}  // namespace tandrel
