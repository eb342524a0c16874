/*
 * Counts, cuts and pads text by stepping through it one scalar value at a time. A single length
 * helper drives both the counting and the cutting, so they agree on where each value ends, even in
 * malformed input.
 */
#include "ui/tk/scalars.h"

#include <utf8proc.h>

namespace tk {
namespace {

// Bytes of the scalar value at `pos`; 1 for a byte that is not UTF-8.
std::size_t scalar_len(std::string_view text, std::size_t pos) {
    // Needs `pos` below the text's size; the loops that call it check this first.
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) return 1;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    utf8proc_int32_t cp = 0;
    // The remaining length bounds the read, so a sequence broken off at the end gives an error,
    // not a read past the text. Errors become a step of 1, which keeps the callers' loops
    // advancing.
    const auto n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::string padded(std::string_view text, std::size_t before, std::size_t after) {
    std::string out;
    out.reserve(before + text.size() + after);
    out.append(before, ' ');
    out.append(text);
    out.append(after, ' ');
    return out;
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += scalar_len(text, pos)) ++count;
    return count;
}

// The result is a view into the caller's text and ends between scalar values, though it may part a
// letter from its combining accent.
std::string_view cut_scalars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += scalar_len(text, pos);
    return text.substr(0, pos);
}

std::string pad_left_aligned(std::string_view text, std::size_t n) {
    const std::size_t count = scalar_count(text);
    // The comparison comes before the subtraction because an unsigned difference would wrap for a
    // longer text.
    return padded(text, 0, count < n ? n - count : 0);
}

std::string pad_right_aligned(std::string_view text, std::size_t n) {
    const std::size_t count = scalar_count(text);
    return padded(text, count < n ? n - count : 0, 0);
}

std::string pad_centred(std::string_view text, std::size_t n) {
    const std::size_t count = scalar_count(text);
    const std::size_t blanks = count < n ? n - count : 0;
    // Three letters padded to 6 leave 3 blanks: 1 before and 2 after.
    return padded(text, blanks / 2, blanks - blanks / 2);
}

}  // namespace tk
