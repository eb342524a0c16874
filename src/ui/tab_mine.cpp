/*
 * Lays out and draws the mining screen from one Stats snapshot. mine_rows settles the height of
 * each band first, and render_mine then splits the area by those heights and draws the bands from
 * top to bottom, leaving the rest to the log. With two or more groups and the overview switched
 * on, a groups table takes the place of the pool panel and the network tiles go. When the terminal
 * is too low, bands shrink or vanish in a fixed order until the log fits.
 */
#include "ui/tab_mine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "ui/panel_groups.h"
#include "ui/panel_header.h"
#include "ui/panel_mode.h"
#include "ui/panel_net_tiles.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/list.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/tk/sparkline.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr int kTilesRows = 5;
constexpr int kNetTilesRows = 5;
constexpr int kSparkRows = 4;
constexpr int kMinLogRows = 3;
constexpr int kMinPanelRows = 5;
constexpr int kMaxWorkerRows = 7;
// What a squeezed screen keeps: three log lines, the panel's title and first
// line, and a row for each of the first four workers.
constexpr int kSqueezedLogRows = 5;
constexpr int kSqueezedPanelRows = 3;
constexpr int kSqueezedWorkerRows = 4;
// Keeps the tiles (5), the sparkline (4) and six rows of log (6) in view.
constexpr int kReservedRows = 15;

// The flag counts only with at least two groups, so one left on after the groups shrink to a
// single one has no effect. The layout and the drawing both ask here and so agree on the view.
bool overview_view(const Stats& s) {
    return s.groups.size() >= 2 && s.overview;
}

// Below kHeaderWideFrom columns the header takes one row more.
int header_rows(const tk::Rect& area) {
    return area.width < kHeaderWideFrom ? 5 : 4;
}

// The 2 are the borders, and the minimum of 1 keeps room for the "warming up" line: no workers
// give 3 rows, nine give 9. mine_rows passes a smaller `most` to get the squeezed height, where
// nine workers give 6.
int workers_rows(const Stats& s, int most = kMaxWorkerRows) {
    const int w = static_cast<int>(std::min<std::size_t>(s.worker_names.size(), most));
    return std::max(w, 1) + 2;
}

// What the pool panel (or the groups table) takes at this width with nothing cut.
int wanted_panel_rows(const Stats& s, const tk::Rect& area) {
    return overview_view(s) ? groups_table_rows(s, area.width) : mode_panel_rows(s, area.width);
}

tk::Line value_line(std::string value, tk::Color color, const char* unit = nullptr) {
    tk::Line line;
    line.spans.push_back(span(std::move(value), color, true));
    if (unit) line.spans.push_back(span(unit, palette::kMuted));
    return line;
}

void render_headline_tiles(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    const auto cols = tk::split(area, tk::Direction::Horizontal,
                                {tk::ratio(1, 3), tk::ratio(1, 3), tk::ratio(1, 3)});
    tk::render(tile("YOUR HASHRATE",
                    value_line(fmt::format("{:.1f}", s.hashrate_ghs), palette::kAccent, " GH/s"),
                    fmt::format("{} worker(s)", s.worker_ghs.size()), palette::kMuted),
               cols[0], frame);
    tk::render(tile("BLOCKS FOUND", value_line(fmt::format("{}", s.blocks), palette::kAccent),
                    fmt::format("{} shares acc · {} rej · {} don", s.shares_accepted,
                                s.shares_rejected, s.donation_blocks),
                    palette::kMuted),
               cols[1], frame);
    tk::render(
        tile("DIFFICULTY", value_line(fmt::format("bits {}", s.share_bits), palette::kYellow),
             fmt::format("diff {} · best {}", fmt_share_diff(s.difficulty),
                         fmt_diff(s.best_share_diff)),
             palette::kMuted),
        cols[2], frame);
}

// " 🎰 main 60% ○ offline" for each group the worker mines, joined by " + ".
void append_group_suffix(tk::Line& line, const Stats& s, std::size_t worker) {
    const std::size_t n = s.groups.size();
    const bool overview = overview_view(s);
    // Null when view_group is past the end; then no group is lit outside the overview.
    const std::string* viewed_pool = s.view_group < n ? &s.groups[s.view_group].pool : nullptr;
    line.spans.push_back(span("   ", palette::kMuted));
    bool first = true;
    for (const SessionView& g : s.groups) {
        const auto at = std::find(g.workers.begin(), g.workers.end(), worker);
        if (at == g.workers.end()) continue;
        const auto pos = static_cast<std::size_t>(at - g.workers.begin());
        // A worker and its weight share a position in the group's two lists. A missing weight
        // counts as the whole worker.
        const double weight = pos < g.weights.size() ? g.weights[pos] : 100.0;
        if (!first) line.spans.push_back(span(" + ", palette::kMuted));
        first = false;
        const bool lit = overview || (viewed_pool && g.pool == *viewed_pool);
        line.spans.push_back(span(fmt::format("{} {}", mode_glyph(g.mode), g.name),
                                  lit ? mode_color(g.mode) : palette::kMuted));
        // A full 100 is left out, with a small tolerance because the weight is a double. A worker
        // split 70 to 30 shows 70% behind one group and 30% behind the other.
        if (std::fabs(weight - 100.0) >= 1e-9) {
            line.spans.push_back(span(fmt::format(" {:.0f}%", weight), palette::kMuted));
        }
        // Tested before the connection, so a group with the wrong algorithm shows that mark even
        // when it is offline too.
        if (g.wrong_algo) {
            line.spans.push_back(span(" ⛔", palette::kRed));
        } else if (!g.connected) {
            line.spans.push_back(
                span(fmt::format(" ○ {}", g.error.empty() ? "offline" : g.error), palette::kAmber));
        }
    }
}

}  // namespace

void render_workers_card(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    tk::Paragraph p;
    p.block = card("WORKERS", palette::kMuted);
    if (s.worker_ghs.empty())
        p.text.push_back(tk::line_of("  warming up…", {.fg = palette::kMuted}));
    // Only the rows inside the borders can show.
    const auto visible = static_cast<std::size_t>(std::max(area.height - 2, 0));
    for (std::size_t i = 0; i < s.worker_ghs.size() && i < visible; ++i) {
        // The list of offline flags may be shorter than worker_ghs; a worker without a flag counts
        // as online.
        const bool offline = i < s.worker_offline.size() && s.worker_offline[i];
        const std::string name =
            i < s.worker_names.size() ? s.worker_names[i] : fmt::format("GPU {}", i);
        tk::Line line;
        line.spans.push_back(span(fmt::format("  {:>2}  ", i), palette::kMuted));
        line.spans.push_back(
            span(tk::pad_left_aligned(name, 28), offline ? palette::kMuted : palette::kNearWhite));
        if (offline) {
            line.spans.push_back(span("○ offline · auto-respawning", palette::kRed));
        } else {
            line.spans.push_back(
                span(fmt::format("{:>7.2f}", s.worker_ghs[i]), palette::kAccent, true));
            line.spans.push_back(span(" GH/s", palette::kMuted));
        }
        if (s.groups.size() >= 2) append_group_suffix(line, s, i);
        p.text.push_back(std::move(line));
    }
    tk::render(p, area, frame);
}

namespace {

void render_hashrate(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    // Keeps the newest samples, one for each column inside the borders: at width 80 and 300
    // samples, k is 78 and drawing starts at sample 222.
    const auto k = static_cast<std::size_t>(std::max(area.width - 2, 1));
    const auto& history = s.hashrate_history;
    const std::size_t from = history.size() > k ? history.size() - k : 0;
    tk::Sparkline spark;
    spark.data.assign(history.begin() + static_cast<std::ptrdiff_t>(from), history.end());
    spark.style = tk::Style{.fg = palette::kAccent};
    spark.block = card("hashrate", palette::kMuted);
    tk::render(spark, area, frame);
}

// The first match wins, so a line with both "BLOCK FOUND" and "donation" gets the accent colour.
// The search is case-sensitive, and the words must match the log's wording exactly.
tk::Color log_color(std::string_view line) {
    const auto has = [&](std::string_view word) { return line.find(word) != line.npos; };
    if (has("BLOCK FOUND")) return palette::kAccent;
    if (has("donation") || has("rejected") || has("stale") || has("switching")) {
        return palette::kAmber;
    }
    return palette::kMuted;
}

// Shows the tail of the ring: at height 10, k is 8, and of 50 lines those from index 42 on are
// listed. With no room inside the borders, from equals the size and the list stays empty.
void render_log(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    const auto k = static_cast<std::size_t>(std::max(area.height - 2, 0));
    const auto& ring = s.log_ring;
    const std::size_t from = ring.size() > k ? ring.size() - k : 0;
    tk::List list;
    list.block = card("log", palette::kMuted);
    for (std::size_t i = from; i < ring.size(); ++i) {
        list.items.push_back({tk::line_of("  " + ring[i], {.fg = log_color(ring[i])})});
    }
    tk::render(list, tk::ListState{}, area, frame);
}

}  // namespace

// Gives the panel what it wants, limited to what the other bands leave, but never less than
// kMinPanelRows. With a header of 4, 3 workers and network tiles, 4 + 5 + 15 + 5 = 29 rows are
// reserved: at height 50 up to 21 are free, at height 30 just 1, which is raised to 5. That
// minimum can overfill the screen, and mine_rows then makes room.
int mine_panel_height(const Stats& stats, tk::Rect area) {
    long long reserved = header_rows(area) + workers_rows(stats) + kReservedRows;
    if (!overview_view(stats)) reserved += kNetTilesRows;
    const long long available = std::max<long long>(area.height - reserved, 0);
    const long long rows = std::min<long long>(available, wanted_panel_rows(stats, area));
    return static_cast<int>(std::max<long long>(rows, kMinPanelRows));
}

// An example with a header of 4, 3 workers, network tiles and height 24: the bands add up to 28,
// so 28 + 5 - 24 = 9 rows are missing. Dropping the sparkline leaves 5, and cutting the panel from
// 5 to 3 leaves 3. The workers are at their floor already, and dropping the network tiles turns
// the lack into 2 spare rows. These go back to the panel, and the log gets 5.
MineRows mine_rows(const Stats& stats, tk::Rect area) {
    MineRows r{header_rows(area),
               kTilesRows,
               overview_view(stats) ? 0 : kNetTilesRows,
               mine_panel_height(stats, area),
               workers_rows(stats),
               kSparkRows};
    const int fixed = r.header + r.tiles + r.net_tiles + r.panel + r.workers + r.sparkline;
    if (fixed + kMinLogRows <= area.height) return r;

    // From here on excess is the number of rows still missing; below zero it counts spare ones.
    int excess = fixed + kSqueezedLogRows - area.height;
    // Part of a row, down to `floor`, as far as needed.
    const auto shrink = [&](int& rows, int floor) {
        // The inner max matters when a band is already below its floor: std::clamp needs an upper
        // bound that is not under the lower one.
        const int take = std::clamp(excess, 0, std::max(rows - floor, 0));
        rows -= take;
        excess -= take;
    };
    // A whole row, when anything is still needed.
    const auto drop = [&](int& rows) {
        if (excess <= 0) return;
        excess -= rows;
        rows = 0;
    };
    const int panel = r.panel;
    drop(r.sparkline);
    // The groups table's first line is its column header: it keeps a group or goes.
    shrink(r.panel, overview_view(stats) ? kMinPanelRows : kSqueezedPanelRows);
    shrink(r.workers, workers_rows(stats, kSqueezedWorkerRows));
    // Goes after the partial cuts because it frees five rows at once, which may be more than is
    // missing.
    drop(r.net_tiles);
    // Rows the tiles leave over go back to a panel cut short.
    const int back = std::clamp(-excess, 0, panel - r.panel);
    r.panel += back;
    excess += back;
    // The last resort, when rows are still missing; the header, the headline tiles and the workers
    // are kept.
    drop(r.panel);
    return r;
}

void render_mine(tk::Buffer& frame, tk::Rect area, const Stats& stats, std::size_t scroll,
                 std::int64_t unix_secs, Instant now) {
    const bool overview = overview_view(stats);
    const MineRows heights = mine_rows(stats, area);
    // The indices below follow this order. A dropped band stays in the list with height 0, so the
    // numbers do not shift, and the functions that draw it have to cope with an empty area.
    const auto rows = tk::split(area, tk::Direction::Vertical,
                                {
                                    tk::exactly(heights.header),
                                    tk::exactly(heights.tiles),
                                    tk::exactly(heights.net_tiles),
                                    tk::exactly(heights.panel),
                                    tk::exactly(heights.workers),
                                    tk::exactly(heights.sparkline),
                                    tk::at_least(kMinLogRows),
                                });
    render_header(frame, rows[0], stats, now);
    render_headline_tiles(frame, rows[1], stats);
    if (overview) {
        render_groups_table(frame, rows[3], stats);
    } else {
        render_net_tiles(frame, rows[2], stats);
        render_mode_panel(frame, rows[3], stats, scroll, unix_secs);
    }
    render_workers_card(frame, rows[4], stats);
    render_hashrate(frame, rows[5], stats);
    render_log(frame, rows[6], stats);
}

}  // namespace tandrel
