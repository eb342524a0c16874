// What hashkiln reads and writes besides nonces: the hex fields of a job, the
// job line the miner sends a daemon, and the fixed texts of the protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "search.h"

namespace kiln {

// Highest share bits: the target (2^224 - 1) >> 223 is 1.
inline constexpr unsigned kMaxBits = 223;

// Decodes exactly 2n hex digits (n = 8: 16 digits, any other n: 64 digits)
// into n bytes, high nibble first. 0 on success, -1 on a wrong length or a
// non-hex character (out may then be partly written).
int hexbin(const char* text, std::uint8_t* out, std::size_t n);

// The 80-byte header with a zero nonce: prevhash, eight zero bytes, ntime,
// work root.
std::array<std::uint8_t, 80> build_header(const std::uint8_t prevhash[32],
                                          const std::uint8_t ntime[8],
                                          const std::uint8_t work_root[32]);

// One job as a daemon receives it.
struct Job {
    std::array<std::uint8_t, 80> header{};
    unsigned bits = 0;
    std::uint64_t start = 0;
    std::uint64_t span = 0;
    // The top 64 bits of the target, when the line gives them: the miner
    // sends them below difficulty 1, where no share bits reach the target.
    std::optional<std::uint64_t> top_word;
};

// "prevhash ntime work_root bits nonce_start span [top_word]"; nothing when
// one of the six is missing, a hex field is malformed, bits is not 0..223 (a
// negative bits value included) or a top word is there but not 16 hex
// digits. Fields after the seventh are ignored, as a grinder that knows six
// ignores the seventh.
std::optional<Job> parse_job_line(const char* line);

// The target a job is searched for: the top word's when the line gave one,
// else the share bits'.
Target job_target(const Job& job);

// The daemon's report of a set TANDREL_GPU_ITER, with its line feed.
std::string iter_report_line(const char* value);

// The usage text, with its line feeds, for a program started as `name`.
std::string usage_text(const char* name);

}  // namespace kiln
