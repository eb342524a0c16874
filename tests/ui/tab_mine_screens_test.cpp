// Whole MINE screens with each pool service's data in, and the rig
// overview, at the common terminal sizes: the pool panel (or the groups
// table) in its row between the tiles and the workers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "mine_fixture.h"
#include "screen_file.h"
#include "ui/tab_mine.h"

namespace tandrel {
namespace {

tk::Buffer mine_of(const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_mine(buf, buf.area, s, 0, kUnixNow, Instant{} + std::chrono::hours(1));
    return buf;
}

// The screens of `s` at the common sizes, each in mine/{name}_{size}.txt.
void expect_common_sizes(const Stats& s, std::string_view name) {
    const struct {
        const char* what;
        int width, height;
        const char* size;
    } sizes[] = {
        {"120x40", 120, 40, "120x40"},
        {"80x24", 80, 24, "80x24"},
        {"60x20", 60, 20, "60x20"},
        {"an 80x24 terminal's body", 80, 22, "80x24_body"},
        {"a 100x30 terminal's body", 100, 28, "100x30_body"},
    };
    for (const auto& c : sizes) {
        EXPECT_TRUE(matches_screen(mine_of(s, c.width, c.height),
                                   fmt::format("mine/{}_{}.txt", name, c.size)))
            << c.what;
    }
}

TEST(MineScreens, QuivelWithItsData) {
    expect_common_sizes(mode_stats(PoolMode::Quivel), "quivel");
}

TEST(MineScreens, PellixWithItsData) {
    expect_common_sizes(mode_stats(PoolMode::Pellix), "pellix");
}

TEST(MineScreens, RotavenWithItsData) {
    expect_common_sizes(mode_stats(PoolMode::Rotaven), "rotaven");
}

TEST(MineScreens, OrvantsWithItsData) {
    expect_common_sizes(mode_stats(PoolMode::Orvants), "orvants");
}

TEST(MineScreens, CustomWithItsData) {
    expect_common_sizes(mode_stats(PoolMode::Custom), "custom");
}

TEST(MineScreens, OverviewWithItsData) {
    expect_common_sizes(rig_stats(3), "overview");
}

}  // namespace
}  // namespace tandrel
