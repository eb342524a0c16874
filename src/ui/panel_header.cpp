/*
 * Draws the banner card of the MINE tab from one stats snapshot, in one of two forms: the rig
 * overview for several groups, or the view of a single session. Each form is put together from
 * small functions that return a coloured span or line, and the render functions only decide how
 * those pieces are spread over two or three lines. The pool snapshots may not have arrived yet, so
 * the functions that read them have a loading text for that case. Only the single-session form
 * uses the current time, to tell a stalled engine from a live one.
 */
#include "ui/panel_header.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/pool_mode.h"
#include "core/stratums.h"
#include "services/estimates.h"
#include "ui/mode_texts.h"
#include "ui/theme.h"
#include "ui/tk/paragraph.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr tk::Color kPellixColor = tk::rgb(185, 107, 255);
constexpr tk::Color kOrvantsColor = tk::rgb(53, 199, 224);

// An engine that has not ticked for longer than this while connected is stuck.
constexpr double kStallSecs = 20.0;

// Only the two names tested here have a badge of their own; any other network string ends in the
// REGTEST one.
tk::Span badge(std::string_view network) {
    tk::Style style{.fg = palette::kBlack, .bold = true};
    if (network == "mainnet") {
        style.bg = palette::kAccent;
        return tk::Span{" MAINNET ", style};
    }
    if (network == "testnet4") {
        style.bg = palette::kYellow;
        return tk::Span{" TESTNET4 ", style};
    }
    style.bg = palette::kAmber;
    return tk::Span{" REGTEST ", style};
}

bool engine_stalled(const Stats& s, Instant now) {
    // Without a connection or a first tick there is nothing to measure, so neither counts as a
    // stall; the offline case is left to status_span.
    if (!s.connected || !s.engine_tick) return false;
    // A tick stamped after `now` (clock read on another thread) is fresh.
    return std::max(secs_between(*s.engine_tick, now), 0.0) > kStallSecs;
}

// The first match wins, so the order is the priority. A paused miner reads as paused even when it
// is also offline, and an unset gateway asks to be set up instead of reading as a plain OFFLINE.
// LIVE is reached only when none of the conditions above it holds.
tk::Span status_span(const Stats& s, Instant now) {
    if (s.paused) return span("⏸ PAUSED", palette::kYellow, true);
    if (s.blake2b_active == false) return span("⏳ WAITING · SHA-256d", palette::kAmber, true);
    if (s.wrong_algo) return span("⛔ SHA-256 WORK · not mining", palette::kRed, true);
    // Follows the wrong-work check and precedes the pool checks. With a 20 second limit, a last
    // tick 25 seconds old is a stall, while one exactly 20 seconds old is not.
    if (engine_stalled(s, now)) return span("⚠ ENGINE STALLED", palette::kRed, true);
    if (is_placeholder(s.pool)) {
        return span("⚙ SET YOUR GATEWAY · STRATUMS → Enter", palette::kAmber, true);
    }
    if (!s.connected) return span("● OFFLINE", palette::kRed);
    // Reached only while connected, so this penalty warning takes the place of LIVE and never of
    // OFFLINE.
    if (is_retired_public(s.pool)) {
        return span("⚠ PUBLIC STRATUM · 77% PENALTY · use your gateway", palette::kAmber, true);
    }
    return span("● LIVE", palette::kAccent);
}

tk::Span update_span(const Stats& s) {
    return span(fmt::format("   ⬆ v{} available — press u to update", s.latest_version),
                palette::kPink, true);
}

tk::Span donation_span(const Stats& s) {
    return span(fmt::format(" · donation {:.1f}% → Tandrel", s.donate_pct), palette::kAmber);
}

// Goes from least to most known: no snapshot, address not in the draw, member not yet eligible,
// then the slice. The member pointer must be tested before its fields are read.
tk::Span pellix_standing(const Stats& s) {
    if (!s.pellix) return span("weighted split · loading the coinbase draw…", palette::kMuted);
    const PellixMember* own = pellix_member(*s.pellix, s.address);
    if (own == nullptr) {
        return span("not in the coinbase draw yet · mine here to enter", palette::kAmber);
    }
    if (!own->eligible) {
        return span(
            fmt::format("joining the draw · {:.1f} of {:.0f} days", own->days, s.pellix->min_days),
            palette::kAmber);
    }
    // An eligible member with no eligible weight in all reads as a slice of 0.
    const double slice = pellix_slice_pct(*s.pellix, s.address).value_or(0.0);
    return span(fmt::format("your slice of every block  {:.2f}%", slice), kPellixColor, true);
}

tk::Span pellix_fees(const Stats& s) {
    // The own-node case comes first because its fee is a fixed text that needs no snapshot, so it
    // shows at once. On other pools a default text stands in until the snapshot brings the fee in
    // basis points.
    if (is_pellix_prime(s.pool, s.pool_name)) {
        return span(fmt::format(" · your node · fee {:.1f}%", 0.4), palette::kMuted);
    }
    if (!s.pellix) return span(" · supplier 1% · fee 1%", palette::kMuted);
    return span(" · " + fee_text(*s.pellix), palette::kMuted);
}

tk::Span orvants_standing(const Stats& s) {
    if (!s.orvants) return span("VARUD window · loading…", palette::kMuted);
    const OrvantMiner* own = s.orvants->me(s.address);
    if (!own) {
        return span("not in the window yet · shares from your gateway enter it", palette::kAmber);
    }
    // The payout is held in satoshis, so 5000000 becomes 0.05 BTC. On the maker's node the amount
    // is marked as an upper bound, since that node's fee is not taken off it.
    return span(
        fmt::format("your share of the window  {:.2f}%  ≈ {} if a block hits now{}",
                    own->share_percent, fmt_btc(static_cast<double>(own->payout_sats) / 1e8),
                    on_makers_node(s.pool) ? " (upper bound)" : ""),
        kOrvantsColor, true);
}

tk::Span orvants_fees(const Stats& s) {
    const bool makers = on_makers_node(s.pool);
    return span(fmt::format(" · fee {}{}", percent_text(makers ? 2.9 : 0.4),
                            makers ? " · Tandrel's node" : ""),
                palette::kMuted);
}

// Returns loose spans, not a line, because render_header puts them behind the address on a wide
// card and behind a label of their own on a narrow one.
std::vector<tk::Span> payout_spans(const Stats& s) {
    std::vector<tk::Span> spans;
    switch (s.mode) {
        case PoolMode::Quivel:
        case PoolMode::Rotaven:
            spans.push_back(span(payout_short_at(s.mode, s.pool, s.pool_name), palette::kPink));
            break;
        case PoolMode::Custom:
            spans.push_back(span(payout_short_at(s.mode, s.pool, s.pool_name), palette::kMuted));
            break;
        case PoolMode::Pellix:
            spans.push_back(pellix_standing(s));
            spans.push_back(pellix_fees(s));
            break;
        case PoolMode::Orvants:
            spans.push_back(orvants_standing(s));
            spans.push_back(orvants_fees(s));
            break;
    }
    // Added after the switch so that it ends the payout text in every mode; at a donation of zero
    // nothing is shown.
    if (s.donate_pct > 0) spans.push_back(donation_span(s));
    return spans;
}

tk::Line first_line(const Stats& s, Instant now) {
    tk::Line line;
    const tk::Color mode_col = mode_color(s.mode);
    line.spans.push_back(
        span(fmt::format("{} {} BLAKE2b", mode_glyph(s.mode), mode_name(s.mode)), mode_col, true));
    line.spans.push_back(tk::Span{"  ", {}});
    line.spans.push_back(badge(s.network));
    line.spans.push_back(tk::Span{"  ", {}});
    line.spans.push_back(status_span(s, now));
    line.spans.push_back(span("   " + s.pool, palette::kMuted));
    // The same test gives the WAITING status in status_span, unless the miner is paused; the
    // countdown to activation is shown here in either case.
    if (s.blake2b_active == false) {
        line.spans.push_back(
            span(fmt::format("   ⛔ BLAKE2b @ {} ({} to go) — not mining, saving power",
                             s.activation_height, s.blocks_until_activation),
                 palette::kAmber));
    }
    if (s.update_available) line.spans.push_back(update_span(s));
    return line;
}

// The payout login and the balance, as both header layouts begin their
// second line.
tk::Line login_and_balance(const Stats& s) {
    tk::Line line;
    line.spans.push_back(span("your address  ", palette::kMuted));
    line.spans.push_back(span(s.address, palette::kCyan));
    if (!s.worker.empty()) line.spans.push_back(span("." + s.worker, palette::kMuted));
    line.spans.push_back(span("   " + balance_line(s), palette::kAccent));
    return line;
}

// The trailing gap separates the balance from the payout spans that a wide card appends; on a
// narrow card it is just blank space at the end.
tk::Line address_line(const Stats& s) {
    tk::Line line = login_and_balance(s);
    line.spans.push_back(tk::Span{"   ", {}});
    return line;
}

std::string workers_list(const std::vector<std::size_t>& workers) {
    return fmt::format("[{}]", fmt::join(workers, ", "));
}

std::string title_of(const Stats& s) {
    const std::string tagline = tagline_at(s.mode, s.pool, s.pool_name);
    const std::size_t n = s.groups.size();
    // Returning here for zero or one group also keeps n - 1 below from wrapping around. With 3
    // groups and a chosen index of 4, the clamp gives index 2, shown as "group 3/3".
    if (n < 2) return fmt::format("⛏ Bitcoin BLAKE2b · {}", tagline);
    // The plan may have shrunk since the group was chosen.
    const std::size_t i = std::min(s.view_group, n - 1);
    const SessionView& g = s.groups[i];
    return fmt::format("⛏ Bitcoin BLAKE2b · {} · group {}/{} · {} · workers {} · g next", tagline,
                       i + 1, n, g.name, workers_list(g.workers));
}

// The rig overview: every group at once.

std::size_t live_groups(const Stats& s) {
    // Must stay the same test as is_live in the groups table, or the header and the table will
    // give different live counts for one snapshot.
    return static_cast<std::size_t>(
        std::count_if(s.groups.begin(), s.groups.end(),
                      [](const auto& g) { return g.connected && !g.wrong_algo; }));
}

tk::Span rig_status_span(const Stats& s) {
    const std::size_t n = s.groups.size();
    const std::size_t live = live_groups(s);
    if (s.paused) return span("⏸ PAUSED", palette::kYellow, true);
    // The comparison would also hold for zero groups, but render_header calls the overview only
    // with two or more. A partly live rig turns amber, and a rig with no live group reads as
    // OFFLINE.
    if (live == n) return span(fmt::format("● LIVE · {} pools", n), palette::kAccent);
    if (live > 0) return span(fmt::format("● {} of {} pools live", live, n), palette::kAmber, true);
    return span("● OFFLINE", palette::kRed);
}

tk::Line rig_first_line(const Stats& s) {
    tk::Line line;
    line.spans.push_back(span("⚙ MULTI-POOL BLAKE2b", palette::kNearWhite, true));
    line.spans.push_back(tk::Span{"  ", {}});
    line.spans.push_back(badge(s.network));
    line.spans.push_back(tk::Span{"  ", {}});
    line.spans.push_back(rig_status_span(s));
    line.spans.push_back(
        span(fmt::format("   {} workers across {} groups", s.worker_names.size(), s.groups.size()),
             palette::kMuted));
    if (s.update_available) line.spans.push_back(update_span(s));
    return line;
}

// Unlike address_line, this adds the donation directly, since the rig form has no payout spans to
// carry it.
tk::Line rig_address_line(const Stats& s) {
    tk::Line line = login_and_balance(s);
    if (s.donate_pct > 0) line.spans.push_back(donation_span(s));
    return line;
}

// "🎰 QUIVEL 12.5 GH/s · 🌌 PELLIX 3.0 GH/s".
std::vector<tk::Span> group_list(const Stats& s) {
    std::vector<tk::Span> spans;
    for (std::size_t i = 0; i < s.groups.size(); ++i) {
        const SessionView& g = s.groups[i];
        if (i > 0) spans.push_back(span(" · ", palette::kMuted));
        spans.push_back(
            span(fmt::format("{} {}", mode_glyph(g.mode), mode_name(g.mode)), mode_color(g.mode)));
        spans.push_back(span(fmt::format(" {:.1f} GH/s", g.hashrate_ghs), palette::kMuted));
    }
    return spans;
}

void render_overview(tk::Buffer& frame, tk::Rect area, const Stats& s) {
    tk::Paragraph p;
    p.block = card(fmt::format("⛏ Bitcoin BLAKE2b · multi-pool rig · {} groups · g drills into a "
                               "group",
                               s.groups.size()),
                   palette::kNearWhite);
    p.text.push_back(rig_first_line(s));
    tk::Line address = rig_address_line(s);
    std::vector<tk::Span> groups = group_list(s);
    // The whole card width is compared, borders included. The caller must give the card one more
    // row below this limit, or the third line has no room.
    if (area.width < kHeaderWideFrom) {
        p.text.push_back(std::move(address));
        tk::Line third;
        // The label is padded to 14 characters like "your address  ", so the values of both lines
        // start in the same column.
        third.spans.push_back(span("groups        ", palette::kMuted));
        for (tk::Span& sp : groups) third.spans.push_back(std::move(sp));
        p.text.push_back(std::move(third));
    } else {
        address.spans.push_back(tk::Span{"   ", {}});
        for (tk::Span& sp : groups) address.spans.push_back(std::move(sp));
        p.text.push_back(std::move(address));
    }
    tk::render(p, area, frame);
}

}  // namespace

void render_header(tk::Buffer& frame, tk::Rect area, const Stats& stats, Instant now) {
    // The overview flag alone is not enough: with fewer than two groups the single-session form is
    // drawn even if the flag is still set.
    if (stats.groups.size() >= 2 && stats.overview) {
        render_overview(frame, area, stats);
        return;
    }
    tk::Paragraph p;
    p.block = card(title_of(stats), mode_color(stats.mode));
    p.text.push_back(first_line(stats, now));
    tk::Line address = address_line(stats);
    std::vector<tk::Span> payout = payout_spans(stats);
    if (area.width < kHeaderWideFrom) {
        p.text.push_back(std::move(address));
        tk::Line third;
        third.spans.push_back(span("payout        ", palette::kMuted));
        for (tk::Span& sp : payout) third.spans.push_back(std::move(sp));
        p.text.push_back(std::move(third));
    } else {
        // The spans are moved out one by one, so the payout vector must not be read after this
        // loop; the same holds for the narrow branch.
        for (tk::Span& sp : payout) address.spans.push_back(std::move(sp));
        p.text.push_back(std::move(address));
    }
    tk::render(p, area, frame);
}

}  // namespace tandrel
