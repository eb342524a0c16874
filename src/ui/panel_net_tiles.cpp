/*
 * Draws a row of three equal tiles, each a label, a coloured value and a smaller text. tiles_for
 * picks the set: a pool mode's own figures once the snapshot holds that mode's data, otherwise the
 * network's. The builders only turn the snapshot into TileText, and nothing is kept between
 * frames; render_net_tiles then splits the area and hands the texts to the tile widget in one
 * shared colour.
 */
#include "ui/panel_net_tiles.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "core/format.h"
#include "services/estimates.h"
#include "ui/theme.h"
#include "ui/tk/layout.h"
#include "ui/widgets.h"

namespace tandrel {

namespace {

constexpr const char* kDash = "—";

constexpr tk::Color kNetColor = palette::kCyan;
constexpr tk::Color kPellixColor = tk::rgb(185, 107, 255);
constexpr tk::Color kRotavenColor = palette::kNearWhite;
constexpr tk::Color kOrvantsColor = tk::rgb(53, 199, 224);

// What a builder hands to render_net_tiles; the value is a styled line so that a unit can have its
// own colour.
struct TileText {
    std::string label;
    tk::Line value;
    std::string sub;
};

tk::Line value_line(std::string text, tk::Color color) {
    return tk::line_of(std::move(text), tk::Style{.fg = color, .bold = true});
}

// A value followed by a muted unit, as " BTC" or " % full".
tk::Line value_with_unit(std::string text, tk::Color color, std::string unit) {
    tk::Line line = value_line(std::move(text), color);
    line.spans.push_back(tk::Span{std::move(unit), tk::Style{.fg = palette::kMuted}});
    return line;
}

// Until net_ok is set, the values show a dash while labels and sub texts stay. Dividing the GH/s
// figure by 1000 gives the TH/s passed to fmt_ths.
std::array<TileText, 3> network_tiles(const Stats& s) {
    const auto figure = [&](std::string text) {
        return value_line(s.net_ok ? std::move(text) : std::string(kDash), kNetColor);
    };
    // The height tile's sub text doubles as the loading notice: in the three modes below,
    // tiles_for comes here only while that mode's data is absent.
    const char* height_sub = "Tandrel BLAKE2b network";
    // The viewed pool's own figures replace these tiles once they arrive.
    if (s.mode == PoolMode::Pellix) height_sub = "syndicate data loading…";
    if (s.mode == PoolMode::Rotaven) height_sub = "rotation data loading…";
    if (s.mode == PoolMode::Orvants) height_sub = "VARUD window loading…";
    return {{
        {"◈ MINERS ONLINE", figure(fmt::format("{}", s.net_miners)), "using tandrelMiner"},
        {"◈ NETWORK HASHRATE", figure(fmt_ths(s.net_hashrate_ghs / 1000)),
         "all tandrelMiner users"},
        {"◈ POOL HEIGHT", figure(fmt::format("{}", s.net_height)), height_sub},
    }};
}

// The slice is a percentage, hence the division by 100, and the kept fraction takes the fee off: 2
// % of 3.125 BTC with 0.98 kept gives 0.06125 BTC. Without a slice for the address, a general
// sentence stands in.
std::string pellix_cut_text(const Stats& s, const PellixInfo& p, double reward_btc) {
    const auto slice = pellix_slice_pct(p, s.address);
    if (!slice) return "split by weight among eligible miners";
    const double cut = *slice * reward_btc / 100 * pellix_kept_fraction(s, p);
    return fmt::format("your cut ≈ {:.5f} BTC", cut);
}

std::array<TileText, 3> pellix_tiles(const Stats& s, const PellixInfo& p) {
    const double reward = static_cast<double>(p.reward_sats) / 1e8;
    // A reward of 0 reads as a dash, not as 0.0000; 312,500,000 sats read 3.1250.
    std::string reward_text = reward > 0 ? fmt::format("{:.4f}", reward) : std::string(kDash);
    return {{
        {"◈ IN THE COINBASE", value_line(fmt::format("{}", p.candidates), kPellixColor),
         fmt::format("eligible miners · {} workers", p.workers)},
        {"◈ SYNDICATE HASHRATE", value_line(fmt_ths(p.hashrate_ths), kPellixColor),
         fmt::format("{} blocks found together", p.blocks)},
        {"◈ LAST BLOCK REWARD", value_with_unit(std::move(reward_text), kPellixColor, " BTC"),
         pellix_cut_text(s, p, reward)},
    }};
}

std::array<TileText, 3> rotaven_tiles(const RotavenInfo& r) {
    return {{
        {"◈ SUPPLIERS", value_line(fmt::format("{}", r.suppliers.size()), kRotavenColor),
         "clean templates in rotation"},
        {"◈ ROTAVEN HASHRATE", value_line(fmt_ths(r.hashrate_ths), kRotavenColor),
         fmt::format("{} miners on the rotation", r.miners)},
        {"◈ NOW MINING",
         value_line(r.current.empty() ? std::string(kDash) : r.current, kRotavenColor),
         "this supplier's template · rotates every cycle"},
    }};
}

std::array<TileText, 3> orvants_tiles(const Stats& s, const OrvantsInfo& o) {
    double total_sats = 0;
    for (const OrvantMiner& m : o.miners) total_sats += static_cast<double>(m.payout_sats);
    const std::string total = fmt_btc(total_sats / 1e8);
    // Null when the user's address is not in the window; the sub text then names the total instead
    // of a share.
    const OrvantMiner* own = o.me(s.address);
    std::string own_text =
        own ? fmt::format("you ≈ {} · {:.2f}%",
                          fmt_btc(static_cast<double>(own->payout_sats) / 1e8), own->share_percent)
            : fmt::format("to the window {} · you're not in it", total);
    return {{
        {"◈ IN THE WINDOW", value_line(fmt::format("{}", o.identities), kOrvantsColor),
         fmt::format("identities · {} gateways · pool {}", o.gateways, fmt_ths(o.pool_ghs / 1000))},
        {"◈ VARUD WINDOW",
         value_with_unit(fmt::format("{:.1f}", o.fill_percent), kOrvantsColor, " % full"),
         fmt::format("{}× network difficulty in accepted work", o.window_multiple)},
        {"◈ IF A BLOCK HITS NOW", value_line(total, kOrvantsColor), std::move(own_text)},
    }};
}

// Mode and data must both match: data held for another mode is not shown, and each optional is
// read only after its check. The colour is returned with the tiles so that the two stay paired.
std::pair<std::array<TileText, 3>, tk::Color> tiles_for(const Stats& s) {
    if (s.mode == PoolMode::Pellix && s.pellix) return {pellix_tiles(s, *s.pellix), kPellixColor};
    if (s.mode == PoolMode::Rotaven && s.rotaven) return {rotaven_tiles(*s.rotaven), kRotavenColor};
    if (s.mode == PoolMode::Orvants && s.orvants) {
        return {orvants_tiles(s, *s.orvants), kOrvantsColor};
    }
    return {network_tiles(s), kNetColor};
}

}  // namespace

void render_net_tiles(tk::Buffer& frame, tk::Rect area, const Stats& stats) {
    // The bindings name a local copy, so the values can be moved out of it.
    auto [tiles, color] = tiles_for(stats);
    const auto cols = tk::split(area, tk::Direction::Horizontal,
                                {tk::ratio(1, 3), tk::ratio(1, 3), tk::ratio(1, 3)});
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        TileText& t = tiles[i];
        tk::render(tile(t.label, std::move(t.value), t.sub, color), cols[i], frame);
    }
}

}  // namespace tandrel
