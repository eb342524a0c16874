// How text takes up cells: graphemes (a base character with the marks that
// attach to it) and their display widths, as utf8proc measures them.
#pragma once

#include <cstddef>
#include <string_view>

namespace tk {

// One grapheme as a cell shows it and the columns it takes (0, 1 or 2).
struct Grapheme {
    std::string_view symbol;
    int width = 0;
};

// The symbol drawn for what must never reach the terminal: control
// characters and bytes that are not UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Reads the grapheme that starts at `pos` in `text` into `out` and moves
// `pos` past it; false at the end of the text. A control character or a byte
// that is not UTF-8 comes back as kReplacement of width 1, each on its own. A
// mark with nothing to attach to comes back with width 0 (not drawn).
bool next_grapheme(std::string_view text, std::size_t& pos, Grapheme& out);

// The columns `text` takes when drawn.
int display_width(std::string_view text);

}  // namespace tk
