/*
 * Draws the grid of workers against pools, with the running groups, the key hints and the apply
 * state below it. render_rig turns the indexes from rig_pools into one vector of columns; both
 * header lines and each worker row walk that same vector, so a cell matches its header purely by
 * position. The lines share one width scheme, 44 columns on the left and then 16 per pool, and a
 * change to one line's widths has to be made in the others too. App and Stats are only read here,
 * so an edit shows at the next draw.
 */
#include "ui/tab_rig.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pool_mode.h"
#include "core/stratums.h"
#include "core/text.h"
#include "ui/rig_split.h"
#include "ui/theme.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr std::size_t kCellWidth = 16;
constexpr std::size_t kWorkerWidth = 30;
// A one-digit worker index, a space and 28 characters of name fill the 30 columns of kWorkerWidth
// exactly.
constexpr std::size_t kWorkerNameChars = 28;
constexpr std::size_t kLabelChars = 14;

tk::Style bold(tk::Color color) {
    return tk::Style{.fg = color, .bold = true};
}

std::string centred(std::string_view text) {
    return tk::pad_centred(text, kCellWidth);
}

// The short name under a column's mode: the stratum's own words without the
// product and window-pool prefixes or a remark, and what the entry is to the
// user (the selected one, or one still waiting for its gateway).
std::string column_label(const Config& config, std::size_t index, PoolMode mode) {
    const Stratum& s = config.stratums[index];
    std::string label = without(without(s.name, "Tandrel · "), "ORVANTS · ");
    // Cuts at the first " (": "ORVANTS · Home (slow)" has already lost its prefix and ends up as
    // "Home".
    if (auto remark = label.find(" ("); remark != std::string::npos) label.resize(remark);
    label = trim_unicode(label);
    // The mode's name already stands in the header line above, so a label that only repeats it, in
    // whatever case, is dropped to leave room for the tag.
    if (lower_ascii(label) == lower_ascii(mode_name(mode))) {
        label.clear();
    } else {
        label = std::string(tk::cut_scalars(label, kLabelChars));
    }
    std::string tag;
    // Being selected comes first: a selected entry that still has a placeholder URL is tagged
    // "selected", not "set URL first".
    if (index == config.selected) {
        tag = "selected";
    } else if (is_placeholder(s.url)) {
        tag = "set URL first";
    }
    // The separator appears only between two non-empty parts. The cell's 16 characters hold
    // "selected" whole beside a label of up to five: 5 + 3 + 8.
    std::string both =
        label.empty() || tag.empty() ? label + tag : fmt::format("{} · {}", label, tag);
    return std::string(tk::cut_scalars(both, kCellWidth));
}

// The stratum field is an index into config.stratums, not the column's place on screen; the cursor
// counts places. The mode is worked out once per draw and shared by headers and cells.
struct Column {
    std::size_t stratum;
    PoolMode mode;
};

tk::Line header_modes(const std::vector<Column>& columns, std::size_t cursor) {
    tk::Line line;
    // The left part is 2 blanks, 30 for the worker, 1 blank, 9 for the speed and 2 blanks: 44
    // columns.
    line.spans.push_back(
        tk::Span{fmt::format("  {} {}  ", tk::pad_left_aligned("WORKER", kWorkerWidth),
                             tk::pad_right_aligned("NOW", 9)),
                 fg(palette::kMuted)});
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const PoolMode mode = columns[c].mode;
        const std::string text = centred(fmt::format("{} {}", mode_glyph(mode), mode_name(mode)));
        line.spans.push_back(
            tk::Span{text, c == cursor ? bold(mode_color(mode)) : fg(palette::kMuted)});
    }
    return line;
}

tk::Line header_labels(const Config& config, const std::vector<Column>& columns,
                       std::size_t cursor) {
    tk::Line line;
    // These 44 blanks stand in for the left part of header_modes, so the labels land under their
    // modes.
    line.spans.push_back(tk::Span{std::string(44, ' '), fg(palette::kMuted)});
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string text = centred(column_label(config, columns[c].stratum, columns[c].mode));
        line.spans.push_back(
            tk::Span{text, c == cursor ? fg(mode_color(columns[c].mode)) : fg(palette::kDim)});
    }
    return line;
}

tk::Line worker_row(const App& app, const Stats& stats, const std::vector<Column>& columns,
                    std::size_t worker, bool cursor_row, std::size_t cursor_col) {
    const Config& config = app.config;
    tk::Line line;
    line.spans.push_back(tk::Span{cursor_row ? "▶ " : "  ", fg(palette::kAccent)});
    const std::string label =
        fmt::format("{} {}", worker, tk::cut_scalars(stats.worker_names[worker], kWorkerNameChars));
    line.spans.push_back(tk::Span{tk::pad_left_aligned(label, kWorkerWidth),
                                  cursor_row ? bold(palette::kNearWhite) : fg(palette::kMuted)});
    // The speeds can be a shorter list than the names; a worker without one yet shows 0.00 instead
    // of reading past the end.
    const double ghs = worker < stats.worker_ghs.size() ? stats.worker_ghs[worker] : 0.0;
    // Five columns of number and seven of unit and blanks make 12, which with the marker's 2 and
    // the label's 30 reach the headers' 44.
    line.spans.push_back(tk::Span{fmt::format("{:>5.2f} GH/s  ", ghs), fg(palette::kMuted)});

    const Split split = split_of(config, worker);
    const bool has_entry = config.gpu_pools.contains(worker);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // A split may name the same pool more than once, so its weights are added up for the cell.
        double weight = 0;
        for (const auto& [pool, w] : split) {
            if (pool == columns[c].stratum) weight += w;
        }
        tk::Span cell;
        // The limit matches the rounding of the printed number: 0.6 prints as 1%, while 0.5 or
        // less would print as 0% and gets the bare dot instead.
        if (weight > 0.5 && has_entry) {
            cell = tk::Span{centred(fmt::format("{:.0f}%", weight)),
                            bold(mode_color(columns[c].mode))};
        } else if (weight > 0.5) {
            // The dot after the percent sign and the muted colour mark a share the worker has by
            // default, without an entry of its own in gpu_pools.
            cell = tk::Span{centred(fmt::format("{:.0f}%·", weight)), fg(palette::kMuted)};
        } else {
            cell = tk::Span{centred("·"), fg(palette::kDim)};
        }
        // Set last, on top of whichever style was chosen, so the cursor cell keeps its colour and
        // weight.
        if (cursor_row && c == cursor_col) cell.style.reversed = true;
        line.spans.push_back(std::move(cell));
    }
    return line;
}

// Shows what the sessions are doing now, from Stats, whereas the grid shows what the config asks
// for; the two can differ until an edit has been applied.
tk::Line groups_line(const Stats& stats) {
    tk::Line line;
    line.spans.push_back(tk::Span{"  per pool now   ", fg(palette::kMuted)});
    if (stats.groups.empty()) {
        line.spans.push_back(tk::Span{"—", fg(palette::kMuted)});
        return line;
    }
    for (std::size_t i = 0; i < stats.groups.size(); ++i) {
        const SessionView& g = stats.groups[i];
        if (i > 0) line.spans.push_back(tk::Span{"  ·  ", fg(palette::kMuted)});
        line.spans.push_back(
            tk::Span{fmt::format("{} {}", mode_glyph(g.mode), without(g.name, "Tandrel · ")),
                     fg(mode_color(g.mode))});
        line.spans.push_back(
            tk::Span{fmt::format(" {:.1f} GH/s · {} acc", g.hashrate_ghs, g.shares_accepted),
                     fg(palette::kMuted)});
        // The group's own error text is preferred; "offline" fills in when there is none.
        if (!g.connected) {
            line.spans.push_back(tk::Span{
                fmt::format(" ○ {}", g.error.empty() ? "offline" : g.error), fg(palette::kAmber)});
        }
    }
    return line;
}

}  // namespace

void render_rig(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats) {
    const Config& config = app.config;
    // The selected index may lie outside the list; the title then shows "?" for the network.
    const bool in_range = config.selected < config.stratums.size();
    std::vector<Column> columns;
    // rig_key builds its pools from the same call, so a value of rig_col means the same pool when
    // drawn and when edited.
    for (std::size_t index : rig_pools(config)) {
        const Stratum& s = config.stratums[index];
        columns.push_back(Column{index, pool_mode(s.url, s.name)});
    }
    const std::size_t workers = stats.worker_names.size();
    // The cursors may point past a list that shrank; they are clamped here,
    // never stored back.
    const std::size_t row = workers == 0 ? 0 : std::min(app.rig_row, workers - 1);
    // With no columns, size() - 1 would wrap round to a huge index, so the empty case gives 0 by
    // itself.
    const std::size_t col =
        std::min(app.rig_col, columns.empty() ? std::size_t{0} : columns.size() - 1);

    tk::Paragraph p;
    p.block =
        card(fmt::format("RIG · who mines where · {} workers × {} pools on {}", workers,
                         columns.size(), in_range ? config.stratums[config.selected].network : "?"),
             palette::kAccent);
    // The columns are aligned by leading blanks, such as the 44 before the labels, so wrapping
    // must not trim them.
    p.wrap = tk::Wrap{.trim = false};
    tk::Text& text = p.text;
    text.push_back(header_modes(columns, col));
    text.push_back(header_labels(config, columns, col));
    if (workers == 0) {
        text.push_back(
            tk::line_of("  no workers yet — the grinders are starting…", fg(palette::kMuted)));
    }
    for (std::size_t w = 0; w < workers; ++w) {
        text.push_back(worker_row(app, stats, columns, w, w == row, col));
    }
    text.emplace_back();
    text.push_back(groups_line(stats));
    text.emplace_back();

    tk::Line keys;
    add_key_hint(keys, "↑↓", "worker   ");
    add_key_hint(keys, "←→", "pool   ");
    add_key_hint(keys, "Enter", "whole worker here   ");
    add_key_hint(keys, "+ / −", "move 10% of its power   ");
    add_key_hint(keys, "0", "back to the selected stratum");
    text.push_back(std::move(keys));

    tk::Line more;
    add_key_hint(more, "a", "everyone here   ");
    add_key_hint(more, "c", "clear all   ");
    more.spans.push_back(tk::Span{
        "    a worker with no assignment mines the selected stratum (shown as 100%·) · one pool "
        "session per column in use · a split worker alternates its sweeps in that proportion",
        fg(palette::kMuted)});
    text.push_back(std::move(more));

    // rig_key stores a time in apply_pending on each edit; here it matters only whether one is
    // set.
    text.push_back(
        app.apply_pending
            ? tk::line_of("  ⟳ applying…", fg(palette::kAmber))
            : tk::line_of("  changes save instantly and apply a moment after your last key",
                          fg(palette::kMuted)));
    tk::render(p, area, frame);
}

}  // namespace tandrel
