// Mode presentation: names, glyphs (with the rune switch) and colours.
#include "ui/theme.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/pool_mode.h"

namespace tandrel {
namespace {

// Restores the process-wide glyph flag that a test flips.
struct RuneGuard {
    bool saved = REAL_RUNE;
    ~RuneGuard() { REAL_RUNE = saved; }
};

TEST(Theme, EachModeHasItsNameGlyphAndColour) {
    RuneGuard guard;
    REAL_RUNE = false;
    struct Case {
        PoolMode mode;
        const char* name;
        const char* glyph;
        tk::Color color;
    };
    const Case cases[] = {
        {PoolMode::Quivel, "QUIVEL", "🎰", tk::rgb(255, 255, 0)},
        {PoolMode::Pellix, "PELLIX", "🌌", tk::rgb(185, 107, 255)},
        {PoolMode::Rotaven, "ROTAVEN", "🎠", tk::rgb(236, 236, 244)},
        {PoolMode::Orvants, "ORVANTS", "⋈", tk::rgb(53, 199, 224)},
        {PoolMode::Custom, "CUSTOM", "⛏", tk::rgb(0, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mode_name(c.mode), c.name);
        // The display name is the mode's JSON word, so both must agree.
        EXPECT_EQ(mode_name(c.mode), pool_mode_json(c.mode));
        EXPECT_EQ(mode_glyph(c.mode), c.glyph);
        EXPECT_EQ(mode_color(c.mode), c.color);
    }
}

TEST(Theme, TheRuneFlagChangesOnlyTheOrvantsGlyph) {
    RuneGuard guard;
    const PoolMode others[] = {PoolMode::Quivel, PoolMode::Pellix, PoolMode::Rotaven,
                               PoolMode::Custom};
    REAL_RUNE = false;
    std::vector<std::string> before;
    for (PoolMode m : others) before.emplace_back(mode_glyph(m));
    EXPECT_EQ(mode_glyph(PoolMode::Orvants), "⋈");

    REAL_RUNE = true;
    EXPECT_EQ(mode_glyph(PoolMode::Orvants), "ᛞ");
    for (std::size_t i = 0; i < std::size(others); ++i) {
        EXPECT_EQ(mode_glyph(others[i]), before[i]);
    }
}

}  // namespace
}  // namespace tandrel
