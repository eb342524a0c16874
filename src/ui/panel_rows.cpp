/*
 * Does the row arithmetic the pool cards share and draws a card with top lines above a member
 * table. card_rows and top_and_table_rows measure an uncut card, while list_window picks the
 * members that fit a real one. Give list_window and render_top_and_table the same top_rows, or the
 * rows picked won't match the space left for them.
 */
#include "ui/panel_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/widgets.h"

namespace tandrel {

tk::Paragraph card_text(tk::Text lines, bool wrap) {
    tk::Paragraph p;
    p.text = std::move(lines);
    if (wrap) p.wrap = tk::Wrap{.trim = false};
    return p;
}

int card_rows(const tk::Paragraph& text, int width) {
    tk::Paragraph framed = text;
    // Every card has the same borders, its title standing on the top one.
    framed.block = card("", palette::kDim);
    return tk::line_count(framed, width);
}

int top_and_table_rows(const tk::Paragraph& top, std::size_t members, int width) {
    return card_rows(top, width) + 1 + static_cast<int>(members);
}

ListWindow list_window(std::size_t count, int inner_height, int top_rows, std::size_t scroll) {
    // Signed and wide, so a window too short for the top lines goes negative and is clamped to 0
    // before the unsigned cast. With 25 members, 12 inner rows, 3 top rows and scroll 20, 8 fit,
    // first is 17 and the note reads 18–25 of 25.
    const long long free_rows = static_cast<long long>(inner_height) - (top_rows + 1LL);
    ListWindow w;
    w.visible = static_cast<std::size_t>(std::max(free_rows, 0LL));
    w.first = std::min(scroll, count > w.visible ? count - w.visible : 0);
    if (free_rows > 0 && count > w.visible) {
        w.note = fmt::format(" · ↑↓ {}–{} of {}", w.first + 1, std::min(w.first + w.visible, count),
                             count);
    }
    return w;
}

std::uint64_t age_secs(std::int64_t unix_secs, std::uint64_t then) {
    // Checked before the cast, which would turn a negative clock into a huge age.
    if (unix_secs <= 0) return 0;
    const auto now = static_cast<std::uint64_t>(unix_secs);
    return now > then ? now - then : 0;
}

void render_top_and_table(tk::Buffer& frame, tk::Rect area, const tk::Block& card,
                          const tk::Paragraph& top, int top_rows, tk::Text table) {
    tk::render(card, area, frame);
    const auto parts = tk::split(tk::inner(card, area), tk::Direction::Vertical,
                                 {tk::exactly(top_rows), tk::at_least(0)});
    tk::render(top, parts[0], frame);
    // No wrap is set, so a member keeps to the one row list_window counted.
    tk::Paragraph lower;
    lower.text = std::move(table);
    tk::render(lower, parts[1], frame);
}

}  // namespace tandrel
