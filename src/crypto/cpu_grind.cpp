#include "crypto/cpu_grind.h"

#include <bit>
#include <cstring>

#include "crypto/b2b_tables.h"
#include "crypto/b2b_variants.h"
#include "crypto/cpu_grind_rounds.h"

namespace tandrel {

namespace {

// Parameter block word 0 of an unkeyed 32-byte digest: fanout 1, depth 1.
constexpr std::uint64_t kParam0 = 0x01010000u ^ 32u;
// The header is the one and only block: 80 bytes counted, final flag set.
constexpr std::uint64_t kCounter = 80;

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

void g_scalar(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
              std::uint64_t x, std::uint64_t y) {
    a = a + b + x;
    d = std::rotr(d ^ a, 32);
    c = c + d;
    b = std::rotr(b ^ c, 24);
    a = a + b + y;
    d = std::rotr(d ^ a, 16);
    c = c + d;
    b = std::rotr(b ^ c, 63);
}

// One 64-bit lane.
struct Lane1 {
    std::uint64_t x;

    static constexpr unsigned kLanes = 1;

    static Lane1 splat(std::uint64_t v) { return {v}; }
    static Lane1 nonces(std::uint64_t n) { return {n}; }
    friend Lane1 operator+(Lane1 a, Lane1 b) { return {a.x + b.x}; }
    friend Lane1 operator^(Lane1 a, Lane1 b) { return {a.x ^ b.x}; }
};
inline Lane1 rotr32(Lane1 a) {
    return {std::rotr(a.x, 32)};
}
inline Lane1 rotr24(Lane1 a) {
    return {std::rotr(a.x, 24)};
}
inline Lane1 rotr16(Lane1 a) {
    return {std::rotr(a.x, 16)};
}
inline Lane1 rotr63(Lane1 a) {
    return {std::rotr(a.x, 63)};
}
// One lane has registers to spare: the compiler may order its additions as
// it likes.
inline void settle(Lane1&) {}

inline unsigned hits(Lane1 word0, std::uint64_t limit) {
    // Digest bytes 0-7 are word 0's bytes, least significant first; as a
    // big-endian number they must not exceed the target's first 8 bytes.
    return __builtin_bswap64(word0.x) <= limit ? 1u : 0u;
}

}  // namespace

GrindWork prepare_grind(const Header80& header, const Target32& target) {
    GrindWork p;
    p.header = header;
    p.target = target;
    p.target_hi = load_be64(target.data());
    p.h0_init = kB2bIv[0] ^ kParam0;
    for (int i = 0; i < 10; ++i) p.m[i] = i == 4 ? 0 : load_le64(header.data() + 8 * i);

    std::uint64_t* v = p.v;
    v[0] = p.h0_init;
    for (int i = 1; i < 8; ++i) v[i] = kB2bIv[i];
    for (int i = 0; i < 8; ++i) v[8 + i] = kB2bIv[i];
    v[12] ^= kCounter;
    v[14] = ~v[14];

    // The three columns of round one that do not read the nonce word.
    const std::uint64_t* m = p.m;
    g_scalar(v[0], v[4], v[8], v[12], m[0], m[1]);
    g_scalar(v[1], v[5], v[9], v[13], m[2], m[3]);
    g_scalar(v[3], v[7], v[11], v[15], m[6], m[7]);
    p.col2_a = v[2] + v[6];
    p.diag0_a = v[0] + v[5] + m[8];
    p.diag0_d = std::rotr(v[15] ^ p.diag0_a, 32);
    p.diag3_a = v[3] + v[4];
    return p;
}

bool keep_if_hit(const GrindWork& work, std::uint32_t nonce, std::vector<std::uint32_t>& found) {
    Header80 header = work.header;
    set_nonce(header, nonce);
    Digest32 digest;
    b2b_digest(header, digest, b2b_compress_portable);
    if (!meets_target(digest, work.target)) return false;
    found.push_back(nonce);
    return true;
}

void cpu_grind_portable(const GrindWork& work, std::uint64_t first, std::uint64_t end,
                        std::vector<std::uint32_t>& found) {
    scan_range<Lane1>(work, first, end, found);
}

}  // namespace tandrel
