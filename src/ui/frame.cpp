#include "ui/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/settings.h"
#include "core/version.h"
#include "ui/keys.h"
#include "ui/tab_data.h"
#include "ui/tab_help.h"
#include "ui/tab_learn.h"
#include "ui/tab_mine.h"
#include "ui/tab_network.h"
#include "ui/tab_rig.h"
#include "ui/tab_setup.h"
#include "ui/tab_stratums.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/width.h"

namespace tandrel {

namespace {

constexpr std::array<std::string_view, kTabCount> kTabNames{"MINE",    "DATA",  "STRATUMS", "LEARN",
                                                            "NETWORK", "SETUP", "HELP",     "RIG"};

constexpr std::string_view kPromptHints = "   Enter=ok  Esc=cancel";

// The typed text keeps at least this many columns (or all it needs, when
// less) before the hints, and then the prompt label, give way to it.
constexpr int kMinInputColumns = 20;

// A key in accent green followed by what it does in muted.
void add_hint(tk::Line& line, std::string key, std::string words) {
    line.spans.push_back(span(std::move(key), fg(palette::kAccent)));
    line.spans.push_back(span(std::move(words), fg(palette::kMuted)));
}

tk::Line key_hints(const App& app, const Stats& stats) {
    tk::Line line;
    line.spans.push_back(span(" 1-7 ", tk::Style{.fg = palette::kBlack, .bg = palette::kAccent}));
    line.spans.push_back(span(" tabs · ", fg(palette::kMuted)));
    add_hint(line, "Tab", " next · ");
    const bool list_tab = app.tab == Tab::Mine || app.tab == Tab::Network;
    if (list_tab && stats.mode == PoolMode::Pellix) add_hint(line, "↑↓", " coinbase list · ");
    if (list_tab && stats.mode == PoolMode::Orvants) add_hint(line, "↑↓", " window list · ");
    const std::size_t n = stats.groups.size();
    if (n >= 2) {
        // view_group can be stale after the plan shrank.
        const std::size_t viewed = std::min(stats.view_group, n - 1) + 1;
        add_hint(line, "g",
                 stats.overview ? fmt::format(" groups ({}) · ", n)
                                : fmt::format(" group {}/{} · ", viewed, n));
    }
    if (stats.update_available) {
        line.spans.push_back(span("u", fg(palette::kPink, true)));
        line.spans.push_back(
            span(fmt::format(" update to v{} · ", stats.latest_version), fg(palette::kPink)));
    }
    add_hint(line, "p", stats.paused ? " resume · " : " pause · ");
    add_hint(line, "q", " quit");
    return line;
}

int text_columns(const PromptView& v) {
    return tk::display_width(v.head) + tk::display_width(v.at.empty() ? "_" : v.at) +
           tk::display_width(v.tail);
}

// Draws the open prompt on one row, never wrapped: when the row is short the
// hints go first, then the label is cut, so the end of the typed text and
// the cursor always stay in sight. Returns the column after the last cell,
// or nothing when the hints had to go (the row has no room to spare then).
std::optional<int> draw_prompt(tk::Buffer& buf, tk::Rect area, const App& app) {
    const int width = std::max(area.width, 0);
    const int end = area.x + width;
    const auto whole = prompt_view(app, std::numeric_limits<int>::max() / 2);
    if (!whole) return std::nullopt;

    const std::string label = fmt::format(" {} > ", whole->label);
    const int label_w = tk::display_width(label);
    const int hints_w = tk::display_width(kPromptHints);
    const int want = std::min(text_columns(*whole), kMinInputColumns);

    const bool show_hints = width - label_w - hints_w >= want;
    const int label_room = show_hints ? label_w : std::clamp(width - want, 0, label_w);
    const int input_room = width - label_room - (show_hints ? hints_w : 0);

    const tk::Style on_yellow{.fg = palette::kBlack, .bg = palette::kYellow};
    int x = area.x;
    if (label_room == label_w) {
        x = tk::set_string(buf, x, area.y, label, on_yellow, label_room);
    } else {
        // Cut the label's words, keep the ">" that marks where typing goes.
        constexpr std::string_view kCutEnd = "… > ";
        const int tail_w = tk::display_width(kCutEnd);
        if (label_room > tail_w) {
            const std::string head = fmt::format(" {}", whole->label);
            x = tk::set_string(buf, x, area.y, head, on_yellow, label_room - tail_w);
            x = tk::set_string(buf, x, area.y, kCutEnd, on_yellow, area.x + label_room - x);
        } else if (label_room >= 2) {
            const std::string mark =
                std::string(static_cast<std::size_t>(label_room - 2), ' ') + "> ";
            x = tk::set_string(buf, x, area.y, mark, on_yellow, label_room);
        }
    }

    const auto view = prompt_view(app, std::max(input_room, 1));
    const tk::Style typed = fg(palette::kYellow);
    x = tk::set_string(buf, x, area.y, view->head, typed, end - x);
    if (view->at.empty()) {
        x = tk::set_string(buf, x, area.y, "_", typed, end - x);
    } else {
        tk::Style under = typed;
        under.reversed = true;
        x = tk::set_string(buf, x, area.y, view->at, under, end - x);
    }
    x = tk::set_string(buf, x, area.y, view->tail, typed, end - x);
    if (!show_hints) return std::nullopt;
    return tk::set_string(buf, x, area.y, kPromptHints, fg(palette::kMuted), end - x);
}

std::string version_text() {
    return fmt::format("tandrelMiner v{} ", running_version());
}

void draw_version(tk::Buffer& buf, tk::Rect area) {
    tk::Paragraph version;
    version.text.push_back(tk::line_of(version_text(), fg(palette::kMuted)));
    version.align = tk::Align::Right;
    tk::render(version, area, buf);
}

void render_body(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats,
                 Instant now) {
    switch (app.tab) {
        case Tab::Mine:
            render_mine(frame, area, stats, app.scroll, unix_now(), now);
            return;
        case Tab::Data:
            render_data(frame, area, stats, now);
            return;
        case Tab::Stratums:
            render_stratums(frame, area, app);
            return;
        case Tab::Learn:
            render_learn(frame, area, app.learn_page);
            return;
        case Tab::Network:
            render_network(frame, area, app, stats, unix_now());
            return;
        case Tab::Setup:
            render_setup(frame, area, app);
            return;
        case Tab::Help:
            render_help(frame, area, settings());
            return;
        case Tab::Rig:
            render_rig(frame, area, app, stats);
            return;
    }
}

}  // namespace

tk::Line tab_bar(Tab current) {
    tk::Line line;
    line.spans.push_back(span("Tandrel ", fg(palette::kAccent, true)));
    for (std::size_t i = 0; i < kTabNames.size(); ++i) {
        std::string text = fmt::format(" {}·{} ", i + 1, kTabNames[i]);
        const bool is_current = static_cast<std::size_t>(current) == i;
        line.spans.push_back(
            span(std::move(text),
                 is_current ? tk::Style{.fg = palette::kBlack, .bg = palette::kAccent, .bold = true}
                            : fg(palette::kMuted)));
    }
    return line;
}

namespace {

// The first row of a line wrapped at word boundaries, leading blanks trimmed.
void draw_first_row(tk::Buffer& frame, tk::Rect row, tk::Line line) {
    tk::Paragraph left;
    left.text.push_back(std::move(line));
    left.wrap = tk::Wrap{.trim = true};
    tk::render(left, row, frame);
}

tk::Line status_line(const App& app) {
    return tk::line_of(app.status, fg(palette::kAmber));
}

// Rows a frame needs to keep one body row with a status row above an open
// prompt: the tab bar, the body, the status and the footer.
constexpr int kRowsForStatusAbovePrompt = 4;

}  // namespace

void render_footer(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats) {
    if (tk::is_empty(area)) return;
    const tk::Rect row{area.x, area.y, area.width, 1};
    if (app.input_mode) {
        const std::optional<int> after = draw_prompt(frame, row, app);
        if (after && *after + tk::display_width(version_text()) <= tk::right(row)) {
            draw_version(frame, row);
        }
        return;
    }
    draw_first_row(frame, row, app.status.empty() ? key_hints(app, stats) : status_line(app));
    draw_version(frame, row);
}

void ui(tk::Buffer& frame, const App& app, const Stats& stats, Instant now) {
    // The prompt takes the footer, so a status set with it (what to type)
    // shows on the row above.
    const bool status_above =
        app.input_mode && !app.status.empty() && frame.area.height >= kRowsForStatusAbovePrompt;
    const auto rows = tk::split(
        frame.area, tk::Direction::Vertical,
        {tk::exactly(1), tk::at_least(1), tk::exactly(status_above ? 1 : 0), tk::exactly(1)});
    tk::set_line(frame, rows[0].x, rows[0].y, tab_bar(app.tab), rows[0].width);
    render_body(frame, rows[1], app, stats, now);
    if (status_above) draw_first_row(frame, rows[2], status_line(app));
    render_footer(frame, rows[3], app, stats);
}

}  // namespace tandrel
