/*
 * Makes payout keys, checks addresses and appends keys to a file. Generation draws a secret, tests
 * its range and derives the address and WIF in a context that must be blinded first. Temporary
 * buffers that hold key material are wiped after use, but the returned WIF is the secret key in
 * text form and stays with the caller.
 */
#include "maintenance/keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_preallocated.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "crypto/digests.h"
#include "maintenance/base58.h"
#include "maintenance/bech32.h"
#include "platform/files.h"

namespace tandrel {

namespace {

constexpr std::size_t kMaxAddressBytes = 90;
constexpr std::size_t kMaxBase58Chars = 50;
constexpr std::uint8_t kCompressedMarker = 0x01;

// The flags ask for a context able to sign and verify; recent libraries treat
// every context as both, older ones need the flags.
constexpr unsigned int kContextFlags = SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY;

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

// A preallocated libsecp256k1 context that lives for one call.
struct Context {
    // Owns the bytes that ctx lives in. The destructor's body runs before members are released, so
    // the context is destroyed while its memory still exists.
    std::unique_ptr<unsigned char[]> memory;
    secp256k1_context* ctx = nullptr;

    Context() {
        std::size_t size = secp256k1_context_preallocated_size(kContextFlags);
        memory = std::make_unique<unsigned char[]>(size);
        ctx = secp256k1_context_preallocated_create(memory.get(), kContextFlags);
    }
    ~Context() {
        if (ctx != nullptr) secp256k1_context_preallocated_destroy(ctx);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// OpenSSL's generator is seeded from the operating system and kept per thread.
bool random_bytes(std::uint8_t* out, std::size_t size) {
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

// Blinds the context's signing and key-derivation tables with fresh randomness,
// so their timing tells nothing about the key. Only a failing generator stops
// it; a library refusing the seed means it is unusable.
bool randomise(Context& context) {
    std::array<std::uint8_t, 32> seed{};
    if (!random_bytes(seed.data(), seed.size())) return false;
    if (secp256k1_context_randomize(context.ctx, seed.data()) != 1) {
        fatal("secp256k1 context randomisation failed");
    }
    // An ordinary memset of a buffer that is not read again may be optimised away; this call is
    // not.
    OPENSSL_cleanse(seed.data(), seed.size());
    return true;
}

// Refuses zero and values at or above the curve order. The check needs no signing tables, so the
// library's static context is enough.
bool secret_ok(const SecretKey& secret) {
    return secp256k1_ec_seckey_verify(secp256k1_context_static, secret.data()) == 1;
}

std::optional<NewKey> derive(secp256k1_context* ctx, std::string_view network,
                             const SecretKey& secret) {
    NetParams params = net_params(network);

    secp256k1_pubkey pubkey;
    if (secp256k1_ec_pubkey_create(ctx, &pubkey, secret.data()) != 1) return std::nullopt;
    std::array<std::uint8_t, 33> compressed{};
    // Passed in as the buffer's size and set by the library to the bytes written.
    std::size_t len = compressed.size();
    secp256k1_ec_pubkey_serialize(ctx, compressed.data(), &len, &pubkey, SECP256K1_EC_COMPRESSED);
    if (len != compressed.size()) return std::nullopt;

    Ripemd160 key_hash = hash160(compressed);
    auto address = segwit_encode(params.hrp, 0, key_hash);
    if (!address) return std::nullopt;

    std::array<std::uint8_t, 34> wif_payload{};
    wif_payload[0] = params.wif_version;
    std::copy(secret.begin(), secret.end(), wif_payload.begin() + 1);
    // Tells an importing wallet to use the compressed public key. The address above is the hash of
    // that form, so without the marker the wallet would derive a different one.
    wif_payload[33] = kCompressedMarker;
    NewKey key{std::move(*address), base58check_encode(wif_payload)};
    OPENSSL_cleanse(wif_payload.data(), wif_payload.size());
    return key;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

NetParams net_params(std::string_view network) {
    if (network == "testnet4") return {"tb", 0x6F, 0xC4, 0xEF, true};
    if (network == "regtest") return {"bcrt", 0x6F, 0xC4, 0xEF, true};
    return {"bc", 0x00, 0x05, 0x80, false};
}

std::optional<NewKey> key_from_secret(std::string_view network, const SecretKey& secret) {
    if (!secret_ok(secret)) return std::nullopt;
    Context context;
    if (!randomise(context)) return std::nullopt;
    return derive(context.ctx, network, secret);
}

std::optional<NewKey> gen_address(std::string_view network) {
    Context context;
    if (!randomise(context)) return std::nullopt;

    SecretKey secret{};
    // A value out of range is drawn again rather than reduced, which keeps the valid keys equally
    // likely. A second draw is needed only about once in 2^128.
    do {
        if (!random_bytes(secret.data(), secret.size())) return std::nullopt;
    } while (!secret_ok(secret));

    auto key = derive(context.ctx, network, secret);
    // Done before the result is returned, so the secret is wiped even when derive gave nothing.
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

bool addr_ok(std::string_view network, std::string_view address) {
    if (address.size() > kMaxAddressBytes) return false;
    NetParams params = net_params(network);

    // A valid segwit address is settled here: one of another network is refused without trying
    // Base58. All versions from 0 to 16 are accepted.
    if (auto segwit = segwit_decode(address)) {
        return equals_ignoring_case(segwit->hrp, params.hrp);
    }

    // Decoding time grows with the square of the length, so the text is bounded first. 25 bytes,
    // the size of an address with its checksum, need at most 35 characters.
    if (address.size() > kMaxBase58Chars) return false;
    auto payload = base58check_decode(address);
    // One version byte and a 20-byte hash.
    if (!payload || payload->size() != 21) return false;
    std::uint8_t version = payload->front();
    bool main_kind = version == 0x00 || version == 0x05;
    bool test_kind = version == 0x6F || version == 0xC4;
    if (!main_kind && !test_kind) return false;
    // testnet4 and regtest share their version bytes, so a Base58 address of one also passes for
    // the other; only the segwit hrp tells them apart.
    return params.test ? test_kind : main_kind;
}

std::optional<std::string> save_wif(std::string_view network, std::string_view address,
                                    std::string_view wif) {
    std::filesystem::path folder = config_path().parent_path();
    if (folder.empty()) return std::nullopt;
    // A failure here shows as a failed open below.
    (void)platform::make_private_folders(folder);

    std::filesystem::path file = folder / "keys.txt";
    std::string line;
    // Room for both tabs and the line feed as well. Reserving it all at once keeps the string from
    // growing, which would leave copies of the key in freed memory that the wipe below cannot
    // reach.
    line.reserve(network.size() + address.size() + wif.size() + 3);
    line.append(network).append("\t").append(address).append("\t").append(wif).append("\n");
    // The outcome is kept so that the line is wiped after a failed write as well.
    const bool ok = static_cast<bool>(platform::append_owner_only(file, line));
    OPENSSL_cleanse(line.data(), line.size());
    if (!ok) return std::nullopt;
    return file.string();
}

}  // namespace tandrel
