// The sparkline: eighth-cell bars of the newest values that fit.
#include "ui/tk/sparkline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "draw.h"

namespace tk {
namespace {

// Draws sparklines into small character grids and compares the rows as text. The table cases build
// their widgets through this helper, where leaving out `max` makes the largest value shown the top
// of the scale. The last test renders into a buffer itself, because it also looks at the colour of
// a cell.
Sparkline spark(std::vector<std::uint64_t> data, std::optional<std::uint64_t> max = std::nullopt) {
    Sparkline s;
    s.data = std::move(data);
    s.max = max;
    return s;
}

TEST(Sparkline, ScalesBarsToTheLargestValueShown) {
    constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        Sparkline s;
        int w, h;
        Rows want;
    };
    // Two rows give a column 16 eighths, so 12 out of 16 fills the lower cell and half the upper
    // one. 93 out of 100 is 7.44 eighths and rounds to 7. Eight times kTop would not fit in 64
    // bits.
    const Case cases[] = {
        {"eighths", spark({0, 1, 2, 3, 4, 5, 6, 7, 8}), 9, 1, {" ▁▂▃▄▅▆▇█"}},
        {"rounded to the nearest eighth", spark({100, 5, 7, 93}), 4, 1, {"█ ▁▇"}},
        {"fewer values than columns", spark({1, 2}), 4, 1, {"▄█  "}},
        {"only the newest that fit", spark({9, 9, 9, 1, 2, 4}), 3, 1, {"▂▄█"}},
        {"two rows", spark({16, 12, 8, 4, 1}), 5, 2, {"█▄   ", "███▄▁"}},
        {"a fixed top", spark({2, 8, 20}, 16), 3, 1, {"▁▄█"}},
        {"nothing above zero", spark({0, 0}), 2, 1, {"  "}},
        {"no data", spark({}), 3, 1, {"   "}},
        {"the largest values", spark({kTop, kTop / 2, 0}), 3, 1, {"█▄ "}},
        {"no room", spark({1, 2, 3}), 0, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn(c.s, c.w, c.h), c.want) << c.what;
}

TEST(Sparkline, InACardWithItsColour) {
    Sparkline s = spark({1, 2, 3, 4, 5, 6});
    s.style = Style{.fg = kGreen};
    s.block = Block{};
    s.block->set = BorderSet::Rounded;
    // The border leaves three columns, so only 4, 5 and 6 are drawn: 5.33, 6.67 and 8 eighths.
    Buffer buf = blank_buffer(Rect{0, 0, 5, 3});
    render(s, buf.area, buf);
    EXPECT_EQ(dump_lines(buf), (Rows{"╭───╮", "│▅▇█│", "╰───╯"}));
    EXPECT_EQ(cell_at(buf, 3, 1)->fg, kGreen);
}

}  // namespace
}  // namespace tk
