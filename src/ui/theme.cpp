#include "ui/theme.h"

#include "core/config.h"

namespace tandrel {

std::string_view mode_name(PoolMode mode) {
    switch (mode) {
        case PoolMode::Quivel:
            return "QUIVEL";
        case PoolMode::Pellix:
            return "PELLIX";
        case PoolMode::Rotaven:
            return "ROTAVEN";
        case PoolMode::Orvants:
            return "ORVANTS";
        case PoolMode::Custom:
            return "CUSTOM";
    }
    return "CUSTOM";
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

}  // namespace tandrel
