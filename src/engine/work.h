// Proof-of-work arithmetic of the BLAKE2b chain: a stratum job turned into
// work, the 80-byte header and its hash, and the conversions between targets,
// compact nBits and difficulty. Pure computation; no state but the
// extranonce2 counter handed in.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/b2b.h"
#include "crypto/header.h"
#include "engine/job.h"

namespace tandrel {

// The target of difficulty 1, 0xffff * 2^208.
inline constexpr double kDiff1Target = 65535.0 * 0x1p208;

// Builds the work of one notify: takes the next value of the connection's
// extranonce2 counter `en2` (which advances by one, wrapping) and hashes a
// fresh work root. `extranonce2_size` is the connection's size from the
// subscribe reply. Fills the six work texts of Job; never fails.
Job build_work(std::uint64_t& en2, std::uint64_t extranonce2_size, std::string_view extranonce1,
               std::span<const nlohmann::json> params);

// The header with a zero nonce: prevhash and work root must decode to at least
// 32 bytes (longer ones give their first 32); ntime is cut or zero-filled to 8
// bytes, and an invalid ntime counts as empty.
std::optional<Header80> header_template(std::string_view prevhash, std::string_view ntime,
                                        std::string_view work_root);

// An optional '+' then one or more hex digits of either case, value below
// 2^32 (any number of leading zeros). Used for nonce and nBits texts.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

// The header digest for one nonce text; nothing when a text cannot be read.
std::optional<Digest32> nonce_hash(std::string_view prevhash, std::string_view ntime,
                                   std::string_view work_root, std::string_view nonce);

// A job shaped like SHA-256 work (a long coinbase part, a second coinbase part
// or merkle branches), which this chain cannot use.
bool is_sha256_job(std::span<const nlohmann::json> params);

// The target's value as a 64-bit float (rounded at each byte).
double target_f64(const Target32& target);
// Compact nBits to a target; the 0x800000 sign bit is ignored.
Target32 nbits_to_target(std::uint32_t nbits);
// Whether the nBits mean more than 16 times the share difficulty, i.e. they
// look like the network's block target rather than a pool's share target.
bool nbits_is_network(std::uint32_t nbits, double share_difficulty);
// 0xffff * 2^208 / difficulty, with difficulties below 1e-9 taken as 1e-9.
Target32 target_from_difficulty(double difficulty);
// 2^96 over the digest's first 16 bytes; +infinity for a zero prefix.
double hash_diff(const Digest32& digest);

// floor(log2) of the share difficulty truncated to an unsigned 64-bit integer
// (saturating); 0 below 1.
std::uint32_t share_bits(double difficulty);
// (2^224 - 1) >> bits: the candidate target of the grinders and CPU workers.
// Since 2^bits <= difficulty it lets through up to twice the shares the final
// test keeps.
Target32 grinder_target(std::uint32_t bits);
// The CPU workers' candidate target: the grinder target of the share bits,
// or, below difficulty 1 where the bits cannot go, the share target itself
// (when that is the wider), so no share the pool would take is missed.
Target32 cpu_target(std::uint32_t bits, double difficulty);
// The top 64 bits (target bytes 0-7, big-endian) of cpu_target, below
// difficulty 1 only: a grinder cannot reach that target through the share
// bits, so its job line carries this word and the grinder searches the
// target it begins (the lower bits all ones, which takes in the whole share
// target). Nothing from difficulty 1 up, where the bits say it all.
std::optional<std::uint64_t> grinder_top_word(std::uint32_t bits, double difficulty);

}  // namespace tandrel
