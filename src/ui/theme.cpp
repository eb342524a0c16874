/*
 * Gives each pool mode its name, glyph and colour, and builds the styles and spans that screens
 * draw with. The glyph and colour switches end in the same value as Custom, so a number outside
 * the enum still gets something to show.
 */
#include "ui/theme.h"

#include <utility>

#include "core/config.h"
#include "core/pool_mode.h"

namespace tandrel {

std::string_view mode_name(PoolMode mode) {
    // The names the user reads are the ones the API and config.json carry.
    return pool_mode_json(mode);
}

std::string_view mode_glyph(PoolMode mode) {
    switch (mode) {
        case PoolMode::Quivel:
            return "🎰";
        case PoolMode::Pellix:
            return "🌌";
        case PoolMode::Rotaven:
            return "🎠";
        // Some terminal fonts lack the rune, so the look-alike is the default.
        case PoolMode::Orvants:
            return REAL_RUNE ? "ᛞ" : "⋈";
        case PoolMode::Custom:
            return "⛏";
    }
    return "⛏";
}

tk::Color mode_color(PoolMode mode) {
    switch (mode) {
        case PoolMode::Quivel:
            return tk::rgb(255, 255, 0);
        case PoolMode::Pellix:
            return tk::rgb(185, 107, 255);
        case PoolMode::Rotaven:
            return tk::rgb(236, 236, 244);
        case PoolMode::Orvants:
            return tk::rgb(53, 199, 224);
        case PoolMode::Custom:
            return tk::rgb(0, 255, 255);
    }
    return tk::rgb(0, 255, 255);
}

tk::Style fg(tk::Color color, bool bold) {
    // Not bold is left unset, not false: drawn over a bold cell or under a bold line style, the
    // text stays bold.
    return tk::Style{.fg = color, .bold = bold ? std::optional(true) : std::nullopt};
}

tk::Span span(std::string text, tk::Style style) {
    return tk::Span{std::move(text), style};
}

tk::Span span(std::string text, std::optional<tk::Color> color, bool bold) {
    // Without a colour the field stays unset, and the text keeps the colour already in the cell.
    return span(std::move(text),
                tk::Style{.fg = color, .bold = bold ? std::optional(true) : std::nullopt});
}

}  // namespace tandrel
