// The small builders every tab draws with: a titled box, a three-line figure
// box and a ten-cell gauge.
#pragma once

#include <string>
#include <string_view>

#include "ui/tk/block.h"
#include "ui/tk/paragraph.h"
#include "ui/tk/style.h"
#include "ui/tk/text.h"

namespace tandrel {

// Rounded dim borders on all sides, the title " {title} " in `color`, not bold.
tk::Block card(std::string_view title, tk::Color color);

// Three centred lines in a rounded dim box without a title: `label` in
// `color` (palette::kTileLabel is drawn as palette::kMuted), `value` as
// given, `sub` in muted. Not wrapped.
tk::Paragraph tile(std::string_view label, tk::Line value, std::string_view sub, tk::Color color);

// Ten cells: round(clamp(fraction, 0, 1) × 10) "▰" then "▱"; NaN gives ten "▱".
std::string bar(double fraction);

// A key in accent green and what it does in muted: "  {key}" and " {text}".
// SETUP and RIG list their keys with it.
void add_key_hint(tk::Line& line, std::string_view key, std::string_view text);

}  // namespace tandrel
