/*
 * Builds boxes, gauges and key hints as plain values for the caller to draw; card and tile start
 * from the same rounded dim box, and add_key_hint extends a line the caller owns.
 */
#include "ui/widgets.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "ui/theme.h"

namespace tandrel {

namespace {

tk::Block rounded_dim_box() {
    tk::Block block;
    block.borders = tk::kAllBorders;
    block.set = tk::BorderSet::Rounded;
    block.border_style = tk::Style{.fg = palette::kDim};
    return block;
}

}  // namespace

tk::Block card(std::string_view title, tk::Color color) {
    tk::Block block = rounded_dim_box();
    std::string text = " ";
    text += title;
    text += " ";
    // Bold is set to false rather than left empty, so that patching this style over a bold one
    // turns bold off.
    block.title = tk::line_of(std::move(text), tk::Style{.fg = color, .bold = false});
    return block;
}

tk::Paragraph tile(std::string_view label, tk::Line value, std::string_view sub, tk::Color color) {
    const tk::Color label_color = color == palette::kTileLabel ? palette::kMuted : color;
    tk::Paragraph p;
    p.text.push_back(tk::line_of(std::string(label), tk::Style{.fg = label_color}));
    p.text.push_back(std::move(value));
    p.text.push_back(tk::line_of(std::string(sub), tk::Style{.fg = palette::kMuted}));
    p.align = tk::Align::Center;
    p.block = rounded_dim_box();
    return p;
}

std::string bar(double fraction) {
    // NaN fails both comparisons of the clamp, so it is caught first.
    const double f = std::isnan(fraction) ? 0.0 : std::fmin(1.0, std::fmax(0.0, fraction));
    // Halves round up: 0.25 gives 2.5 and so 3 filled cells.
    const int filled = static_cast<int>(std::lround(f * 10.0));
    std::string out;
    // Each cell is a three-byte character, so the string has ten characters but 30 bytes.
    for (int i = 0; i < 10; ++i) out += i < filled ? "▰" : "▱";
    return out;
}

// The two blanks before the key keep it apart from the hint before it when several are added to
// one line.
void add_key_hint(tk::Line& line, std::string_view key, std::string_view text) {
    line.spans.push_back(tk::Span{fmt::format("  {}", key), tk::Style{.fg = palette::kAccent}});
    line.spans.push_back(tk::Span{fmt::format(" {}", text), tk::Style{.fg = palette::kMuted}});
}

}  // namespace tandrel
