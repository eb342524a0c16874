// The lines the miner and hashkiln's daemon exchange over the daemon's
// pipes, for both sides to write and read from one place:
//
//   standard input, from the miner: one job line per sweep (job_line);
//   standard error, from the daemon: "READY" and the device's name once it
//     is set up; anything else it says is free text for the log;
//   standard output, from the daemon: one line per nonce found (nonce_text),
//     then "END" and the rate in GH/s once the range is searched ("END 0"
//     for a job line it could not read).
//
// Header-only and standard C++ only: hashkiln links nothing of the miner,
// and the miner nothing of hashkiln.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kiln {

inline constexpr char kReadyWord[] = "READY";
inline constexpr char kEndWord[] = "END";

// The fields every job line has; a seventh, the target's top word, is
// optional.
inline constexpr int kJobFields = 6;

// "prevhash ntime work_root bits nonce_start span", the hex fields as given
// and the numbers in decimal, then " top_word" in 16 hex digits when there is
// one, and a line feed. The top word comes last, so that a grinder that
// reads six fields finds its job unchanged and searches the bits' target.
inline std::string job_line(std::string_view prevhash, std::string_view ntime,
                            std::string_view work_root, std::uint32_t bits, std::uint64_t start,
                            std::uint64_t span, std::optional<std::uint64_t> top_word) {
    std::string line;
    line.append(prevhash).append(" ").append(ntime).append(" ").append(work_root);
    for (const std::uint64_t number : {std::uint64_t{bits}, start, span}) {
        line += ' ';
        line += std::to_string(number);
    }
    if (top_word) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(*top_word));
        line += ' ';
        line += hex;
    }
    line += '\n';
    return line;
}

// A nonce as its line says it, without the line feed: eight lower-case hex
// digits.
inline std::string nonce_text(std::uint32_t nonce) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(nonce));
    return hex;
}

// The rest of `line` after `word` and one blank; nothing when the line does
// not begin so ("END" alone is no END line).
inline std::optional<std::string_view> after_word(std::string_view line, std::string_view word) {
    if (line.size() <= word.size() || !line.starts_with(word) || line[word.size()] != ' ') {
        return std::nullopt;
    }
    return line.substr(word.size() + 1);
}

}  // namespace kiln
