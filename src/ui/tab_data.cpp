/*
 * Draws the session's statistics from one Stats snapshot, which is only read here. render_data
 * cuts the area into three bands from top to bottom and hands each to its own function: tiles,
 * workers, figures. figure_lines collects the rows of the bottom card in screen order and adds a
 * pool section through add_orvants or add_pellix when the mode and its data are both there. The
 * numbers stay plain doubles until a row is formatted, and one that cannot be worked out shows as
 * 0 or a dash.
 */
#include "ui/tab_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "core/format.h"
#include "core/pool_mode.h"
#include "services/estimates.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr int kTilesRows = 5;
// The workers card stops growing here: 12 workers still get 7 rows plus 2 for the borders, so the
// figures below keep their space.
constexpr std::size_t kMaxWorkerRows = 7;
constexpr int kMinFiguresRows = 3;
// figure_row pads labels to this width so that the values line up, 24 columns in with the two
// spaces of indent.
constexpr std::size_t kLabelColumns = 22;
constexpr std::size_t kWorkerNameColumns = 26;
// A rejected share rate above this many percent is worth a second look.
constexpr double kRejectWarnPct = 5.0;
constexpr const char* kDash = "—";

tk::Line value_line(std::string value, tk::Color color, std::string unit) {
    tk::Line line;
    line.spans.push_back(span(std::move(value), color, true));
    line.spans.push_back(span(std::move(unit), palette::kMuted));
    return line;
}

// Blocks per day at the expected time per block, 0 when it says nothing.
double per_day(double secs_per_block) {
    return blocks_per_day(secs_per_block).value_or(0);
}

// The history holds hundredths of a GH/s, so both figures taken from it are divided by 100, while
// hashrate_ghs is used as it is. Samples of 1200 and 1300 give an average of 12.50 and a peak of
// 13.00.
void render_tiles(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    const auto& history = s.hashrate_history;
    double avg = 0;
    double peak = 0;
    // Without samples both stay 0: the average would divide by zero, and max_element would return
    // end(), which must not be dereferenced.
    if (!history.empty()) {
        // The 0.0 makes accumulate add in double; a plain 0 would make it add in int.
        const double sum = std::accumulate(history.begin(), history.end(), 0.0);
        avg = sum / static_cast<double>(history.size()) / 100;
        peak = static_cast<double>(*std::max_element(history.begin(), history.end())) / 100;
    }
    // A network rate of 0 gives 0 instead of a division by zero. 5 GH/s against 1000 is 0.50 %.
    const double net_share =
        s.net_hashrate_ghs > 0 ? s.hashrate_ghs / s.net_hashrate_ghs * 100 : 0.0;

    const auto cols = tk::split(area, tk::Direction::Horizontal,
                                {tk::ratio(1, 3), tk::ratio(1, 3), tk::ratio(1, 3)});
    tk::render(
        tile("AVG HASHRATE", value_line(fmt::format("{:.2f}", avg), palette::kAccent, " GH/s"),
             fmt::format("now {:.2f} GH/s", s.hashrate_ghs), palette::kTileLabel),
        cols[0], frame);
    tk::render(
        tile("PEAK HASHRATE", value_line(fmt::format("{:.2f}", peak), palette::kAccent, " GH/s"),
             "session peak", palette::kTileLabel),
        cols[1], frame);
    tk::render(tile("YOUR NET SHARE",
                    s.net_ok ? value_line(fmt::format("{:.2f}", net_share), palette::kCyan, " %")
                             : value_line(kDash, palette::kCyan, ""),
                    "of tandrelMiner network", palette::kCyan),
               cols[2], frame);
}

void render_workers(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    tk::Paragraph p;
    p.block = card("WORKERS · hashrate share", palette::kMuted);
    if (s.worker_ghs.empty())
        p.text.push_back(tk::line_of(" warming up…", {.fg = palette::kMuted}));
    // worker_ghs decides how many rows are built. The names may be fewer, and a worker past their
    // end goes by its index, such as "worker 2".
    for (std::size_t i = 0; i < s.worker_ghs.size(); ++i) {
        const double ghs = s.worker_ghs[i];
        const std::string name =
            i < s.worker_names.size() ? s.worker_names[i] : fmt::format("worker {}", i);
        // Measured against the total in the stats, not against the sum of the rows: 30 of 120 GH/s
        // is 25.0%.
        const double share = s.hashrate_ghs > 0 ? ghs / s.hashrate_ghs * 100 : 0.0;
        tk::Line line;
        line.spans.push_back(span(
            fmt::format(" {}", tk::pad_left_aligned(name, kWorkerNameColumns)), palette::kCyan));
        line.spans.push_back(span(fmt::format("{:>8.2f} GH/s", ghs), palette::kAccent));
        line.spans.push_back(span(fmt::format("   {:>5.1f}%", share), palette::kMuted));
        p.text.push_back(std::move(line));
    }
    tk::render(p, area, frame);
}

// Appends the pool's own figures, this miner's share of the window and the income that follows
// from it. The suffix goes behind both money figures and is empty on other nodes, so one format
// string serves both cases.
void add_orvants(tk::Text& lines, const Stats& s, const OrvantsInfo& o) {
    const tk::Color teal = mode_color(PoolMode::Orvants);
    // The maker's node takes a larger fee than the window figures assume.
    const bool fee_gateway = on_makers_node(s.pool);
    const std::string suffix = fee_gateway ? "  (upper bound — 2.9% not deducted)" : "";
    // secs_per_pool_block takes GH/s, as pool_ghs already is; fmt_ths wants TH/s, so the row below
    // passes 5000 GH/s as 5.
    const double pool_t = secs_per_pool_block(s, o.pool_ghs);

    lines.emplace_back();
    lines.push_back(figure_row(
        "ORVANTS pool",
        fmt::format("{} · ~{} per block · ~{:.3f} blocks/day · window "
                    "{:.1f}% full",
                    fmt_ths(o.pool_ghs / 1000), fmt_dur(pool_t), per_day(pool_t), o.fill_percent),
        teal));
    // Null means the address is not in the window. The share and income rows both depend on it, so
    // payout_sats is read only when there is an entry; it counts satoshis, and 2,500,000 of them
    // become 0.025 BTC.
    const OrvantMiner* me = o.me(s.address);
    lines.push_back(
        figure_row("your share",
                   me ? fmt::format("{:.2f}% of the window ≈ {} per block{}", me->share_percent,
                                    fmt_btc(static_cast<double>(me->payout_sats) / 1e8), suffix)
                      : std::string("not in the window"),
                   teal));
    if (me) {
        // A month counts as 30 days: 0.001 BTC a day shows as 0.03 a month.
        const double btc = orvant_btc_per_day(s, o);
        lines.push_back(
            figure_row("expected income",
                       fmt::format("≈ {} / day · ≈ {} / month  (mean — high variance){}",
                                   fmt_btc(btc), fmt_btc(btc * 30), suffix),
                       teal));
    } else {
        lines.push_back(figure_row("expected income", kDash, teal));
    }
    if (fee_gateway) {
        lines.push_back(figure_row(
            "why upper bound",
            "the window figures come from the pool API, which reports the Rozar's 0.4%; Tandrel's "
            "node charges 2.9% on :23114/:23115. Run your own gateway to be paid the 0.4% these "
            "numbers assume.",
            palette::kAmber));
    }
}

// The syndicate's counterpart of add_orvants, with the units the other way round: the rate comes
// in TH/s, is multiplied by 1000 for the time per block and is printed unchanged.
void add_pellix(tk::Text& lines, const Stats& s, const PellixInfo& p) {
    const tk::Color violet = mode_color(PoolMode::Pellix);
    const double pool_t = secs_per_pool_block(s, p.hashrate_ths * 1000);

    lines.emplace_back();
    lines.push_back(
        figure_row("PELLIX syndicate",
                   fmt::format("{} · ~{} per block · ~{:.3f} blocks/day", fmt_ths(p.hashrate_ths),
                               fmt_dur(pool_t), per_day(pool_t)),
                   violet));
    // Empty while the address has no slice. The income is then a dash, since there is no
    // percentage to work it out from.
    const std::optional<double> slice = pellix_slice_pct(p, s.address);
    lines.push_back(figure_row(
        "your slice",
        slice ? fmt::format("{:.2f}% of every block", *slice) : std::string("not eligible yet"),
        violet));
    if (slice) {
        const double btc = pellix_btc_per_day(s, p, *slice);
        lines.push_back(figure_row("expected income",
                                   fmt::format("≈ {} / day · ≈ {} / month  (mean — high variance)",
                                               fmt_btc(btc), fmt_btc(btc * 30)),
                                   violet));
    } else {
        lines.push_back(figure_row("expected income", kDash, violet));
    }
}

tk::Text figure_lines(const Stats& s, Instant now) {
    const double uptime = s.first_connect ? secs_between(*s.first_connect, now) : 0.0;
    const std::uint64_t shares = s.shares_accepted + s.shares_rejected;
    // 95 accepted and 5 rejected shares give 5.0%, which is not above kRejectWarnPct and stays
    // muted; 94 and 6 give 6.0% and turn amber. Before the first share the rate is 0.
    const double rejected_pct =
        shares == 0 ? 0.0
                    : static_cast<double>(s.shares_rejected) / static_cast<double>(shares) * 100;
    // Passing the miner's own rate in place of a pool's gives the time it would need alone, which
    // is the solo figure.
    const double t = secs_per_pool_block(s, s.hashrate_ghs);
    const double blocks_day = per_day(t);

    tk::Text lines;
    lines.push_back(figure_row("uptime", fmt_dur(uptime), palette::kAccent));
    lines.push_back(
        figure_row("shares accepted", fmt::format("{}", s.shares_accepted), palette::kAccent));
    lines.push_back(figure_row("shares rejected",
                               fmt::format("{}  ({:.1f}%)", s.shares_rejected, rejected_pct),
                               rejected_pct > kRejectWarnPct ? palette::kAmber : palette::kMuted));
    lines.push_back(figure_row("blocks found", fmt::format("{}", s.blocks), palette::kAccent));
    lines.push_back(
        figure_row("best share difficulty", fmt_diff(s.best_share_diff), palette::kYellow));
    lines.push_back(
        figure_row("current difficulty",
                   fmt::format("diff {} · bits {}", fmt_share_diff(s.difficulty), s.share_bits),
                   palette::kYellow));
    lines.emplace_back();
    lines.push_back(figure_row("expected time / block",
                               fmt::format("{}   (solo, mean — high variance)", fmt_dur(t)),
                               palette::kCyan));
    lines.push_back(figure_row("expected blocks / day",
                               blocks_day > 0 ? fmt::format("{:.4f}", blocks_day) : kDash,
                               palette::kCyan));
    lines.push_back(figure_row("hashrate donated",
                               fmt::format("{} blocks → Tandrel", s.donation_blocks),
                               palette::kAmber));

    // The mode picks the section, and the optional must hold data before it is dereferenced. A run
    // has one mode, so at most one section appears.
    if (s.mode == PoolMode::Orvants && s.orvants) add_orvants(lines, s, *s.orvants);
    if (s.mode == PoolMode::Pellix && s.pellix) add_pellix(lines, s, *s.pellix);

    lines.emplace_back();
    lines.push_back(
        figure_row("alerts sent",
                   fmt::format("{}  (log: {})", s.alerts_sent, s.log_sink ? "miner.log" : "off"),
                   palette::kMuted));
    return lines;
}

// The rows wrap but do not scroll, so on a low terminal the end of the list, with the pool section
// and the alerts, is cut first.
void render_figures(tk::Buffer& frame, tk::Rect area, const Stats& s, Instant now) {
    tk::Paragraph p;
    p.block =
        card("ANÁLISIS · session data (press p to pause mining while you review)", palette::kCyan);
    p.text = figure_lines(s, now);
    p.wrap = tk::Wrap{.trim = true};
    tk::render(p, area, frame);
}

}  // namespace

tk::Line figure_row(std::string_view label, std::string value, tk::Color color) {
    tk::Line line;
    line.spans.push_back(
        span(fmt::format("  {}", tk::pad_left_aligned(label, kLabelColumns)), palette::kMuted));
    line.spans.push_back(span(std::move(value), color));
    return line;
}

// The clamp leaves one row for the "warming up" line when there are no names yet. With 3 workers
// the bands are 5 rows, 3 + 2 for the borders, and the rest.
void render_data(tk::Buffer& frame, tk::Rect area, const Stats& stats, Instant now) {
    const auto workers =
        static_cast<int>(std::clamp<std::size_t>(stats.worker_names.size(), 1, kMaxWorkerRows));
    const auto rows = tk::split(
        area, tk::Direction::Vertical,
        {tk::exactly(kTilesRows), tk::exactly(workers + 2), tk::at_least(kMinFiguresRows)});
    render_tiles(frame, rows[0], stats);
    render_workers(frame, rows[1], stats);
    render_figures(frame, rows[2], stats, now);
}

}  // namespace tandrel
