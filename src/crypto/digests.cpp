#include "crypto/digests.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace tandrel {

namespace {

// The digests are fixed algorithms over memory; OpenSSL failing here means a
// broken installation (for RIPEMD-160, one whose default provider lacks it),
// and a wrong hash would silently produce an address nobody can spend from.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 ||
        len != N) {
        std::fputs("fatal: OpenSSL digest unavailable\n", stderr);
        std::abort();
    }
    return out;
}

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> data) {
    return digest<32>(EVP_sha256(), data);
}

Sha256 sha256d(std::span<const std::uint8_t> data) {
    Sha256 once = sha256(data);
    return sha256(once);
}

Ripemd160 ripemd160(std::span<const std::uint8_t> data) {
    return digest<20>(EVP_ripemd160(), data);
}

Ripemd160 hash160(std::span<const std::uint8_t> data) {
    Sha256 once = sha256(data);
    return ripemd160(once);
}

}  // namespace tandrel
