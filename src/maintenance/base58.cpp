/*
 * Converts between bytes and Base58 by long arithmetic on a growing digit array: each input symbol
 * multiplies the number so far by the input base and is added as the starting carry. The arrays
 * run least significant first and are reversed on output. Leading zeros do not show in a number's
 * value, so both directions count and restore them separately.
 */
#include "maintenance/base58.h"

#include <algorithm>

#include "crypto/digests.h"

namespace tandrel {

namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

    // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
    std::vector<std::uint8_t> digits;
    digits.reserve((bytes.size() - zeros) * 138 / 100 + 1);
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        std::uint32_t carry = bytes[i];
        for (std::uint8_t& d : digits) {
            // The carry stays at most 255, since (57 * 256 + 255) / 58 is below 256. Bytes 01 00
            // leave digits 24 and 4, written "5R".
            carry += static_cast<std::uint32_t>(d) << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }

    // One '1' for each leading zero byte: 00 00 01 becomes "112".
    std::string out(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
    return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;

    // Bytes, least significant first.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = ones; i < text.size(); ++i) {
        std::size_t value = kAlphabet.find(text[i]);
        if (value == std::string_view::npos) return std::nullopt;
        auto carry = static_cast<std::uint32_t>(value);
        for (std::uint8_t& b : bytes) {
            // The reverse step: "5R" is 4, then 4 * 58 + 24 = 256, which leaves 00 with a carry of
            // 1 and comes out as 01 00.
            carry += static_cast<std::uint32_t>(b) * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }

    std::vector<std::uint8_t> out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

std::string base58check_encode(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> full(payload.begin(), payload.end());
    Sha256 check = sha256d(payload);
    full.insert(full.end(), check.begin(), check.begin() + 4);
    return base58_encode(full);
}

std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text) {
    auto bytes = base58_decode(text);
    // With fewer than 4 bytes the subtraction below would wrap around. Exactly 4 bytes mean an
    // empty payload, whose checksum is still compared.
    if (!bytes || bytes->size() < 4) return std::nullopt;
    std::span<const std::uint8_t> payload(bytes->data(), bytes->size() - 4);
    Sha256 check = sha256d(payload);
    if (!std::equal(check.begin(), check.begin() + 4, bytes->end() - 4)) return std::nullopt;
    // erase, not resize: under the sanitizers GCC 12 sees resize's growing
    // branch as reachable here and warns of an overflowing fill.
    bytes->erase(bytes->end() - 4, bytes->end());
    return bytes;
}

}  // namespace tandrel
