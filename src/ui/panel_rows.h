// What the two pool panels with a member table (the window and the
// syndicate) share: the rows their wrapped top lines take, the slice of the
// member list that fits below, and how old a pool record is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/tk/block.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"
#include "ui/tk/text.h"

namespace tandrel {

// Rows a wrapped line of `chars` characters is given at inner width `width`:
// ⌈(chars + 8) / width⌉, the slack for the words a wrap moves down.
int wrapped_rows(std::size_t chars, int width);

// The characters of all the line's spans together.
std::size_t line_chars(const tk::Line& line);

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

// Draws the panel: the card, its top lines wrapped in their `top_rows` rows
// and the member table, cut at the bottom, in what is left.
void render_top_and_table(tk::Buffer& frame, tk::Rect area, const tk::Block& card, tk::Text top,
                          int top_rows, tk::Text table);

}  // namespace tandrel
