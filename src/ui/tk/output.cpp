#include "ui/tk/output.h"

#include <charconv>
#include <cstddef>

namespace tk {
namespace {

void append_number(std::string& out, int n) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// ";38;2;r;g;b", ";31", ";39" and so on; `base` is 30 for the foreground and
// 40 for the background.
void append_color(std::string& out, const Color& c, int base) {
    using K = Color::Kind;
    out += ';';
    if (c.kind == K::Rgb) {
        append_number(out, base + 8);
        out += ";2;";
        append_number(out, c.r);
        out += ';';
        append_number(out, c.g);
        out += ';';
        append_number(out, c.b);
        return;
    }
    if (c.kind == K::Default) return append_number(out, base + 9);
    const int index = static_cast<int>(c.kind) - static_cast<int>(K::Black);
    append_number(out, index < 8 ? base + index : base + 60 + index - 8);
}

bool same_look(const Cell& a, const Cell& b) {
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.reversed == b.reversed;
}

// Every attribute is set afresh from a reset, so nothing depends on what the
// terminal held before.
void append_sgr(std::string& out, const Cell& c) {
    out += "\x1b[0";
    if (c.bold) out += ";1";
    if (c.reversed) out += ";7";
    append_color(out, c.fg, 30);
    append_color(out, c.bg, 40);
    out += 'm';
}

void append_move(std::string& out, int x, int y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

}  // namespace

std::string diff_frames(const Buffer& prev, const Buffer& next) {
    if (!(prev.area == next.area)) return full_frame(next);
    std::string out;
    const Cell plain;  // the look the terminal has after a reset
    const Cell* look = nullptr;
    int cursor_x = -1, cursor_y = -1;
    const int w = next.area.width;
    const std::size_t count = next.cells.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Cell& cell = next.cells[i];
        if (cell == prev.cells[i] || cell.symbol.empty()) continue;
        const int x = next.area.x + static_cast<int>(i % static_cast<std::size_t>(w));
        const int y = next.area.y + static_cast<int>(i / static_cast<std::size_t>(w));
        if (x != cursor_x || y != cursor_y) append_move(out, x, y);
        if (look == nullptr ? !same_look(cell, plain) : !same_look(cell, *look)) {
            append_sgr(out, cell);
        }
        look = &cell;
        out += cell.symbol;
        // After a two-column grapheme the next cell is placed afresh: a
        // terminal that measures it otherwise must not shift the whole row.
        const bool wide = i + 1 < count && next.cells[i + 1].symbol.empty();
        cursor_x = wide ? -1 : x + 1;
        cursor_y = y;
    }
    if (look != nullptr && !same_look(*look, plain)) out += "\x1b[0m";
    return out;
}

std::string full_frame(const Buffer& next) {
    return "\x1b[0m\x1b[H\x1b[2J" + diff_frames(blank_buffer(next.area), next);
}

}  // namespace tk
