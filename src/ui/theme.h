// The UI's palette and how each pool mode is presented: its name, glyph and
// colour. Every screen takes its colours from here so the tabs agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/pool_types.h"
#include "ui/tk/style.h"
#include "ui/tk/text.h"

namespace tandrel {

namespace palette {

inline constexpr tk::Color kAccent = tk::rgb(0, 255, 65);        // brand, live values, keys
inline constexpr tk::Color kMuted = tk::rgb(130, 154, 130);      // labels, hint words, units
inline constexpr tk::Color kDim = tk::rgb(58, 70, 58);           // every border
inline constexpr tk::Color kAmber = tk::rgb(224, 176, 53);       // status line, warnings
inline constexpr tk::Color kYellow = tk::rgb(255, 255, 0);       // prompt, typed text
inline constexpr tk::Color kCyan = tk::rgb(0, 255, 255);         // titles, the payout address
inline constexpr tk::Color kNearWhite = tk::rgb(236, 236, 244);  // plain figures, names
inline constexpr tk::Color kPink = tk::rgb(255, 92, 200);        // update offer, payout lines
inline constexpr tk::Color kCursorRow = tk::rgb(20, 28, 20);     // background under the cursor
// Callers pass it as a tile label colour; `tile` draws it as kMuted.
inline constexpr tk::Color kTileLabel = tk::rgb(35, 60, 35);
inline constexpr tk::Color kGreyLilac = tk::rgb(150, 150, 165);  // recent template lists
inline constexpr tk::Color kBlue = tk::rgb(60, 100, 160);        // other rows' share gauge
inline constexpr tk::Color kBlack = tk::kBlack;                  // text on green or yellow
inline constexpr tk::Color kRed = tk::kRed;                      // errors, offline, stalled

}  // namespace palette

// "QUIVEL", "PELLIX", "ROTAVEN", "ORVANTS", "CUSTOM".
std::string_view mode_name(PoolMode mode);
// "🎰", "🌌", "🎠", "ᛞ" or "⋈" (by REAL_RUNE), "⛏".
std::string_view mode_glyph(PoolMode mode);
tk::Color mode_color(PoolMode mode);

// Text in `color`, bold when asked; the rest of the style left to what it
// is drawn over.
tk::Style fg(tk::Color color, bool bold = false);
tk::Span span(std::string text, tk::Style style = {});
tk::Span span(std::string text, std::optional<tk::Color> color, bool bold = false);

}  // namespace tandrel
