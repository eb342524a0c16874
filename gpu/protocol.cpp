/*
 * Turns the text of a job into the binary header and target that the search works on, and builds
 * the fixed messages for the user and the log. parse_job_line splits a line into fields, has
 * whole_decimal and hexbin check them, and lets build_header lay out the bytes. job_target then
 * chooses between the two ways to state a target. Nothing is kept between calls, and a malformed
 * line yields an empty result, not a partly filled job.
 */
#include "protocol.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "line_words.h"
#include "search.h"

namespace kiln {

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A field of decimal digits only, whose value fits in 64 bits.
std::optional<std::uint64_t> whole_decimal(const char* text) {
    const char* end = text + std::strlen(text);
    std::uint64_t value = 0;
    const auto [at, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || at != end || at == text) return std::nullopt;
    return value;
}

}  // namespace

int hexbin(const char* text, std::uint8_t* out, std::size_t n) {
    // Any n but 8 writes 32 bytes, so out must have room for them.
    const std::size_t want = n == 8 ? 16 : 64;
    if (std::strlen(text) != want) return -1;
    for (std::size_t i = 0; i < want / 2; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return 0;
}

std::array<std::uint8_t, 80> build_header(const std::uint8_t prevhash[32],
                                          const std::uint8_t ntime[8],
                                          const std::uint8_t work_root[32]) {
    // The zero fill leaves bytes 32 to 39 as the empty nonce field between prevhash and ntime.
    std::array<std::uint8_t, 80> h{};
    std::memcpy(h.data(), prevhash, 32);
    std::memcpy(h.data() + 40, ntime, 8);
    std::memcpy(h.data() + 48, work_root, 32);
    return h;
}

std::optional<Job> parse_job_line(const char* line) {
    // Each buffer is one byte larger than its scanf width, for the terminator. The widths exceed
    // the valid lengths (64, 16 and 20 characters), so an overlong field reaches the checks below
    // and fails there instead of being cut to a valid one.
    char prev[79] = {}, ntime[47] = {}, root[79] = {};
    char bits_text[24] = {}, start_text[24] = {}, span_text[24] = {}, top_text[24] = {};
    const int got = std::sscanf(line, "%78s %46s %78s %23s %23s %23s %23s", prev, ntime, root,
                                bits_text, start_text, span_text, top_text);
    if (got < kJobFields) return std::nullopt;
    // Whole unsigned decimals only: scanf's %d and %llu take a sign and wrap
    // what does not fit, so 4294967328 would have passed as bits 32.
    const auto bits = whole_decimal(bits_text);
    const auto start = whole_decimal(start_text);
    const auto span = whole_decimal(span_text);
    if (!bits || !start || !span) return std::nullopt;
    std::uint8_t p[32], t[8], w[32];
    if (hexbin(prev, p, 32) != 0 || hexbin(ntime, t, 8) != 0 || hexbin(root, w, 32) != 0) {
        return std::nullopt;
    }
    if (*bits > kMaxBits) return std::nullopt;
    Job job{build_header(p, t, w), static_cast<unsigned>(*bits), *start, *span, std::nullopt};
    if (got == kJobFields + 1) {
        std::uint8_t word[8];
        if (hexbin(top_text, word, 8) != 0) return std::nullopt;
        job.top_word = 0;
        // The first byte ends up highest: bytes 01 02 give 0x01, then 0x0102.
        for (const std::uint8_t byte : word) job.top_word = *job.top_word << 8 | byte;
    }
    return job;
}

Target job_target(const Job& job) {
    return job.top_word ? top_word_target(*job.top_word) : build_target(job.bits);
}

std::string iter_report_line(const char* value) {
    // Asks custom_iter, as nonces_per_item does, so the log names the choice the search makes.
    // value must not be null.
    return std::string("hashkiln: TANDREL_GPU_ITER=") + value + " → " +
           (custom_iter(value) ? "custom" : "out of range, using 512") + " nonces per launch\n";
}

std::string usage_text(const char* name) {
    return std::string("usage: ") + name +
           " <prevhash64> <ntime8_16> <work_root64> <bits> [device] [nonce_start] [span]\n"
           "   or: " +
           name + " daemon <device>\n";
}

}  // namespace kiln
