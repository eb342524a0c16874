/*
 * Draws one screen from top to bottom: network tiles, a card with two lines of text, and the pool
 * panel. The lines are built afresh from App and Stats on each draw, and nothing is kept between
 * draws. In the card, a balance or network figure that is not known yet reads as a dash, so it
 * cannot be mistaken for zero.
 */
#include "ui/tab_network.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/format.h"
#include "ui/panel_mode.h"
#include "ui/panel_net_tiles.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/tk/paragraph.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr const char* kDash = "—";

// The balance with its spendable and maturing parts spelled out.
std::string balance_text(const Stats& s) {
    if (!s.balance_known) return kDash;
    if (s.balance_immature_btc > 0) {
        // A depth of 0 leaves the count out and the text ends at "still maturing"; a depth of 100
        // gives "still maturing, 100 confirmations".
        const std::string depth =
            s.maturity_depth != 0 ? fmt::format(", {} confirmations", s.maturity_depth) : "";
        return fmt::format("{} BTC  ({} spendable · {} still maturing{})",
                           fmt_fixed(s.balance_btc, kBalanceDigits),
                           fmt_fixed(s.balance_spendable_btc, kBalanceDigits),
                           fmt_fixed(s.balance_immature_btc, kBalanceDigits), depth);
    }
    return fmt::format("{} BTC", fmt_fixed(s.balance_btc, kBalanceDigits));
}

tk::Line you_line(const App& app, const Stats& s) {
    tk::Line line;
    line.spans = {
        span("  you     ", palette::kMuted),
        span(app.network(), palette::kAccent),
        span(" · ", palette::kMuted),
        span(app.addr(), palette::kCyan),
        span(" · balance ", palette::kMuted),
        span(balance_text(s), palette::kAccent),
        span(fmt::format(" · {} blocks · {} shares acc · {} rej", s.blocks, s.shares_accepted,
                         s.shares_rejected),
             palette::kMuted),
    };
    return line;
}

tk::Line chain_line(const Stats& s) {
    // One flag, net_ok, decides for all three figures, so they turn into dashes together. The
    // hashrate arrives in GH/s and is divided by 1000 for fmt_ths: 2500 is passed as 2.5.
    const auto figure = [&](std::string text) { return s.net_ok ? std::move(text) : kDash; };
    tk::Line line;
    line.spans = {
        span("  chain   ", palette::kMuted),
        span(fmt::format("tandrelMiner network: {} miners · {} · pool height {} · stats + balance "
                         "from the Tandrel BLAKE2b node for this chain",
                         figure(fmt::format("{}", s.net_miners)),
                         figure(fmt_ths(s.net_hashrate_ghs / 1000)),
                         figure(fmt::format("{}", s.net_height))),
             palette::kMuted),
    };
    return line;
}

}  // namespace

void render_network(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats,
                    std::int64_t unix_secs) {
    // The card's 4 rows are its two text lines plus two for the card around them; the panel takes
    // what is left.
    const auto parts =
        tk::split(area, tk::Direction::Vertical, {tk::exactly(5), tk::exactly(4), tk::at_least(4)});
    render_net_tiles(frame, parts[0], stats);

    tk::Paragraph you;
    you.text.push_back(you_line(app, stats));
    you.text.push_back(chain_line(stats));
    you.block = card("NETWORK & YOU", palette::kMuted);
    tk::render(you, parts[1], frame);

    render_mode_panel(frame, parts[2], stats, app.scroll, unix_secs);
}

}  // namespace tandrel
