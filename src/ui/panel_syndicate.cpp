/*
 * Builds the Pellix card from one snapshot: three wrapped lines on the pool, the user and the
 * block template, then a scrolled table of members. Each frame first sums the weights into
 * Figures, then chooses the columns from the width, measures the wrapped top lines, and only then
 * knows how many members fit. The row count goes through the same text builders as the drawing, so
 * a change to the top lines reaches both. Without pool data, both fall back to the same loading
 * text.
 */
#include "ui/panel_syndicate.h"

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
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/scalars.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr std::string_view kTitle = "🌌 PELLIX · who is in the coinbase";
// The share gauge of the members other than the user.
constexpr tk::Color kOtherGauge = tk::rgb(120, 80, 170);
// From these inner widths addresses show whole, and the 24-hour power shows.
constexpr int kFullAddressFrom = 124;
constexpr int kPowerColumnFrom = 96;
constexpr std::size_t kFullAddressWidth = 62;
constexpr std::size_t kMaskedAddressWidth = 13;
// Counts the recent entries looked at, before the newest is dropped for being the current
// supplier.
constexpr std::size_t kHistoryShown = 6;
// A member's last share this old still counts as online.
constexpr std::uint64_t kOnlineSecs = 3600;
// Past this silence the pool warns that the member leaves the draw at 24 h.
constexpr std::uint64_t kDropWarnSecs = 72'000;
constexpr std::int64_t kDropHours = 24;

tk::Color violet() {
    return mode_color(PoolMode::Pellix);
}

tk::Span muted(std::string text) {
    return span(std::move(text), palette::kMuted);
}

// What the panel works out once per frame from the snapshot.
struct Figures {
    double total = 0;   // summed weight of the eligible members
    // Starts just above 0 so that dividing a weight by it is defined even when no member is
    // eligible.
    double top = 1e-9;  // largest eligible weight
    double reward = 0;  // BTC
    double kept = 1;    // fee factor
    // Null when the pool doesn't list the user. member_row compares addresses with it, so it has
    // to point into the same members list, and the snapshot must outlive it.
    const PellixMember* own = nullptr;

    // In percent, and meaningful only for eligible members, as total leaves the others out.
    // Weights 3 and 1 give 75 and 25.
    double share(const PellixMember& m) const { return total > 0 ? m.weight / total * 100 : 0; }
};

Figures figures_of(const Stats& s, const PellixInfo& p) {
    Figures f;
    for (const PellixMember& m : p.members) {
        if (!m.eligible) continue;
        f.total += m.weight;
        f.top = std::max(f.top, m.weight);
    }
    f.reward = static_cast<double>(p.reward_sats) / 1e8;
    f.kept = pellix_kept_fraction(s, p);
    f.own = pellix_member(p, s.address);
    return f;
}

// Keeps the tenure bars from dividing by zero when the pool asks for no minimum: 0 days becomes
// 0.1.
double min_days_floor(const PellixInfo& p) {
    return std::max(p.min_days, 0.1);
}

tk::Line pool_line(const PellixInfo& p, const Figures& f) {
    tk::Line line;
    line.spans.push_back(span(fmt::format("  {} ", p.candidates), violet(), true));
    line.spans.push_back(muted("eligible miners share every block · "));
    line.spans.push_back(span(fmt_ths(p.hashrate_ths), palette::kNearWhite));
    line.spans.push_back(muted(fmt::format(
        " · {} workers · {} blocks · last reward {} · {}", p.workers, p.blocks,
        f.reward > 0 ? fmt::format("{:.4f} BTC", f.reward) : std::string("—"), fee_text(p))));
    return line;
}

// Three cases, and the null test has to come first because the others read the member: not listed,
// listed but still joining, and eligible with an expected income.
tk::Line own_line(const Stats& s, const PellixInfo& p, const Figures& f) {
    tk::Line line;
    if (f.own == nullptr) {
        line.spans.push_back(muted("  you  "));
        line.spans.push_back(
            muted(fmt::format("not in the draw yet — mine here {:.0f} days to "
                              "enter · the pool lists you once it sees your shares",
                              p.min_days)));
    } else if (!f.own->eligible) {
        line.spans.push_back(span("  you  ", palette::kAmber, true));
        line.spans.push_back(
            span(fmt::format("joining the draw · {:.1f} of {:.0f} days  {}  keep mining, stay "
                             "connected",
                             f.own->days, p.min_days, bar(f.own->days / min_days_floor(p))),
                 palette::kAmber));
    } else {
        // A percentage before the fee; the BTC figure divides by 100 and applies the kept
        // fraction. 4 % of 3.125 BTC with 0.99 kept is 0.12375 BTC.
        const double pct = f.share(*f.own);
        line.spans.push_back(span("  you  ", violet(), true));
        line.spans.push_back(span(
            fmt::format("{:.2f}% of every block ≈ {:.5f} BTC", pct, pct * f.reward / 100 * f.kept),
            palette::kNearWhite, true));
        line.spans.push_back(
            span(fmt::format(" · ≈ {} / day expected", fmt_btc(pellix_btc_per_day(s, p, pct))),
                 violet()));
        line.spans.push_back(muted(
            fmt::format(" · tenure {:.1f} d · power {}", f.own->days, fmt_num(f.own->power))));
    }
    return line;
}

tk::Line template_line(const Stats& s) {
    tk::Line line;
    line.spans.push_back(muted("  🎠 template  "));
    // This case comes before the rotation is looked at, so the line needs no supplier data when
    // the template comes from the user's own node.
    if (is_pellix_prime(s.pool, s.pool_name)) {
        line.spans.push_back(span("your own node", palette::kNearWhite, true));
        line.spans.push_back(muted("  — the gateway builds the block from your mempool (DATUM)"));
        return line;
    }
    if (!s.rotaven || s.rotaven->current.empty()) {
        line.spans.push_back(muted("loading the supplier rotation…"));
        return line;
    }
    const RotavenInfo& r = *s.rotaven;
    line.spans.push_back(span(r.current, palette::kNearWhite, true));
    line.spans.push_back(span("   ", std::nullopt));
    // The newest entry is usually the supplier mining now, which closes the chain anyway.
    std::size_t from = r.recent.size() > kHistoryShown ? r.recent.size() - kHistoryShown : 0;
    // The range is half open. With eight recent entries A to H and H current, from is 2 and to
    // drops from 8 to 7, so C to G are listed before the closing H. If H were not current, all six
    // would be.
    std::size_t to = r.recent.size();
    // The size test comes first: with no history, to - 1 would wrap around.
    if (to > from && r.recent[to - 1] == r.current) --to;
    if (to > from) {
        std::string history;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) history += " › ";
            history += r.recent[i];
        }
        line.spans.push_back(span(std::move(history), palette::kGreyLilac));
        line.spans.push_back(span(" › ", palette::kDim));
    }
    line.spans.push_back(span(fmt::format("▶ {}", r.current), palette::kNearWhite, true));
    line.spans.push_back(muted(fmt::format("   · {} suppliers on the wheel", r.suppliers.size())));
    return line;
}

// Chosen once per frame and given to both the header and the rows, which would otherwise drift
// apart.
struct Columns {
    std::size_t address = kMaskedAddressWidth;
    bool full_address = false;
    bool power = false;
};

// The widths mirror member_row: 4 blanks for the marker, 2 for the rank, and 7 for the tenure,
// which is a number of 5 plus " d". SHARE stands over the bar and the seven blanks over the
// percentage. Change both functions together.
tk::Line table_header(const Columns& c) {
    std::string text =
        fmt::format("    {}  {}  {}  ", tk::pad_right_aligned("#", 2),
                    tk::pad_left_aligned("MINER", c.address), tk::pad_right_aligned("TENURE", 7));
    if (c.power) text += tk::pad_right_aligned("POWER 24h", 9) + "  ";
    text += fmt::format("{} {}   STATUS", tk::pad_left_aligned("SHARE", 10), std::string(7, ' '));
    return tk::line_of(std::move(text), {.fg = palette::kDim});
}

// An ineligible member gets the first reason that holds: too few days, then too little power, then
// pending. An eligible one is judged by the age of its last share alone.
tk::Span member_status(const PellixInfo& p, const PellixMember& m, std::uint64_t now) {
    if (!m.eligible) {
        if (m.days < p.min_days) {
            return span(fmt::format("⏳ {:.1f} d to go", p.min_days - m.days), palette::kAmber);
        }
        if (m.power < p.min_power) return span("⚠ below min power", palette::kAmber);
        return span("⏳ pending", palette::kAmber);
    }
    // A last share ahead of the clock counts as age 0, as does any when now is 0 for want of a
    // usable clock; the member then reads as eligible.
    const std::uint64_t age = now > m.last_seen ? now - m.last_seen : 0;
    if (age <= kOnlineSecs) return span("● eligible", palette::kAccent);
    if (age <= kDropWarnSecs) {
        return span(fmt::format("● offline {}", fmt_ago(age)), palette::kAmber);
    }
    // Whole hours of silence are taken from 24: at 75,600 s, which is 21 h, the text says 3h. The
    // floor keeps it at 0h once the day is over.
    const std::int64_t left =
        std::max<std::int64_t>(kDropHours - static_cast<std::int64_t>(age / 3600), 0);
    return span(fmt::format("⚠ drops in {}h", left), palette::kRed);
}

// The index must be inside p.members; it also gives the rank, which is the position in the list
// counted from 1.
tk::Line member_row(const PellixInfo& p, const Figures& f, const Columns& c, std::size_t i,
                    std::uint64_t now) {
    const PellixMember& m = p.members[i];
    const bool own = &m == f.own;
    tk::Line line;
    line.spans.push_back(span(own ? "  ▶ " : "    ", violet(), true));
    line.spans.push_back(muted(fmt::format("{:>2}  ", i + 1)));
    const std::string address = c.full_address ? m.address : mask_addr(m.address, false);
    const tk::Color address_color =
        own ? violet() : (m.eligible ? palette::kNearWhite : palette::kMuted);
    line.spans.push_back(span(tk::pad_left_aligned(address, c.address) + "  ", address_color, own));
    line.spans.push_back(muted(fmt::format("{:>5.1f} d  ", m.days)));
    if (c.power) line.spans.push_back(muted(tk::pad_right_aligned(fmt_num(m.power), 9) + "  "));
    if (m.eligible) {
        // The bar is relative to the largest weight, so the leader fills it, while the percentage
        // is relative to the total. Weights 3 and 1 draw a full bar and a third of one.
        line.spans.push_back(span(bar(m.weight / f.top), own ? violet() : kOtherGauge));
        line.spans.push_back(
            span(fmt::format(" {:>6.2f}%   ", f.share(m)), palette::kNearWhite, own));
    } else {
        // Here the bar shows tenure, not share. It is capped because a member can have enough days
        // and still be ineligible, for example through low power.
        line.spans.push_back(span(bar(std::min(m.days / min_days_floor(p), 1.0)), palette::kDim));
        line.spans.push_back(muted(fmt::format(" {}   ", tk::pad_right_aligned("—", 6))));
    }
    line.spans.push_back(member_status(p, m, now));
    if (own) line.spans.push_back(span("  you", violet(), true));
    return line;
}

// Shared by the drawing and the row count so that both see the same text.
tk::Paragraph loading_text() {
    return card_text(
        {tk::line_of("  loading the coinbase draw from the pool…", {.fg = palette::kMuted})},
        false);
}

// The lines above the members' table, wrapped as drawn.
tk::Paragraph top_text(const Stats& s, const PellixInfo& p, const Figures& f) {
    return card_text({pool_line(p, f), own_line(s, p, f), template_line(s)}, true);
}

}  // namespace

void render_pellix_panel(tk::Buffer& frame, tk::Rect area, const Stats& stats, std::size_t scroll,
                         std::int64_t unix_secs) {
    if (!stats.pellix) {
        tk::Paragraph p = loading_text();
        p.block = card(kTitle, violet());
        tk::render(p, area, frame);
        return;
    }
    const PellixInfo& p = *stats.pellix;
    // The borders take two columns and two rows; the clamp keeps a tiny area from giving negative
    // sizes.
    const int inner_w = std::max(area.width - 2, 0);
    const int inner_h = std::max(area.height - 2, 0);
    const Figures f = figures_of(stats, p);
    const std::uint64_t now = unix_secs > 0 ? static_cast<std::uint64_t>(unix_secs) : 0;
    Columns c;
    c.full_address = inner_w >= kFullAddressFrom;
    c.address = c.full_address ? kFullAddressWidth : kMaskedAddressWidth;
    c.power = inner_w >= kPowerColumnFrom;

    const tk::Paragraph top = top_text(stats, p, f);
    // Measured at the inner width without a frame, because wrapping decides how many rows remain
    // for the table.
    const int top_rows = tk::line_count(top, inner_w);

    const std::size_t n = p.members.size();
    const ListWindow shown = list_window(n, inner_h, top_rows, scroll);
    tk::Text table{table_header(c)};
    // Both bounds are needed: visible is the room in the table and can exceed the number of
    // members.
    for (std::size_t i = shown.first; i < n && i < shown.first + shown.visible; ++i) {
        table.push_back(member_row(p, f, c, i, now));
    }

    // The title comes after list_window because it carries the scroll note.
    const tk::Block block =
        card(fmt::format("{} · {} miners{} · updated {} ago", kTitle, n, shown.note,
                         fmt_ago(age_secs(unix_secs, p.updated_at))),
             violet());
    render_top_and_table(frame, area, block, top, top_rows, std::move(table));
}

// Here width includes the borders, which card_rows accounts for by framing the text itself.
int pellix_panel_rows(const Stats& stats, int width) {
    if (!stats.pellix) return card_rows(loading_text(), width);
    const PellixInfo& p = *stats.pellix;
    return top_and_table_rows(top_text(stats, p, figures_of(stats, p)), p.members.size(), width);
}

}  // namespace tandrel
