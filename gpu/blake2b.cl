// search_b2b: BLAKE2b-256 of the 80-byte block header for a run of nonces,
// reporting each nonce whose digest is at or below the target.
//
// The header is one final 128-byte block: message words 0-9 are the header
// (word 4 the nonce), words 10-15 are zero, the byte counter is 80. Everything
// that does not depend on the nonce is computed once per work item: the
// message words, three of the four column steps of round 0, and the first
// additions of two diagonal steps. In the last round only the two state words
// of the first digest word are finished before the target test; the rest of
// the digest is computed only for the rare nonce that passes it.
//
// Arguments: header (80 bytes, nonce zero), first nonce of the launch, nonces
// per work item, target words t0..t3 (t0 most significant), and the output:
// word 0 counts reports, words 1..255 hold offsets from the first nonce.

#define ROTR64(x, n) rotate((x), (ulong)(64 - (n)))

// The two halves of the mixing function G.
#define G1(a, b, c, d, x)        \
    a = a + b + (x);             \
    d = ROTR64(d ^ a, 32);       \
    c = c + d;                   \
    b = ROTR64(b ^ c, 24);
#define G2(a, b, c, d, y)        \
    a = a + b + (y);             \
    d = ROTR64(d ^ a, 16);       \
    c = c + d;                   \
    b = ROTR64(b ^ c, 63);
#define G(a, b, c, d, x, y) \
    G1(a, b, c, d, x)       \
    G2(a, b, c, d, y)

#define ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
    G(v0, v4, v8, v12, s0, s1)                                                      \
    G(v1, v5, v9, v13, s2, s3)                                                      \
    G(v2, v6, v10, v14, s4, s5)                                                     \
    G(v3, v7, v11, v15, s6, s7)                                                     \
    G(v0, v5, v10, v15, s8, s9)                                                     \
    G(v1, v6, v11, v12, s10, s11)                                                   \
    G(v2, v7, v8, v13, s12, s13)                                                    \
    G(v3, v4, v9, v14, s14, s15)

// Message words past the 80 header bytes are zero; naming them lets the round
// lines follow the message schedule while the compiler drops the additions.
#define m10 0UL
#define m11 0UL
#define m12 0UL
#define m13 0UL
#define m14 0UL
#define m15 0UL

#define IV0 0x6a09e667f3bcc908UL
#define IV1 0xbb67ae8584caa73bUL
#define IV2 0x3c6ef372fe94f82bUL
#define IV3 0xa54ff53a5f1d36f1UL
#define IV4 0x510e527fade682d1UL
#define IV5 0x9b05688c2b3e6c1fUL
#define IV6 0x1f83d9abfb41bd6bUL
#define IV7 0x5be0cd19137e2179UL
// Chain value 0 after the parameter block: 32-byte digest, no key, fanout 1,
// depth 1.
#define H0 (IV0 ^ 0x01010020UL)

// Digest bytes 0-7 of a state word, most significant first.
#define BE64(x) as_ulong(as_uchar8(x).s76543210)

static ulong load_le64(__global const uchar* p) {
    ulong v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

__kernel void search_b2b(__global const uchar* header, ulong start, uint iter, ulong t0,
                         ulong t1, ulong t2, ulong t3, __global uint* out) {
    const ulong m0 = load_le64(header + 0);
    const ulong m1 = load_le64(header + 8);
    const ulong m2 = load_le64(header + 16);
    const ulong m3 = load_le64(header + 24);
    const ulong m5 = load_le64(header + 40);
    const ulong m6 = load_le64(header + 48);
    const ulong m7 = load_le64(header + 56);
    const ulong m8 = load_le64(header + 64);
    const ulong m9 = load_le64(header + 72);

    // Round 0, columns 0, 1 and 3: no nonce in them.
    ulong c0 = H0, c4 = IV4, c8 = IV0, c12 = IV4 ^ 80UL;
    G(c0, c4, c8, c12, m0, m1)
    ulong c1 = IV1, c5 = IV5, c9 = IV1, c13 = IV5;
    G(c1, c5, c9, c13, m2, m3)
    ulong c3 = IV3, c7 = IV7, c11 = IV3, c15 = IV7;
    G(c3, c7, c11, c15, m6, m7)
    // Round 0, column 2 starts with v2 + v6 before the nonce is added.
    const ulong c2_6 = IV2 + IV6;
    // Round 0, diagonal (v0, v5, v10, v15): its first half-step uses no
    // nonce-dependent word.
    const ulong c0d = c0 + c5 + m8;
    const ulong c15d = ROTR64(c15 ^ c0d, 32);
    // Round 0, diagonal (v3, v4, v9, v14): v3 + v4 (message word 14 is zero).
    const ulong c3d = c3 + c4;

    const ulong first = start + (ulong)get_global_id(0) * iter;
    for (uint i = 0; i < iter; ++i) {
        const ulong nonce = first + i;
        const ulong m4 = nonce;
        ulong v0, v1 = c1, v2, v3, v4 = c4, v5 = c5, v6 = IV6, v7 = c7;
        ulong v8 = c8, v9 = c9, v10 = IV2, v11 = c11, v12 = c12, v13 = c13, v14 = ~IV6, v15;

        // Round 0, column 2: (v2, v6, v10, v14) with message words 4 and 5.
        v2 = c2_6 + m4;
        v14 = ROTR64(v14 ^ v2, 32);
        v10 = v10 + v14;
        v6 = ROTR64(v6 ^ v10, 24);
        G2(v2, v6, v10, v14, m5)
        // Round 0, diagonals.
        v0 = c0d;
        v15 = c15d;
        v10 = v10 + v15;
        v5 = ROTR64(v5 ^ v10, 24);
        G2(v0, v5, v10, v15, m9)
        G(v1, v6, v11, v12, m10, m11)
        G(v2, v7, v8, v13, m12, m13)
        v3 = c3d;
        v14 = ROTR64(v14 ^ v3, 32);
        v9 = v9 + v14;
        v4 = ROTR64(v4 ^ v9, 24);
        G2(v3, v4, v9, v14, m15)

        ROUND(m14, m10, m4, m8, m9, m15, m13, m6, m1, m12, m0, m2, m11, m7, m5, m3)  // 1
        ROUND(m11, m8, m12, m0, m5, m2, m15, m13, m10, m14, m3, m6, m7, m1, m9, m4)  // 2
        ROUND(m7, m9, m3, m1, m13, m12, m11, m14, m2, m6, m5, m10, m4, m0, m15, m8)  // 3
        ROUND(m9, m0, m5, m7, m2, m4, m10, m15, m14, m1, m11, m12, m6, m8, m3, m13)  // 4
        ROUND(m2, m12, m6, m10, m0, m11, m8, m3, m4, m13, m7, m5, m15, m14, m1, m9)  // 5
        ROUND(m12, m5, m1, m15, m14, m13, m4, m10, m0, m7, m6, m3, m9, m2, m8, m11)  // 6
        ROUND(m13, m11, m7, m14, m12, m1, m3, m9, m5, m0, m15, m4, m8, m6, m2, m10)  // 7
        ROUND(m6, m15, m14, m9, m11, m3, m0, m8, m12, m2, m13, m7, m1, m4, m10, m5)  // 8
        ROUND(m10, m2, m8, m4, m7, m6, m1, m5, m15, m11, m9, m14, m3, m12, m13, m0)  // 9
        ROUND(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15)  // 10

        // Round 11: the columns whole, then of the diagonals only what the
        // first digest word needs: v0 (diagonal 0) and v8 (diagonal 2).
        G(v0, v4, v8, v12, m14, m10)
        G(v1, v5, v9, v13, m4, m8)
        G(v2, v6, v10, v14, m9, m15)
        G(v3, v7, v11, v15, m13, m6)
        G1(v0, v5, v10, v15, m1)
        v0 = v0 + v5 + m12;
        G1(v2, v7, v8, v13, m11)
        v2 = v2 + v7 + m7;
        v13 = ROTR64(v13 ^ v2, 16);
        v8 = v8 + v13;

        const ulong d0 = BE64(H0 ^ v0 ^ v8);
        if (d0 > t0) continue;

        // Rare: finish the digest words 1-3 and compare the rest.
        v15 = ROTR64(v15 ^ v0, 16);
        v10 = v10 + v15;
        G1(v1, v6, v11, v12, m0)
        v1 = v1 + v6 + m2;
        v12 = ROTR64(v12 ^ v1, 16);
        v11 = v11 + v12;
        G1(v3, v4, v9, v14, m5)
        v3 = v3 + v4 + m3;
        v14 = ROTR64(v14 ^ v3, 16);
        v9 = v9 + v14;
        const ulong d1 = BE64(IV1 ^ v1 ^ v9);
        const ulong d2 = BE64(IV2 ^ v2 ^ v10);
        const ulong d3 = BE64(IV3 ^ v3 ^ v11);
        const bool hit =
            d0 < t0 || (d1 < t1 || (d1 == t1 && (d2 < t2 || (d2 == t2 && d3 <= t3))));
        // Nonces are 32-bit; a work item running past 2^32 reports nothing there.
        if (hit && (nonce >> 32) == 0) {
            const uint k = atomic_inc(out);
            if (k < 255) out[1 + k] = (uint)(nonce - start);
        }
    }
}
