#include "ui/panel_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ui/tk/layout.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"

namespace tandrel {

int wrapped_rows(std::size_t chars, int width) {
    const long long c = static_cast<long long>(chars);
    const long long w = std::max(width, 0);
    return static_cast<int>((c + w + 7) / std::max<long long>(w, 1));
}

std::size_t line_chars(const tk::Line& line) {
    std::size_t n = 0;
    for (const tk::Span& s : line.spans) n += tk::scalar_count(s.text);
    return n;
}

ListWindow list_window(std::size_t count, int inner_height, int top_rows, std::size_t scroll) {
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
    if (unix_secs <= 0) return 0;
    const auto now = static_cast<std::uint64_t>(unix_secs);
    return now > then ? now - then : 0;
}

void render_top_and_table(tk::Buffer& frame, tk::Rect area, const tk::Block& card, tk::Text top,
                          int top_rows, tk::Text table) {
    tk::render(card, area, frame);
    const auto parts = tk::split(tk::inner(card, area), tk::Direction::Vertical,
                                 {tk::exactly(top_rows), tk::at_least(0)});
    tk::Paragraph upper;
    upper.text = std::move(top);
    upper.wrap = tk::Wrap{.trim = false};
    tk::render(upper, parts[0], frame);
    tk::Paragraph lower;
    lower.text = std::move(table);
    tk::render(lower, parts[1], frame);
}

}  // namespace tandrel
