#include "ui/tk/width.h"

#include <utf8proc.h>

#include <algorithm>

namespace tk {
namespace {

// A grapheme keeps at most this many code points in its cell; marks piled on
// beyond them are read past and dropped, so one cell never holds a long text.
constexpr int kMaxPointsPerCell = 16;

struct Point {
    utf8proc_int32_t cp = -1;  // -1: not UTF-8
    std::size_t len = 1;
};

Point read_point(std::string_view text, std::size_t pos) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) return Point{};
    return Point{cp, static_cast<std::size_t>(n)};
}

bool is_control(utf8proc_int32_t cp) {
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_CC;
}

}  // namespace

bool next_grapheme(std::string_view text, std::size_t& pos, Grapheme& out) {
    if (pos >= text.size()) return false;
    const auto first = static_cast<unsigned char>(text[pos]);
    // Plain ASCII, alone when the next byte cannot be a mark to attach.
    if (first >= 0x20 && first < 0x7f &&
        (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
        out = Grapheme{text.substr(pos, 1), 1};
        ++pos;
        return true;
    }
    const Point head = read_point(text, pos);
    if (head.cp < 0 || is_control(head.cp)) {
        out = Grapheme{kReplacement, 1};
        pos += head.len;
        return true;
    }
    const std::size_t start = pos;
    std::size_t kept_end = pos + head.len;
    int width = utf8proc_charwidth(head.cp);
    int points = 1;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t prev = head.cp;
    pos += head.len;
    while (pos < text.size()) {
        const Point next = read_point(text, pos);
        if (next.cp < 0 || is_control(next.cp)) break;
        if (utf8proc_grapheme_break_stateful(prev, next.cp, &state)) break;
        if (++points <= kMaxPointsPerCell) {
            width = std::max(width, utf8proc_charwidth(next.cp));
            kept_end = pos + next.len;
        }
        prev = next.cp;
        pos += next.len;
    }
    out = Grapheme{text.substr(start, kept_end - start), std::clamp(width, 0, 2)};
    return true;
}

int display_width(std::string_view text) {
    int width = 0;
    std::size_t pos = 0;
    Grapheme g;
    while (next_grapheme(text, pos, g)) width += g.width;
    return width;
}

}  // namespace tk
