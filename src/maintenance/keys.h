// Payout keys and addresses: generation, network check, the key file and the
// shortened display form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// What an address and a WIF look like on one network. Only "testnet4" and
// "regtest", exactly, are test networks; every other text is the main network.
struct NetParams {
    std::string_view hrp;
    std::uint8_t key_hash_version;
    std::uint8_t script_hash_version;
    std::uint8_t wif_version;
    bool test;
};

NetParams net_params(std::string_view network);

struct NewKey {
    std::string address;  // P2WPKH, Bech32, lower case
    std::string wif;      // compressed-key WIF
};

using SecretKey = std::array<std::uint8_t, 32>;

// A fresh random key and its address on `network`.
std::optional<NewKey> gen_address(std::string_view network);

// The address and WIF of a given secret key; nothing when the key is not a
// valid secp256k1 secret key.
std::optional<NewKey> key_from_secret(std::string_view network, const SecretKey& secret);

// Whether `address` is a payout address of `network`: a segwit address with
// the network's human-readable part, or a Base58Check key-hash or script-hash
// address of the network's kind.
bool addr_ok(std::string_view network, std::string_view address);

// Appends "network TAB address TAB wif LF" to keys.txt beside config.json;
// the file ends owner-only (mode 0600), also when it existed with a wider
// mode. The file's path, or nothing on any failure, including a file that
// could not be made owner-only (nothing is written to it then).
std::optional<std::string> save_wif(std::string_view network, std::string_view address,
                                    std::string_view wif);

}  // namespace tandrel
