/*
 * Turns stratum notify parameters into hashed work and rebuilds the header digest for a nonce.
 * build_work leaves its results in Job as hex text; nonce_hash takes such texts, decodes them
 * through header_template, sets the nonce and hashes. The other functions convert between nBits,
 * difficulty and 32-byte targets, stored most significant byte first, so that comparing two arrays
 * compares their numbers.
 */
#include "engine/work.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crypto/hex.h"

namespace tandrel {

namespace {

const nlohmann::json* entry(std::span<const nlohmann::json> params, std::size_t i) {
    return i < params.size() ? &params[i] : nullptr;
}

std::string text_at(std::span<const nlohmann::json> params, std::size_t i) {
    const nlohmann::json* v = entry(params, i);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::vector<std::uint8_t> hex_or_empty(std::string_view text) {
    auto bytes = from_hex(text);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
}

// The first min(size, 8) little-endian bytes of the value, then zeros up to
// `size` bytes; a single zero byte for size 0.
std::vector<std::uint8_t> extranonce2_bytes(std::uint64_t value, std::uint64_t size) {
    std::vector<std::uint8_t> bytes(std::max<std::uint64_t>(size, 1), 0);
    if (size == 0) return bytes;
    // Stopping at 8 keeps the shift below 64, where it would be undefined. Value 0x0102 with size
    // 4 gives 02 01 00 00.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(size, 8); ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

}  // namespace

Job build_work(std::uint64_t& en2, std::uint64_t extranonce2_size, std::string_view extranonce1,
               std::span<const nlohmann::json> params) {
    Job job;
    job.prevhash = text_at(params, 1);
    job.job_id = text_at(params, 0);
    job.param5 = text_at(params, 5);
    job.ntime = text_at(params, 7);

    const std::vector<std::uint8_t> part = hex_or_empty(text_at(params, 2));
    const std::vector<std::uint8_t> en2_bytes = extranonce2_bytes(en2, extranonce2_size);
    // Advanced after the bytes are taken, so this job uses the old value. With size 1, values 0
    // and 256 give the same byte.
    ++en2;

    // The extranonce is always 12 bytes: extranonce1 then extranonce2, cut or
    // zero-filled.
    std::vector<std::uint8_t> extranonce = hex_or_empty(extranonce1);
    extranonce.insert(extranonce.end(), en2_bytes.begin(), en2_bytes.end());
    // A cut falls at the end, where the counter's high bytes sit: 8 bytes of extranonce1 and 8 of
    // extranonce2 keep the counter's low four.
    extranonce.resize(12, 0);

    std::vector<std::uint8_t> preimage;
    preimage.reserve(1 + part.size() + extranonce.size());
    preimage.push_back(0);
    preimage.insert(preimage.end(), part.begin(), part.end());
    preimage.insert(preimage.end(), extranonce.begin(), extranonce.end());

    job.extranonce2 = to_hex(en2_bytes);
    job.work_root = to_hex(b2b(preimage));
    return job;
}

std::optional<Header80> header_template(std::string_view prevhash, std::string_view ntime,
                                        std::string_view work_root) {
    auto prev = from_hex(prevhash);
    auto root = from_hex(work_root);
    if (!prev || !root || prev->size() < 32 || root->size() < 32) return std::nullopt;
    const std::vector<std::uint8_t> time = hex_or_empty(ntime);

    // Bytes 32 to 39 are not written below and stay zero; an ntime of 4 bytes fills 40 to 43 and
    // leaves 44 to 47 zero.
    Header80 header{};
    std::copy_n(prev->begin(), 32, header.begin());
    std::copy_n(time.begin(), std::min<std::size_t>(time.size(), 8), header.begin() + 40);
    std::copy_n(root->begin(), 32, header.begin() + 48);
    return header;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Testing inside the loop keeps the value below 2^32 before each multiplication, so a long
        // text cannot overflow 64 bits: 100000000 is refused at its ninth digit.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// An unreadable ntime does not stop the hash, since header_template takes it as empty.
std::optional<Digest32> nonce_hash(std::string_view prevhash, std::string_view ntime,
                                   std::string_view work_root, std::string_view nonce) {
    auto value = parse_hex_u32(nonce);
    if (!value) return std::nullopt;
    auto header = header_template(prevhash, ntime, work_root);
    if (!header) return std::nullopt;
    set_nonce(*header, *value);
    return b2b(*header);
}

bool is_sha256_job(std::span<const nlohmann::json> params) {
    const nlohmann::json* coinbase1 = entry(params, 2);
    const nlohmann::json* coinbase2 = entry(params, 3);
    const nlohmann::json* branches = entry(params, 4);
    return (coinbase1 && coinbase1->is_string() &&
            coinbase1->get_ref<const std::string&>().size() >= 130) ||
           (coinbase2 && coinbase2->is_string() &&
            !coinbase2->get_ref<const std::string&>().empty()) ||
           (branches && branches->is_array() && !branches->empty());
}

double target_f64(const Target32& target) {
    double x = 0;
    for (std::uint8_t byte : target) x = x * 256.0 + byte;
    return x;
}

Target32 nbits_to_target(std::uint32_t nbits) {
    Target32 target{};
    const int e = static_cast<int>(nbits >> 24);
    const std::uint8_t mantissa[3] = {
        static_cast<std::uint8_t>((nbits >> 16) & 0x7F),
        static_cast<std::uint8_t>((nbits >> 8) & 0xFF),
        static_cast<std::uint8_t>(nbits & 0xFF),
    };
    for (int k = 0; k < 3; ++k) {
        // The first mantissa byte lands at 32 - e, which gives mantissa * 256^(e - 3). 0x1d00ffff
        // has e = 29, so 00 ff ff go to bytes 3 to 5, the target of difficulty 1. Bytes that fall
        // outside the array are dropped.
        const int index = 32 - e + k;
        if (index >= 0 && index < 32) target[static_cast<std::size_t>(index)] = mantissa[k];
    }
    return target;
}

bool nbits_is_network(std::uint32_t nbits, double share_difficulty) {
    if (nbits == 0) return false;
    const double t = target_f64(nbits_to_target(nbits));
    // A zero target counts as difficulty 0 instead of dividing by zero. 0x1b00ffff means 65536,
    // which passes for share difficulties below 4096.
    const double difficulty = t > 0 ? kDiff1Target / t : 0;
    return difficulty > 16.0 * std::fmax(share_difficulty, 1.0);
}

Target32 target_from_difficulty(double difficulty) {
    double x = kDiff1Target / std::fmax(difficulty, 1e-9);
    Target32 target{};
    for (int i = 0; i < 32; ++i) {
        const double p = std::ldexp(1.0, 248 - 8 * i);
        const double q = std::floor(x / p);
        target[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(q, 0.0, 255.0));
        // What remains is less than p, so the next quotient stays below 256. Difficulty 1 gives ff
        // in bytes 4 and 5 and zeros elsewhere.
        x -= p * q;
    }
    return target;
}

double hash_diff(const Digest32& digest) {
    unsigned __int128 v = 0;
    for (int i = 0; i < 16; ++i) v = v << 8 | digest[static_cast<std::size_t>(i)];
    if (v == 0) return std::numeric_limits<double>::infinity();
    // Over the whole digest the scale is 2^224, slightly above kDiff1Target, so a digest equal to
    // that target reads as about 1.000015.
    return 0x1p96 / static_cast<double>(v);
}

std::uint32_t share_bits(double difficulty) {
    // The negated test also sends NaN to 0. 1000.7 truncates to 1000, which is ten bits wide and
    // gives 9.
    if (!(difficulty >= 1.0)) return 0;
    // 2^64 and above saturate to the largest 64-bit value.
    const std::uint64_t whole = difficulty >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(difficulty);
    return static_cast<std::uint32_t>(std::bit_width(whole) - 1);
}

Target32 grinder_target(std::uint32_t bits) {
    Target32 target{};
    for (std::size_t i = 4; i < 32; ++i) target[i] = 0xFF;
    if (bits >= 256) return Target32{};

    const std::size_t whole = bits / 8;
    const unsigned rest = bits % 8;
    Target32 shifted{};
    for (std::size_t i = whole; i < 32; ++i) shifted[i] = target[i - whole];
    if (rest == 0) return shifted;

    Target32 out{};
    for (std::size_t i = 0; i < 32; ++i) {
        // Bits pushed out of the byte before become this one's high bits. With 9 bits in all, byte
        // 5 becomes 7f and the later ones ff.
        const unsigned carried = i > 0 ? static_cast<unsigned>(shifted[i - 1]) << (8 - rest) : 0;
        out[i] = static_cast<std::uint8_t>((shifted[i] >> rest) | carried);
    }
    return out;
}

Target32 cpu_target(std::uint32_t bits, double difficulty) {
    const Target32 candidate = grinder_target(bits);
    if (!(difficulty < 1.0)) return candidate;
    // Difficulty 0.5 gives 01 ff fe from byte 3, wider than the candidate for 0 bits. Just under 1
    // that candidate wins, as 2^224 - 1 exceeds kDiff1Target.
    return std::max(candidate, target_from_difficulty(difficulty));
}

std::optional<std::uint64_t> grinder_top_word(std::uint32_t bits, double difficulty) {
    if (!(difficulty < 1.0)) return std::nullopt;
    const Target32 target = cpu_target(bits, difficulty);
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) word = word << 8 | target[i];
    return word;
}

}  // namespace tandrel
