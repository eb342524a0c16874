/*
 * Trims, changes case, checks, repairs and shortens text that may hold any bytes. Two readers of
 * UTF-8 serve it: for_each_scalar, built on utf8proc, gives code points to the Unicode trimming
 * and lower-casing, which return their input unchanged when it is invalid. utf8_step needs no
 * library and also measures broken sequences, so checking and repairing share one idea of what is
 * well formed. The ASCII helpers work byte by byte and leave multi-byte characters whole.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <vector>

namespace tandrel {

namespace {

// Calls f(codepoint, byte offset, byte length) for each scalar; false on invalid UTF-8.
template <class F>
bool for_each_scalar(std::string_view text, F&& f) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t pos = 0;
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    while (pos < size) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
        // utf8proc_iterate returns a negative code on bad input. By then f has already run for the
        // scalars before it, so callers must throw away what they gathered when this returns
        // false.
        if (n <= 0) return false;
        f(cp, static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
        pos += n;
    }
    return true;
}

bool is_white(utf8proc_int32_t cp) {
    // These control characters count as white space in Unicode but belong to the control category,
    // so the separator categories tested below would miss them.
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
            return true;
        default:
            break;
    }
    const auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
           cat == UTF8PROC_CATEGORY_ZP;
}

// One step of reading UTF-8 at `i`: a well-formed sequence, or the longest
// start of one that goes wrong (at least one byte), which counts as one
// ill-formed part.
struct Utf8Step {
    std::size_t len = 1;
    bool valid = false;
};

Utf8Step utf8_step(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return {1, true};
    std::size_t len = 0;
    // Only the second byte ever has a narrower range, so this pair of limits is enough; later
    // bytes use the full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        // Covers stray continuation bytes, 0xC0 and 0xC1, which could only start overlong forms,
        // and everything above 0xF4.
        return {1, false};
    }
    // Counts the bytes that fit so far. For E2 82 41 it stops at 2, so those two bytes form one
    // bad part and the 41 is read afresh as "A". The length is at least 1, which keeps the
    // callers' loops moving.
    std::size_t good = 1;
    while (good < len && i + good < text.size()) {
        const unsigned char next = byte(i + good);
        if (good == 1 ? (next < lo || next > hi) : (next < 0x80 || next > 0xBF)) break;
        ++good;
    }
    return {good, good == len};
}

bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offsets of every code point start, plus the end.
std::vector<std::size_t> code_point_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_utf8_continuation(text[i])) starts.push_back(i);
    }
    // The end offset makes the list one longer than the number of code points, and is there even
    // for empty text.
    starts.push_back(text.size());
    return starts;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (!step.valid) return false;
        i += step.len;
    }
    return true;
}

std::string trim_unicode(std::string_view text) {
    std::size_t first = std::string_view::npos, last = 0;
    const bool ok = for_each_scalar(text, [&](utf8proc_int32_t cp, std::size_t at, std::size_t n) {
        if (is_white(cp)) return;
        if (first == std::string_view::npos) first = at;
        // Moves past each non-white character, so white space between words stays and only the
        // tail after the last one is cut.
        last = at + n;
    });
    if (!ok) return std::string(text);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, last - first));
}

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool ok = for_each_scalar(text, [&](utf8proc_int32_t cp, std::size_t, std::size_t) {
        // Four bytes hold any UTF-8 character. Lower case can differ in length from the original,
        // so the result is built by appending rather than in place.
        utf8proc_uint8_t buf[4];
        const auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    });
    return ok ? out : std::string(text);
}

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            // The high four bits come first: "/" is 0x2F and becomes "%2F". The unsigned copy
            // matters, as a negative char would index outside the table.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (step.valid) {
            out.append(text.substr(i, step.len));
        } else {
            // The UTF-8 bytes of U+FFFD, written once for the whole bad part and not once per
            // byte.
            out += "\xEF\xBF\xBD";
        }
        i += step.len;
    }
    return out;
}

std::string without(std::string text, std::string_view part) {
    // An empty part would be found at the same place forever, and the loop below would not end.
    if (part.empty()) return text;
    // The search goes on from the cut and does not look back, so a match formed across the join
    // stays: taking "ab" out of "aabb" leaves "ab".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

std::string mask_addr(std::string_view address, bool full) {
    std::vector<std::size_t> starts = code_point_starts(address);
    std::size_t count = starts.size() - 1;
    if (full || count <= 14) return std::string(address);
    // Above 14 code points both indexes exist and the two ends cannot overlap. With 15, the first
    // 6 and those from index 11 on are kept, hiding 5.
    std::string out(address.substr(0, starts[6]));
    out += "…";
    out += address.substr(starts[count - 4]);
    return out;
}

}  // namespace tandrel
