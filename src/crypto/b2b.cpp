/*
 * Splits a message into 128-byte blocks and runs each through a compression passed in as a
 * function pointer, so one block loop serves every variant. b2b_digest takes that pointer from its
 * caller; b2b loads it from an atomic that leads to a resolver until the first hash has replaced
 * it. That atomic is the only mutable state shared between calls. The portable compression is also
 * defined here.
 */
#include "crypto/b2b.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "crypto/b2b_tables.h"
#include "crypto/b2b_variants.h"

namespace tandrel {

namespace {

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    // memcpy because p may have any alignment: full blocks are read straight from the caller's
    // data.
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The mixing function G on four state words with two message words.
#define B2B_G(a, b, c, d, x, y)   \
    do {                          \
        a = a + b + (x);          \
        d = std::rotr(d ^ a, 32); \
        c = c + d;                \
        b = std::rotr(b ^ c, 24); \
        a = a + b + (y);          \
        d = std::rotr(d ^ a, 16); \
        c = c + d;                \
        b = std::rotr(b ^ c, 63); \
    } while (0)

// One round, fully spelled out so every message index is a constant.
#define B2B_ROUND(r)                                                       \
    do {                                                                   \
        B2B_G(v0, v4, v8, v12, m[kB2bSigma[r][0]], m[kB2bSigma[r][1]]);    \
        B2B_G(v1, v5, v9, v13, m[kB2bSigma[r][2]], m[kB2bSigma[r][3]]);    \
        B2B_G(v2, v6, v10, v14, m[kB2bSigma[r][4]], m[kB2bSigma[r][5]]);   \
        B2B_G(v3, v7, v11, v15, m[kB2bSigma[r][6]], m[kB2bSigma[r][7]]);   \
        B2B_G(v0, v5, v10, v15, m[kB2bSigma[r][8]], m[kB2bSigma[r][9]]);   \
        B2B_G(v1, v6, v11, v12, m[kB2bSigma[r][10]], m[kB2bSigma[r][11]]); \
        B2B_G(v2, v7, v8, v13, m[kB2bSigma[r][12]], m[kB2bSigma[r][13]]);  \
        B2B_G(v3, v4, v9, v14, m[kB2bSigma[r][14]], m[kB2bSigma[r][15]]);  \
    } while (0)

// Hashes `data` into the first `outlen` bytes of `out`; outlen is 1..64.
inline void digest_into(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t outlen,
                        B2bCompress compress) {
    std::uint64_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = kB2bIv[i];
    // Parameter block word 0: digest length, no key, fanout 1, depth 1.
    h[0] ^= 0x01010000u ^ static_cast<std::uint64_t>(outlen);

    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    std::uint64_t counter = 0;
    // Strictly greater, so a full last block is left for the final call: 256 bytes take one pass
    // here, then 128 bytes with counter 256. Empty input skips the loop and compresses one zero
    // block with counter 0.
    while (left > 128) {
        counter += 128;
        compress(h, p, counter, false);
        p += 128;
        left -= 128;
    }
    alignas(32) std::uint8_t block[128] = {};
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (left > 0) std::memcpy(block, p, left);
    // Padding is not counted: an 80-byte header is followed by 48 zero bytes, yet its counter is
    // 80.
    counter += left;
    compress(h, block, counter, true);

    for (std::size_t i = 0; i < outlen; ++i) {
        // Words go out least significant byte first on any host: byte 9 is h[1] >> 8.
        out[i] = static_cast<std::uint8_t>(h[i / 8] >> (8 * (i % 8)));
    }
}

void compress_first_use(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                        bool last);

// Starts at a resolver so that a hash taken before (or during) static
// initialisation still finds a valid function; afterwards a relaxed load of
// an atomic pointer costs what a plain load does.
constinit std::atomic<B2bCompress> g_compress{compress_first_use};

void compress_first_use(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                        bool last) {
    const B2bCompress chosen = b2b_compress();
    // Relaxed order is enough: only the pointer is published, and racing threads all store the
    // same one.
    g_compress.store(chosen, std::memory_order_relaxed);
    // The caller loaded the pointer once, so a first hash of 300 bytes comes through here for all
    // three blocks.
    chosen(h, block, counter, last);
}

}  // namespace

void b2b_compress_portable(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t counter,
                           bool last) {
    std::uint64_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);

    // Work on copies: the closing XORs need the old h.
    std::uint64_t v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3];
    std::uint64_t v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
    std::uint64_t v8 = kB2bIv[0], v9 = kB2bIv[1], v10 = kB2bIv[2], v11 = kB2bIv[3];
    std::uint64_t v12 = kB2bIv[4] ^ counter, v13 = kB2bIv[5];
    std::uint64_t v14 = last ? ~kB2bIv[6] : kB2bIv[6], v15 = kB2bIv[7];

    B2B_ROUND(0);
    B2B_ROUND(1);
    B2B_ROUND(2);
    B2B_ROUND(3);
    B2B_ROUND(4);
    B2B_ROUND(5);
    B2B_ROUND(6);
    B2B_ROUND(7);
    B2B_ROUND(8);
    B2B_ROUND(9);
    B2B_ROUND(10);
    B2B_ROUND(11);

    h[0] ^= v0 ^ v8;
    h[1] ^= v1 ^ v9;
    h[2] ^= v2 ^ v10;
    h[3] ^= v3 ^ v11;
    h[4] ^= v4 ^ v12;
    h[5] ^= v5 ^ v13;
    h[6] ^= v6 ^ v14;
    h[7] ^= v7 ^ v15;
}

#undef B2B_ROUND
#undef B2B_G

// Never reads g_compress, so the self-check can hash while the choice is still being made; b2b()
// there would re-enter the initialisation of b2b_selected()'s static.
bool b2b_digest(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                B2bCompress compress) {
    if (out.empty() || out.size() > 64) return false;
    digest_into(data, out.data(), out.size(), compress);
    return true;
}

Digest32 b2b(std::span<const std::uint8_t> data) {
    Digest32 out;
    digest_into(data, out.data(), out.size(), g_compress.load(std::memory_order_relaxed));
    return out;
}

}  // namespace tandrel
