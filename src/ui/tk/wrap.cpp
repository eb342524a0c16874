/*
 * Packs a line's graphemes greedily into rows: each pass takes a run of blanks and the word after
 * it, then either adds both to the open row or closes that row and starts the next with the word
 * alone.
 */
#include "ui/tk/wrap.h"

#include <cstddef>

namespace tk {
namespace {

// Only the plain space counts, so a no-break space stays inside its word.
bool is_blank(const Piece& p) {
    return p.g.symbol == " ";
}

struct Rows {
    int width;
    std::vector<Row> done;
    Row cur;
    int cur_w = 0;

    void end_row() {
        done.push_back(std::move(cur));
        cur.clear();
        cur_w = 0;
    }

    // Piece by piece, starting a new row whenever the next one does not fit.
    void place_breaking(const Row& all, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const int w = all[i].g.width;
            if (w > width) continue;  // can never be shown at this width
            // A piece that passed the check above fits an empty row, so this closes only rows that
            // hold something.
            if (cur_w + w > width) end_row();
            cur.push_back(all[i]);
            cur_w += w;
        }
    }
};

int width_of(const Row& all, std::size_t from, std::size_t to) {
    int w = 0;
    for (std::size_t i = from; i < to; ++i) w += all[i].g.width;
    return w;
}

}  // namespace

Row pieces_of(const Line& line) {
    Row row;
    for (const Span& span : line.spans) {
        const Style style = patch(line.style, span.style);
        std::size_t pos = 0;
        Grapheme g;
        while (next_grapheme(span.text, pos, g)) {
            if (g.width > 0) row.push_back(Piece{g, style});
        }
    }
    return row;
}

int row_width(const Row& row) {
    return width_of(row, 0, row.size());
}

std::vector<Row> wrap_line(const Line& line, int width, bool trim) {
    if (width <= 0) return {};
    const Row all = pieces_of(line);
    const std::size_t n = all.size();
    Rows rows{width, {}, {}};

    std::size_t i = 0;
    while (i < n && is_blank(all[i])) ++i;
    if (!trim) rows.place_breaking(all, 0, i);

    while (i < n) {
        std::size_t word = i;
        while (word < n && is_blank(all[word])) ++word;
        std::size_t end = word;
        while (end < n && !is_blank(all[end])) ++end;
        if (word == end) break;  // blanks at the end of the line
        const int word_w = width_of(all, word, end);
        // At width 5 "ab cd" fits as 2 + 1 + 2; at width 4 it does not, so cd opens a new row and
        // the blank is dropped.
        const int gap_w = rows.cur.empty() ? 0 : width_of(all, i, word);
        if (rows.cur_w + gap_w + word_w <= width) {
            if (!rows.cur.empty()) rows.place_breaking(all, i, word);
            rows.place_breaking(all, word, end);
        } else {
            // The long word starts on a fresh row and is split there if need be: "abcdef" at width
            // 4 gives "abcd", and "ef" stays open for the next word.
            if (!rows.cur.empty()) rows.end_row();
            rows.place_breaking(all, word, end);
        }
        i = end;
    }
    // The last row is still open here; a line that placed nothing gets its one empty row.
    if (!rows.cur.empty() || rows.done.empty()) rows.end_row();
    return std::move(rows.done);
}

}  // namespace tk
