/*
 * Draws the panel that explains the current pool mode and reports how many rows it wants at a
 * given width. Each mode has a function that builds its text from the stats snapshot, and
 * measuring and drawing both call it, so the two agree as long as they get the same snapshot and
 * width. ORVANTS adds a scrolling table of identities under its text, while PELLIX is handed on to
 * the syndicate panel for both jobs. Modes that depend on a pool snapshot show a loading text
 * until it arrives.
 */
#include "ui/panel_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/pool_mode.h"
#include "core/text.h"
#include "services/estimates.h"
#include "ui/mode_texts.h"
#include "ui/panel_rows.h"
#include "ui/panel_syndicate.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr std::size_t kRecentShown = 10;
// An identity with a share this recent is counted in the window.
constexpr std::uint64_t kInWindowSecs = 3600;
// From this inner width the window table has room for the hashrate column.
constexpr int kHashrateColumnFrom = 100;

tk::Span label(std::string text) {
    return span(std::move(text), palette::kMuted);
}

tk::Line line_of_spans(std::vector<tk::Span> spans) {
    tk::Line line;
    line.spans = std::move(spans);
    return line;
}

// Takes the paragraph by value and sets its block here, so the text builders need not know the
// title or colour and can also be used for measuring alone.
void draw_card(tk::Buffer& frame, tk::Rect area, std::string_view title, tk::Color color,
               tk::Paragraph text) {
    text.block = card(title, color);
    tk::render(text, area, frame);
}

tk::Paragraph quivel_text(const Stats& s) {
    const double h = s.hashrate_ghs;
    // The time per block feeds both figures of the odds line: it is printed as a duration and
    // turned into blocks per day.
    const double t = secs_per_pool_block(s, h);
    const std::optional<double> per_day = blocks_per_day(t);
    tk::Text text;
    text.push_back(line_of_spans(
        {label("  how it pays  "),
         span("every winning share IS a block — the whole coinbase goes to your address",
              palette::kNearWhite)}));
    // No daily rate means that no estimate is possible yet, so the duration is withheld too and a
    // waiting line is shown. Both branches add one line to the text.
    if (per_day) {
        text.push_back(line_of_spans(
            {label("  your odds    "),
             span(fmt::format("~{} per block", fmt_dur(t)), palette::kYellow, true),
             span(fmt::format("  at {:.1f} GH/s · mean, high variance · ~{:.4f} blocks/day", h,
                              *per_day),
                  palette::kMuted)}));
    } else {
        text.push_back(line_of_spans(
            {label("  your odds    "),
             span("waiting for hashrate + a network target to estimate your time-to-block…",
                  palette::kMuted)}));
    }
    text.push_back(line_of_spans(
        {label("  payout       "),
         span(fmt::format("you keep {:.1f}% · Tandrel fee {:.1f}% · non-custodial", 99.1, 0.9),
              palette::kPink)}));
    return card_text(std::move(text), true);
}

tk::Paragraph custom_text(const Stats& s) {
    tk::Text text;
    text.push_back(line_of_spans({label("  stratum  "), span(s.pool, palette::kNearWhite)}));
    text.push_back(line_of_spans(
        {label("  payout   "),
         span("payout rules are the pool operator's — check their site", palette::kMuted)}));
    return card_text(std::move(text), false);
}

constexpr std::string_view kRotavenTitle = "🎠 ROTAVEN · rotating clean templates";

tk::Paragraph rotaven_text(const Stats& s) {
    // The loading text is returned before anything is read from the snapshot, which is
    // dereferenced from here on.
    if (!s.rotaven) {
        return card_text(
            {tk::line_of("  loading the rotation from the pool…", {.fg = palette::kMuted})}, false);
    }
    const RotavenInfo& r = *s.rotaven;
    tk::Text text;
    // An empty supplier name shows as a dash instead of a bare "'s clean template". A rotation
    // that is not live keeps its figures and gets a note at the end.
    text.push_back(line_of_spans(
        {label("  now mining  "),
         span(r.current.empty() ? std::string("—") : fmt::format("{}'s clean template", r.current),
              palette::kNearWhite, true),
         span(fmt::format("   · {} suppliers · {} miners · {}{}", r.suppliers.size(), r.miners,
                          fmt_ths(r.hashrate_ths), r.live ? "" : " · rotation paused"),
              palette::kMuted)}));

    tk::Line rotation = line_of_spans({label("  rotation  ")});
    for (std::size_t i = 0; i < r.suppliers.size(); ++i) {
        if (i > 0) rotation.spans.push_back(span(" · ", palette::kDim));
        const std::string& name = r.suppliers[i];
        // The current supplier is found by comparing names, so the arrow appears only if the
        // pool's current name is written exactly as in the supplier list.
        if (name == r.current) {
            rotation.spans.push_back(span(fmt::format("▶ {}", name), palette::kNearWhite, true));
        } else {
            rotation.spans.push_back(span(name, palette::kMuted));
        }
    }
    text.push_back(std::move(rotation));

    // Keeps the last ten entries: with 14 in the list it starts at index 4 and shows 4 to 13. The
    // size test comes first because subtracting from a shorter list would wrap around, the sizes
    // being unsigned.
    const std::size_t from = r.recent.size() > kRecentShown ? r.recent.size() - kRecentShown : 0;
    std::string recent;
    for (std::size_t i = from; i < r.recent.size(); ++i) {
        // Compared with the first index shown, not with zero, so that a shortened list does not
        // open with a separator.
        if (i > from) recent += " › ";
        recent += r.recent[i];
    }
    text.push_back(
        line_of_spans({label("  recent      "), span(std::move(recent), palette::kGreyLilac)}));
    text.push_back(line_of_spans(
        {label("  payout      "), span("finder keeps 96% · supplier 3% · Tandrel 1% · split "
                                       "on-chain in the coinbase · non-custodial",
                                       palette::kPink)}));
    return card_text(std::move(text), true);
}

void render_rotaven(tk::Buffer& frame, tk::Rect area, const Stats& s, std::int64_t unix_secs) {
    // The age can be given only when there is a snapshot to date; while loading, the bare title is
    // used.
    const std::string title = s.rotaven
                                  ? fmt::format("{} · updated {} ago", kRotavenTitle,
                                                fmt_ago(age_secs(unix_secs, s.rotaven->updated_at)))
                                  : std::string(kRotavenTitle);
    draw_card(frame, area, title, palette::kNearWhite, rotaven_text(s));
}

// The window's status of one identity row.
tk::Span window_status(const OrvantMiner& m) {
    // Comes before the age test, so an identity that cannot be paid is flagged even if its last
    // share is recent.
    if (!m.payable) return span("⚠ not payable", palette::kAmber);
    // The field holds the age of the last share in seconds, not a time of day. An age of 3600
    // still counts as in the window, while 5400 reads as quiet.
    if (m.last_share_s <= kInWindowSecs) return span("● in window", palette::kAccent);
    return span(fmt::format("● quiet {}", fmt_ago(m.last_share_s)), palette::kAmber);
}

tk::Line window_header(bool hashrate_column) {
    // These widths repeat the cells of window_row and have to change together with them. The share
    // column takes ten characters for the bar and seven for the figure, and STATUS starts after 76
    // characters, or after 89 with the hashrate column.
    const std::string text =
        fmt::format("    {}  {}  {} {}   {}  {}{}   STATUS", tk::pad_right_aligned("#", 2),
                    tk::pad_left_aligned("IDENTITY", 16), tk::pad_left_aligned("SHARE", 10),
                    tk::pad_right_aligned("", 7), tk::pad_right_aligned("WOULD GET", 14),
                    hashrate_column ? tk::pad_right_aligned("HASHRATE", 11) + "  " : std::string(),
                    tk::pad_right_aligned("LAST SHARE", 10));
    return tk::line_of(text, {.fg = palette::kDim});
}

// The position is the rank in the whole list, counted from 1, so it does not restart when the
// table is scrolled. The caller decides what is the user's own row, which gets the arrow, the teal
// and the closing "you".
tk::Line window_row(const OrvantMiner& m, std::size_t position, bool own, double top_share,
                    bool hashrate_column) {
    const tk::Color teal = mode_color(PoolMode::Orvants);
    tk::Line line;
    line.spans.push_back(span(own ? "  ▶ " : "    ", teal, true));
    line.spans.push_back(span(fmt::format("{:>2}  ", position), palette::kMuted));
    line.spans.push_back(
        span(tk::pad_left_aligned(m.identity, 16) + "  ", own ? teal : palette::kNearWhite, own));
    // The bar is relative to the largest share: at a top share of 40%, a miner with 12% gets a bar
    // of 0.3. The caller must pass a top_share above zero.
    line.spans.push_back(span(bar(m.share_percent / top_share), own ? teal : palette::kBlue));
    line.spans.push_back(
        span(fmt::format(" {:>6.2f}%   ", m.share_percent), palette::kNearWhite, own));
    line.spans.push_back(
        span(tk::pad_right_aligned(fmt_btc(static_cast<double>(m.payout_sats) / 1e8), 14) + "  ",
             own ? palette::kNearWhite : palette::kMuted));
    if (hashrate_column) {
        // The field is in GH/s and the formatter takes TH/s, hence the division by 1000. The flag
        // must be the one given to window_header, or the later cells no longer stand under their
        // titles.
        line.spans.push_back(span(tk::pad_right_aligned(fmt_ths(m.hashrate_ghs / 1000), 11) + "  ",
                                  palette::kMuted));
    }
    line.spans.push_back(
        span(tk::pad_right_aligned(fmt_ago(m.last_share_s), 10) + "   ", palette::kMuted));
    line.spans.push_back(window_status(m));
    if (own) line.spans.push_back(span("  you", teal));
    return line;
}

// The lines above the identities table, wrapped as drawn.
tk::Paragraph window_top(const Stats& s, const OrvantsInfo& o) {
    const tk::Color teal = mode_color(PoolMode::Orvants);
    double total_sats = 0;
    // Adds up what all listed miners would get, for the "to the window" figure. The fee further
    // down is in basis points, so 40 becomes 0.4%.
    for (const OrvantMiner& m : o.miners) total_sats += static_cast<double>(m.payout_sats);
    tk::Text text;
    text.push_back(line_of_spans(
        {span(fmt::format("  {} ", o.identities), teal, true),
         label("identities share every block · window "),
         span(fmt::format("{:.1f}% full", o.fill_percent), palette::kNearWhite),
         label(fmt::format(
             " · pool {} · {} gateways · {} blocks · to the window {} · fee {} · node tip {} ({} "
             "ago)",
             fmt_ths(o.pool_ghs / 1000), o.gateways, o.blocks, fmt_btc(total_sats / 1e8),
             percent_text(static_cast<double>(o.fee_bps) / 100), o.node_height,
             fmt_ago(o.tip_age_s)))}));
    // The pointer is null when the address has no entry in the window, and then a hint on how to
    // enter it takes the place of the user's figures.
    if (const OrvantMiner* me = o.me(s.address)) {
        tk::Line you = line_of_spans(
            {span("  you  ", teal, true),
             span(fmt::format("{:.2f}% of the window ≈ {} if a block hits now", me->share_percent,
                              fmt_btc(static_cast<double>(me->payout_sats) / 1e8)),
                  palette::kNearWhite, true)});
        // The amount just shown comes from the window without the node's fee taken off, so it is
        // marked as a limit and not as the expected payout.
        if (on_makers_node(s.pool)) {
            you.spans.push_back(span("  (upper bound — 2.9% not deducted)", palette::kAmber));
        }
        you.spans.push_back(
            span(fmt::format(" · ≈ {} / day expected", fmt_btc(orvant_btc_per_day(s, o))), teal));
        you.spans.push_back(label(fmt::format(
            " · {} · last share {} ago{}", fmt_ths(me->hashrate_ghs / 1000),
            fmt_ago(me->last_share_s),
            me->payable ? "" : " · ⚠ NOT PAYABLE — log in to your gateway with an address")));
        text.push_back(std::move(you));
    } else {
        text.push_back(line_of_spans(
            {label("  you  "),
             label("not in the window — your gateway's shares enter it once the pool sees them "
                   "(miners log in to the GATEWAY with your address)")}));
    }
    // The line exists only while something is owed, so the height of the top part can change from
    // one snapshot to the next and has to be measured again each time.
    if (o.owed > 0) {
        text.push_back(line_of_spans(
            {label("  carry  "),
             label(fmt::format("{} owed from trimmed coinbases, paid in the next blocks",
                               fmt_btc(static_cast<double>(o.owed) / 1e8)))}));
    }
    return card_text(std::move(text), true);
}

tk::Paragraph window_loading_text() {
    return card_text(
        {tk::line_of("  loading the VARUD window from the pool…", {.fg = palette::kMuted}),
         tk::line_of("  this stratum must be YOUR DATUM gateway's stratum (STRATUMS [3] → "
                     "e to set host:port) — the pool port :28915 is for the gateway, "
                     "not for miners",
                     {.fg = palette::kMuted})},
        true);
}

void render_orvants(tk::Buffer& frame, tk::Rect area, const Stats& s, std::size_t scroll,
                    std::int64_t unix_secs) {
    const tk::Color teal = mode_color(PoolMode::Orvants);
    const std::string glyph(mode_glyph(PoolMode::Orvants));
    // Without a snapshot there is no list to scroll, so a plain card is drawn and the scroll
    // position is ignored.
    if (!s.orvants) {
        draw_card(frame, area, fmt::format("{} ORVANTS · the VARUD window", glyph), teal,
                  window_loading_text());
        return;
    }
    const OrvantsInfo& o = *s.orvants;
    // The card's border takes one column and one row on each side. The clamp keeps a very small
    // area from giving a negative size.
    const int w = std::max(area.width - 2, 0);
    const int h = std::max(area.height - 2, 0);
    // The tiny starting value keeps window_row from dividing by zero when the list is empty or all
    // shares are 0. The maximum is taken over all miners, not just the visible ones, so the bars
    // keep their scale while scrolling.
    double top_share = 1e-9;
    for (const OrvantMiner& m : o.miners) top_share = std::max(top_share, m.share_percent);

    const tk::Paragraph top = window_top(s, o);
    // Measured at the inner width with wrapping, because the rows the top part takes decide how
    // many are left for the table. It has to be known before list_window is called.
    const int top_rows = tk::line_count(top, w);

    const std::size_t n = o.miners.size();
    const ListWindow shown = list_window(n, h, top_rows, scroll);
    const bool hashrate_column = w >= kHashrateColumnFrom;
    // The payout address may stand in the window in full or in its short form.
    const std::string masked = s.address.empty() ? std::string() : mask_addr(s.address, false);
    tk::Text table{window_header(hashrate_column)};
    // Both limits are needed: the visible count may reach past the end of the list, and the list
    // may be longer than the space.
    for (std::size_t i = shown.first; i < n && i < shown.first + shown.visible; ++i) {
        const OrvantMiner& m = o.miners[i];
        // The test for an empty address stops an identity with an empty name from being marked as
        // the user's own.
        const bool own = !s.address.empty() && (m.identity == s.address || m.identity == masked);
        table.push_back(window_row(m, i + 1, own, top_share, hashrate_column));
    }

    const tk::Block block =
        card(fmt::format("{} ORVANTS · the VARUD window · {} identities{} · updated {} ago", glyph,
                         n, shown.note, fmt_ago(age_secs(unix_secs, o.updated_at))),
             teal);
    // Takes the same top_rows that the table was cut to; a different value here would no longer
    // fit the number of rows put into the table.
    render_top_and_table(frame, area, block, top, top_rows, std::move(table));
}

}  // namespace

// Needs the snapshot that will be drawn: ORVANTS, for one, has a different height while loading
// than with its window.
int mode_panel_rows(const Stats& stats, int width) {
    switch (stats.mode) {
        case PoolMode::Quivel:
            return card_rows(quivel_text(stats), width);
        case PoolMode::Pellix:
            return pellix_panel_rows(stats, width);
        case PoolMode::Rotaven:
            return card_rows(rotaven_text(stats), width);
        case PoolMode::Orvants:
            if (!stats.orvants) return card_rows(window_loading_text(), width);
            // Asks for space for all identities, whatever the scroll position; if the area turns
            // out smaller, render_orvants shows only a part of the list.
            return top_and_table_rows(window_top(stats, *stats.orvants),
                                      stats.orvants->miners.size(), width);
        case PoolMode::Custom:
            return card_rows(custom_text(stats), width);
    }
    // The switch covers each mode by name, so this is reached only by a value outside the
    // enumeration.
    return 0;
}

// Only PELLIX and ORVANTS are given the scroll position; QUIVEL, ROTAVEN and the custom stratum
// have no list, so scrolling does not change them. The time serves to show how old a snapshot is.
void render_mode_panel(tk::Buffer& frame, tk::Rect area, const Stats& stats, std::size_t scroll,
                       std::int64_t unix_secs) {
    switch (stats.mode) {
        case PoolMode::Quivel:
            draw_card(frame, area, "🎰 QUIVEL · solo lottery", palette::kYellow, quivel_text(stats));
            return;
        case PoolMode::Pellix:
            render_pellix_panel(frame, area, stats, scroll, unix_secs);
            return;
        case PoolMode::Rotaven:
            render_rotaven(frame, area, stats, unix_secs);
            return;
        case PoolMode::Orvants:
            render_orvants(frame, area, stats, scroll, unix_secs);
            return;
        case PoolMode::Custom:
            draw_card(frame, area, "⛏ CUSTOM STRATUM", palette::kCyan, custom_text(stats));
            return;
    }
}

}  // namespace tandrel
