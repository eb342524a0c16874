// Colours and text styles of cells. A Style lists only what it changes, so
// styles laid over one another (paragraph, line, span) patch field by field.
#pragma once

#include <cstdint>
#include <optional>

namespace tk {

// The terminal's own colours by name (the 16 of the basic SGR palette), its
// default, or a 24-bit RGB value.
struct Color {
    enum class Kind : std::uint8_t {
        Default,
        Black,
        Red,
        Green,
        Yellow,
        Blue,
        Magenta,
        Cyan,
        Gray,
        DarkGray,
        LightRed,
        LightGreen,
        LightYellow,
        LightBlue,
        LightMagenta,
        LightCyan,
        White,
        Rgb,
    };
    Kind kind = Kind::Default;
    std::uint8_t r = 0, g = 0, b = 0;

    friend bool operator==(const Color&, const Color&) = default;
};

constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{Color::Kind::Rgb, r, g, b};
}
constexpr Color named(Color::Kind kind) {
    return Color{kind, 0, 0, 0};
}

inline constexpr Color kDefault = named(Color::Kind::Default);
inline constexpr Color kBlack = named(Color::Kind::Black);
inline constexpr Color kRed = named(Color::Kind::Red);
inline constexpr Color kGreen = named(Color::Kind::Green);
inline constexpr Color kYellow = named(Color::Kind::Yellow);
inline constexpr Color kBlue = named(Color::Kind::Blue);
inline constexpr Color kMagenta = named(Color::Kind::Magenta);
inline constexpr Color kCyan = named(Color::Kind::Cyan);
inline constexpr Color kGray = named(Color::Kind::Gray);
inline constexpr Color kDarkGray = named(Color::Kind::DarkGray);
inline constexpr Color kWhite = named(Color::Kind::White);

struct Style {
    std::optional<Color> fg{};
    std::optional<Color> bg{};
    std::optional<bool> bold{};
    std::optional<bool> reversed{};

    friend bool operator==(const Style&, const Style&) = default;
};

// `base` with every field that `over` sets replaced by `over`'s.
constexpr Style patch(Style base, const Style& over) {
    if (over.fg) base.fg = over.fg;
    if (over.bg) base.bg = over.bg;
    if (over.bold) base.bold = over.bold;
    if (over.reversed) base.reversed = over.reversed;
    return base;
}

}  // namespace tk
