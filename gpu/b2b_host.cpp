/*
 * Hashes one 80-byte header with BLAKE2b-256 on the host and compares the digest with a target.
 * header_meets_target puts the nonce into a copy of the header and hands it to b2b_host_80, which
 * loads the message words, runs twelve rounds of hG over the working state and folds that state
 * into the digest. The input fits in a single 128-byte block, so nothing is buffered and no state
 * outlives a call.
 */
#include "b2b_host.h"

#include <cstring>

namespace kiln {

namespace {

constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// n must be 1..63, because shifting a 64-bit value by 64 is undefined; hG passes 32, 24, 16 and
// 63.
std::uint64_t rotr(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Byte order is spelled out so the check gives the same answer on any host.
std::uint64_t load_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void hG(std::uint64_t v[16], int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
}

}  // namespace

void b2b_host_80(const std::uint8_t header[80], std::uint8_t digest[32]) {
    // Words 10 to 15 stay zero: they are the padding from byte 80 to the end of the 128-byte
    // block.
    std::uint64_t m[16] = {};
    for (int i = 0; i < 10; ++i) m[i] = load_le(header + 8 * i);

    std::uint64_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = kIv[i];
    h[0] ^= 0x01010000ULL ^ 32;  // digest length 32, no key, fanout 1, depth 1

    std::uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= 80;  // bytes hashed, all in this one final block
    // Inverting this word marks the block as the last one; without it the digest would not be
    // BLAKE2b's.
    v[14] = ~v[14];

    // In each round the first four calls mix the columns of the 4x4 state and the last four its
    // diagonals, so the order of the two groups matters.
    for (const auto& s : kSigma) {
        hG(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        hG(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        hG(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        hG(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        hG(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        hG(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        hG(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        hG(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t w = h[i] ^ v[i] ^ v[i + 8];
        for (int k = 0; k < 8; ++k) digest[8 * i + k] = static_cast<std::uint8_t>(w >> (8 * k));
    }
}

bool header_meets_target(const std::uint8_t header[80], std::uint32_t nonce,
                         const std::uint8_t target[32]) {
    std::uint8_t h[80];
    std::memcpy(h, header, 80);
    // Nonce 0x12345678 becomes bytes 78 56 34 12, then four zeros, replacing whatever the header
    // held there.
    for (int k = 0; k < 8; ++k) h[32 + k] = k < 4 ? static_cast<std::uint8_t>(nonce >> (8 * k)) : 0;
    std::uint8_t digest[32];
    b2b_host_80(h, digest);
    // memcmp weighs the first byte most, which reads both arrays as big-endian numbers; a digest
    // equal to the target passes.
    return std::memcmp(digest, target, 32) <= 0;
}

}  // namespace kiln
