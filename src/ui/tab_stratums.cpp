#include "ui/tab_stratums.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pool_mode.h"
#include "ui/mode_texts.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/list.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

// Two lines of text and an empty one that sets entries apart.
constexpr int kEntryRows = 3;
constexpr int kEntryTextRows = 2;
// The name's column and the URL's narrowest, a blank before the next
// column included.
constexpr std::size_t kNameColumn = 38;
constexpr std::size_t kUrlColumnMin = 26;
// The rest of an entry's first line: the mark, the glyph (up to two cells
// wide) and its blank, the name, the network, "custom  " and "● LIVE".
constexpr std::size_t kBesideUrl = 3 + 3 + kNameColumn + 10 + 8 + 6;

// `text` in at most `room` characters, its end cut and marked "…".
std::string cut_end(std::string_view text, std::size_t room) {
    if (tk::scalar_count(text) <= room) return std::string(text);
    if (room == 0) return {};
    return std::string(tk::cut_scalars(text, room - 1)) + "…";
}

// The URLs' column: wide enough for the longest, as far as the card leaves
// room beside the other columns, and never narrower than it always was.
std::size_t url_column(const std::vector<Stratum>& stratums, int inner_width) {
    std::size_t longest = 0;
    for (const Stratum& s : stratums) longest = std::max(longest, tk::scalar_count(s.url));
    const auto width = static_cast<std::size_t>(std::max(inner_width, 0));
    const std::size_t room = width > kBesideUrl ? width - kBesideUrl : 0;
    return std::max(kUrlColumnMin, std::min(longest + 1, room));
}

tk::Text entry_item(const Stratum& s, bool selected, bool under_cursor, std::size_t url_width) {
    const PoolMode mode = pool_mode(s.url, s.name);
    const tk::Color color = mode_color(mode);

    tk::Line first;
    const char* marker = selected ? " ● " : under_cursor ? " › " : "   ";
    first.spans.push_back(span(marker, fg(selected ? palette::kAccent : color)));
    first.spans.push_back(span(fmt::format("{} ", mode_glyph(mode))));
    // Name and URL are cut one short of their columns: a blank always
    // follows each.
    first.spans.push_back(
        span(tk::pad_left_aligned(cut_end(s.name, kNameColumn - 1), kNameColumn),
             selected ? tk::Style{.fg = color, .bold = true} : fg(palette::kNearWhite)));
    first.spans.push_back(
        span(tk::pad_left_aligned(cut_url(s.url, url_width - 1), url_width), fg(palette::kMuted)));
    first.spans.push_back(span(tk::pad_left_aligned(s.network, 10), fg(palette::kAmber)));
    first.spans.push_back(span(s.custom ? "custom  " : "        ", fg(palette::kDim)));
    if (selected) first.spans.push_back(span("● LIVE", fg(palette::kAccent)));

    tk::Line second;
    second.spans.push_back(span("      "));
    second.spans.push_back(
        span(tk::pad_left_aligned(tagline_at(mode, s.url, s.name), 30) + "  ", fg(color)));
    second.spans.push_back(span(payout_named(mode, s.url, s.name), fg(palette::kMuted)));

    return tk::Text{std::move(first), std::move(second), tk::Line{}};
}

tk::Line keys_line() {
    const tk::Style muted = fg(palette::kMuted);
    const tk::Style key = fg(palette::kAccent);
    tk::Line line;
    line.spans = {
        span("  ↑↓ move · ", muted),
        span("Enter", key),
        span(" switch LIVE (no restart) · ", muted),
        span("e", key),
        span(" edit address (your own gateway) · ", muted),
        span("a", key),
        span(" add custom  name,host:port,network · ", muted),
        span("d", key),
        span(" delete custom", muted),
    };
    return line;
}

}  // namespace

std::string cut_url(std::string_view url, std::size_t room) {
    if (tk::scalar_count(url) <= room) return std::string(url);
    const std::size_t colon = url.rfind(':');
    if (colon != std::string_view::npos && colon > 0) {
        const std::string_view port = url.substr(colon);
        const std::size_t port_room = tk::scalar_count(port);
        // At least one character of the host before the mark.
        if (port_room + 2 <= room) {
            return std::string(tk::cut_scalars(url.substr(0, colon), room - port_room - 1)) + "…" +
                   std::string(port);
        }
    }
    return cut_end(url, room);
}

std::size_t stratums_first_shown(std::size_t cursor, std::size_t entries, int rows) {
    if (entries == 0) return 0;
    const std::size_t at = std::min(cursor, entries - 1);
    // The last entry's empty line may fall off the bottom: nothing follows it.
    const long long need = at + 1 == entries ? kEntryTextRows : kEntryRows;
    const long long room = static_cast<long long>(rows) - need;
    if (room < 0) return at;
    const auto above = static_cast<std::size_t>(room / kEntryRows);
    return at > above ? at - above : 0;
}

void render_stratums(tk::Buffer& frame, tk::Rect area, const App& app) {
    const auto parts = tk::split(area, tk::Direction::Vertical, {tk::at_least(3), tk::exactly(3)});
    const std::vector<Stratum>& stratums = app.config.stratums;
    const std::size_t n = stratums.size();
    // A cursor left past the end by a deletion marks the last entry.
    const std::size_t cursor = n == 0 ? 0 : std::min(app.cursor, n - 1);

    tk::List list;
    list.block =
        card("STRATUMS · same BLAKE2b chain, pick where your hashrate goes", palette::kAccent);
    const tk::Rect inside = tk::inner(*list.block, parts[0]);
    const std::size_t url_width = url_column(stratums, inside.width);
    for (std::size_t i = 0; i < n; ++i) {
        list.items.push_back(
            entry_item(stratums[i], i == app.config.selected, i == cursor, url_width));
    }
    tk::ListState state;
    state.offset = stratums_first_shown(cursor, n, inside.height);
    tk::render(list, state, parts[0], frame);

    if (n > 0 && !tk::is_empty(inside)) {
        const long long y = inside.y + static_cast<long long>(cursor - state.offset) * kEntryRows;
        const tk::Rect rows{inside.x, static_cast<int>(y), inside.width, kEntryTextRows};
        tk::set_style(frame, tk::intersect(rows, inside), tk::Style{.bg = palette::kCursorRow});
    }

    tk::Paragraph hints;
    hints.text.push_back(keys_line());
    hints.block = card("", palette::kMuted);
    tk::render(hints, parts[1], frame);
}

}  // namespace tandrel
