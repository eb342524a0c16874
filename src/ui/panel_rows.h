// What the pool panels share: their cards' text as it is drawn and the rows
// it takes, the slice of a member list that fits below the top lines of the
// window and the syndicate, and how old a pool record is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/tk/block.h"
#include "ui/tk/buffer.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/rect.h"
#include "ui/tk/text.h"

namespace tandrel {

// A pool card's lines as they are drawn inside its borders: wrapped at words
// with their leading blanks kept, or a line a row cut at the edge.
tk::Paragraph card_text(tk::Text lines, bool wrap);

// Rows a card takes at `width` around `text`: the text as it is drawn between
// the borders, and the borders.
int card_rows(const tk::Paragraph& text, int width);

// Rows a card of top lines over a member table takes at `width` with every
// member in view: the card around the top lines, the column header and a row
// per member.
int top_and_table_rows(const tk::Paragraph& top, std::size_t members, int width);

// The member rows shown under a top part of `top_rows` rows and a column
// header, in `inner_height` rows: the first row shown, clamped so that the
// last members fill the table, how many fit, and the title's scroll note
// (" · ↑↓ 31–40 of 40"), empty when all fit or nothing does.
struct ListWindow {
    std::size_t first = 0;
    std::size_t visible = 0;
    std::string note;
};
ListWindow list_window(std::size_t count, int inner_height, int top_rows, std::size_t scroll);

// Seconds from a record's Unix time to `unix_secs`; 0 when the record is
// from the future or the clock reads before 1970.
std::uint64_t age_secs(std::int64_t unix_secs, std::uint64_t then);

// Draws the panel: the card, its top lines in their `top_rows` rows and the
// member table, cut at the bottom, in what is left.
void render_top_and_table(tk::Buffer& frame, tk::Rect area, const tk::Block& card,
                          const tk::Paragraph& top, int top_rows, tk::Text table);

}  // namespace tandrel
