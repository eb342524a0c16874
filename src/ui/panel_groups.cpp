/*
 * Builds the rig overview's table of stratum groups as one paragraph from the stats snapshot, then
 * either draws it or counts its lines. Both entry points use the same builder, so a height
 * measured at some width holds for the table drawn at that width, provided the snapshot is the
 * same. Each group becomes a row of fixed-width cells, and a phrase on what it pays goes at the
 * row's end or on a line below. Nothing is kept between calls.
 */
#include "ui/panel_groups.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/format.h"
#include "services/estimates.h"
#include "ui/theme.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr std::size_t kNameWidth = 30;
constexpr std::size_t kWorkersWidth = 22;

// A group that is connected but handed SHA-256 work does not count as live. The header's
// live_groups applies the same test, and the two counts agree only while both stay alike.
bool is_live(const SessionView& g) {
    return g.connected && !g.wrong_algo;
}

// "0, 1 (50%)": each worker with its weight, the weight left out at 100 %.
std::string workers_text(const SessionView& g) {
    std::string text;
    // The lists are paired by index up to the shorter one, so neither is read past its end; a
    // worker without a weight is left out.
    const std::size_t pairs = std::min(g.workers.size(), g.weights.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        if (i > 0) text += ", ";
        // The tolerance absorbs floating-point noise around 100. Other weights are rounded to
        // whole numbers, so 49.6 shows as 50%.
        if (std::fabs(g.weights[i] - 100) < 1e-9) {
            text += fmt::format("{}", g.workers[i]);
        } else {
            text += fmt::format("{} ({:.0f}%)", g.workers[i], g.weights[i]);
        }
    }
    return text;
}

// Answers by how much is known: no snapshot, no member for the address, a member still short of
// its days, then the slice. Each early return guards the dereference that follows it.
std::string pellix_pays(const Stats& s, const SessionView& g) {
    if (!s.pellix) return "coinbase draw loading…";
    const PellixInfo& p = *s.pellix;
    const PellixMember* own = pellix_member(p, s.address);
    if (own == nullptr) return "not in the coinbase draw yet";
    if (!own->eligible) {
        return fmt::format("joining the draw · {:.1f} of {:.0f} days", own->days, p.min_days);
    }
    const double slice = pellix_slice_pct(p, s.address).value_or(0.0);
    // A 2% slice of a 312500000 sat reward is 0.02 × 3.125 = 0.0625 BTC, which is then scaled by
    // the fraction kept at this group's pool.
    const double btc = slice / 100 * static_cast<double>(p.reward_sats) / 1e8 *
                       pellix_kept_fraction(g.pool, g.name, p);
    return fmt::format("your slice {:.2f}% ≈ {} / block", slice, fmt_btc(btc));
}

std::string orvants_pays(const Stats& s) {
    if (!s.orvants) return "VARUD window loading…";
    const OrvantMiner* me = s.orvants->me(s.address);
    if (me == nullptr) return "not in the VARUD window yet";
    return fmt::format("window {:.2f}% ≈ {} if a block hits{}", me->share_percent,
                       fmt_btc(static_cast<double>(me->payout_sats) / 1e8),
                       me->payable ? "" : " · ⚠ not payable");
}

// One phrase of what the group pays the user; its trouble first.
std::string pays_you(const Stats& s, const SessionView& g) {
    // The error replaces the phrase only while the link is down; a text left in the field is
    // ignored once the group is connected.
    if (!g.connected && !g.error.empty()) return fmt::format("⚠ {}", g.error);
    switch (g.mode) {
        case PoolMode::Quivel:
            return fmt::format("solo · ~{} per block · keep 99.1%",
                               fmt_dur(secs_per_pool_block(s, g.hashrate_ghs)));
        case PoolMode::Pellix:
            return pellix_pays(s, g);
        case PoolMode::Rotaven:
            if (!s.rotaven) return "rotation loading…";
            return fmt::format("now mining {}'s template · keep 96%", s.rotaven->current);
        case PoolMode::Orvants:
            return orvants_pays(s);
        case PoolMode::Custom:
            return "operator's rules";
    }
    return "";
}

tk::Span link_span(const SessionView& g) {
    const auto cell = [](std::string_view text) {
        return fmt::format(" {}", tk::pad_left_aligned(text, 9));
    };
    // Tested before the connection, because a group can be connected and still get the wrong work;
    // the other order would show it as LIVE.
    if (g.wrong_algo) return span(cell("⛔ SHA-256"), palette::kRed);
    if (g.connected) return span(cell("● LIVE"), palette::kAccent);
    return span(cell("○ offline"), palette::kAmber);
}

tk::Line group_row(std::size_t k, const SessionView& g) {
    tk::Line line;
    line.spans.push_back(span(fmt::format("{:>2}", k), palette::kMuted));
    line.spans.push_back(span(" ", std::nullopt));
    const std::string name = fmt::format("{} {}", mode_glyph(g.mode), g.name);
    // Cutting comes before padding so that a long name cannot push the later cells to the right.
    // The glyph and its space count toward the 30.
    line.spans.push_back(span(tk::pad_left_aligned(tk::cut_scalars(name, kNameWidth), kNameWidth),
                              mode_color(g.mode), true));
    line.spans.push_back(link_span(g));
    line.spans.push_back(span(fmt::format("{:>7.2f}", g.hashrate_ghs), palette::kAccent, true));
    line.spans.push_back(span(" GH/s   ", palette::kMuted));
    line.spans.push_back(
        span(tk::pad_left_aligned(workers_text(g), kWorkersWidth), palette::kNearWhite));
    // As the DIFFICULTY tile and DATA write it; a dash before the first.
    const std::string diff = g.difficulty > 0 ? fmt_share_diff(g.difficulty) : "—";
    line.spans.push_back(span(fmt::format(" {}", tk::pad_right_aligned(diff, 8)), palette::kMuted));
    line.spans.push_back(
        span(fmt::format("  {:>7} · {}", g.shares_accepted,
                         tk::pad_left_aligned(std::to_string(g.shares_rejected), 4)),
             palette::kMuted));
    return line;
}

// The table as it is drawn `width` columns wide, card and all.
tk::Paragraph groups_table(const Stats& stats, int width) {
    const bool wide = width >= kGroupsWideFrom;
    std::size_t live = 0;
    double total_ghs = 0;
    for (const SessionView& g : stats.groups) {
        if (is_live(g)) ++live;
        // Sums every group, live or not, so the title's total matches the hashrate column.
        total_ghs += g.hashrate_ghs;
    }
    const std::size_t n = stats.groups.size();
    tk::Paragraph p;
    p.block = card(fmt::format("⚙ GROUPS · {} pools · {} of {} live · {:.1f} GH/s total · g drills "
                               "into a group",
                               n, live, n, total_ghs),
                   palette::kNearWhite);
    p.text.push_back(tk::line_of(
        fmt::format("  {} {} {}   {} {}  {}{}", tk::pad_left_aligned("GROUP", kNameWidth),
                    tk::pad_left_aligned("LINK", 9), tk::pad_right_aligned("HASHRATE", 10),
                    tk::pad_left_aligned("WORKERS", kWorkersWidth),
                    tk::pad_right_aligned("DIFF", 8), tk::pad_right_aligned("ACC · REJ", 14),
                    wide ? "   PAYS YOU" : ""),
        {.fg = palette::kDim}));
    for (std::size_t i = 0; i < n; ++i) {
        const SessionView& g = stats.groups[i];
        // This is the condition of the error branch in pays_you; if only one of them changes, the
        // amber no longer goes with the warning text.
        const tk::Color pays_color =
            !g.connected && !g.error.empty() ? palette::kAmber : mode_color(g.mode);
        tk::Line row = group_row(i + 1, g);
        if (wide) {
            row.spans.push_back(span(pays_you(stats, g), pays_color));
            p.text.push_back(std::move(row));
        } else {
            p.text.push_back(std::move(row));
            tk::Line below;
            below.spans.push_back(span("       ↳ ", palette::kMuted));
            below.spans.push_back(span(pays_you(stats, g), pays_color));
            p.text.push_back(std::move(below));
        }
    }
    return p;
}

}  // namespace

void render_groups_table(tk::Buffer& frame, tk::Rect area, const Stats& stats) {
    tk::render(groups_table(stats, area.width), area, frame);
}

int groups_table_rows(const Stats& stats, int width) {
    return tk::line_count(groups_table(stats, width), width);
}

}  // namespace tandrel
