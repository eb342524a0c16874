/*
 * Writes and reads checksummed 5-bit text and, on top of it, segwit addresses. segwit_encode
 * regroups the program's bytes into 5-bit values, puts the version in front and lets bech32_encode
 * add the checksum; segwit_decode undoes these steps in reverse. Both directions run the same
 * checksum over the expanded hrp and the values, and the encoder passes its own result through the
 * decoder before returning it.
 */
#include "maintenance/bech32.h"

#include <array>
#include <cstddef>

namespace tandrel {

namespace {

constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32Const = 1;
constexpr std::uint32_t kBech32mConst = 0x2bc830a3;
constexpr std::size_t kMaxLength = 90;
constexpr std::size_t kChecksumLength = 6;

std::uint32_t checksum_const(Bech32Kind kind) {
    return kind == Bech32Kind::Bech32 ? kBech32Const : kBech32mConst;
}

// Keeps a 30-bit remainder, six 5-bit symbols wide. Each step shifts one symbol in, and the five
// bits pushed out at the top select which generator words are folded back. Symbols must be below
// 32, or they would spill into their neighbour.
std::uint32_t polymod(std::span<const std::uint8_t> values) {
    constexpr std::array<std::uint32_t, 5> gen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                  0x2a1462b3};
    std::uint32_t chk = 1;
    for (std::uint8_t v : values) {
        std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (std::size_t i = 0; i < gen.size(); ++i) {
            if ((top >> i) & 1) chk ^= gen[i];
        }
    }
    return chk;
}

// Splits each character into its high three and low five bits so that every symbol fits polymod:
// "bc" gives 3 3 0 2 3. Letter case changes the result, hence the need for a lower-case hrp.
std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
    out.push_back(0);
    for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
    return out;
}

char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int alphabet_index(char c) {
    std::size_t at = kAlphabet.find(to_lower(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Regroups bits; with `pad` a short tail is zero-filled, without it the tail
// must be fewer than `from` bits and all zero.
std::optional<std::vector<std::uint8_t>> convert_bits(std::span<const std::uint8_t> in, int from,
                                                      int to, bool pad) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    const std::uint32_t maxv = (1u << to) - 1;
    for (std::uint8_t v : in) {
        if ((v >> from) != 0) return std::nullopt;
        // Bits already written out are not cleared; they move up and the mask hides them. At most
        // 12 bits are pending for the 8-to-5 and 5-to-8 conversions used here, well within 32.
        acc = (acc << from) | v;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxv));
        }
    }
    if (pad) {
        // A single byte ff becomes 31 and then 28: the last three bits 111 are filled to 11100.
        if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxv));
    } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
        // Five or more bits left over mean a surplus character. Nonzero padding is refused because
        // several texts would otherwise give the same program.
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> values,
                          Bech32Kind kind) {
    std::vector<std::uint8_t> all = hrp_expand(hrp);
    all.insert(all.end(), values.begin(), values.end());
    // Zeros hold the places of the checksum while the remainder is computed. Writing that
    // remainder, combined with the constant, into those places makes the reader's polymod come out
    // as the constant.
    all.insert(all.end(), kChecksumLength, 0);
    std::uint32_t mod = polymod(all) ^ checksum_const(kind);

    std::string out(hrp);
    out.push_back('1');
    for (std::uint8_t v : values) out.push_back(kAlphabet[v & 31]);
    for (std::size_t i = 0; i < kChecksumLength; ++i) {
        out.push_back(kAlphabet[(mod >> (5 * (kChecksumLength - 1 - i))) & 31]);
    }
    return out;
}

std::optional<Bech32Text> bech32_decode(std::string_view text) {
    if (text.size() > kMaxLength) return std::nullopt;
    bool lower = false;
    bool upper = false;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (lower && upper) return std::nullopt;

    // The last '1' is the separator, because the hrp may contain the digit while the data alphabet
    // does not.
    std::size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep < 1 || sep > 83) return std::nullopt;
    if (text.size() - sep - 1 < kChecksumLength) return std::nullopt;

    Bech32Text out;
    for (char c : text.substr(0, sep)) {
        auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126) return std::nullopt;
        // The checksum covers the lower-case form, so an address written wholly in capitals
        // verifies too.
        out.hrp.push_back(to_lower(c));
    }
    std::vector<std::uint8_t> values;
    for (char c : text.substr(sep + 1)) {
        int v = alphabet_index(c);
        if (v < 0) return std::nullopt;
        values.push_back(static_cast<std::uint8_t>(v));
    }

    std::vector<std::uint8_t> all = hrp_expand(out.hrp);
    all.insert(all.end(), values.begin(), values.end());
    std::uint32_t mod = polymod(all);
    // The remainder tells which kind was written; whether that kind suits the version is left to
    // segwit_decode.
    if (mod == kBech32Const) {
        out.kind = Bech32Kind::Bech32;
    } else if (mod == kBech32mConst) {
        out.kind = Bech32Kind::Bech32m;
    } else {
        return std::nullopt;
    }
    values.resize(values.size() - kChecksumLength);
    out.values = std::move(values);
    return out;
}

std::optional<std::string> segwit_encode(std::string_view hrp, int version,
                                         std::span<const std::uint8_t> program) {
    if (version < 0 || version > 16) return std::nullopt;
    if (program.size() < 2 || program.size() > 40) return std::nullopt;
    if (version == 0 && program.size() != 20 && program.size() != 32) return std::nullopt;
    auto values = convert_bits(program, 8, 5, true);
    if (!values) return std::nullopt;
    // The version is a 5-bit value of its own, added after regrouping so that it does not shift
    // the program's bits.
    values->insert(values->begin(), static_cast<std::uint8_t>(version));
    Bech32Kind kind = version == 0 ? Bech32Kind::Bech32 : Bech32Kind::Bech32m;
    std::string out = bech32_encode(hrp, *values, kind);
    // An hrp that is not valid (upper case, unprintable, too long) would give
    // a text no reader accepts; refuse it here rather than hand it out.
    if (!segwit_decode(out)) return std::nullopt;
    return out;
}

std::optional<WitnessProgram> segwit_decode(std::string_view address) {
    auto text = bech32_decode(address);
    if (!text) return std::nullopt;
    // Version, at least one program character and the checksum.
    if (text->values.size() < 2) return std::nullopt;
    int version = text->values.front();
    // A 5-bit value can reach 31, so 17 to 31 have to be refused here.
    if (version > 16) return std::nullopt;
    Bech32Kind wanted = version == 0 ? Bech32Kind::Bech32 : Bech32Kind::Bech32m;
    if (text->kind != wanted) return std::nullopt;
    auto program = convert_bits(std::span(text->values).subspan(1), 5, 8, false);
    if (!program) return std::nullopt;
    if (program->size() < 2 || program->size() > 40) return std::nullopt;
    if (version == 0 && program->size() != 20 && program->size() != 32) return std::nullopt;
    return WitnessProgram{std::move(text->hrp), version, std::move(*program)};
}

}  // namespace tandrel
