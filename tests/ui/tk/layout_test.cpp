// Splitting areas into rows and columns.
#include "ui/tk/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace tk {
namespace {

// The sizes along the split direction.
std::vector<int> sizes(int total, std::vector<Constraint> parts) {
    std::vector<int> out;
    // Only heights are read back, so the width of 7 has no bearing on the result.
    for (const Rect& r : split(Rect{0, 0, 7, total}, Direction::Vertical, parts))
        out.push_back(r.height);
    return out;
}

TEST(Split, SizesByConstraint) {
    struct Case {
        const char* what;
        int total;
        std::vector<Constraint> parts;
        std::vector<int> want;
    };
    // Spare cells go to the at_least parts: of 11 cells 2+4+0 are claimed, and the other 5 are
    // shared 3 and 2, giving 5, 4, 2. Ratios and percentages are taken of the whole, not of what
    // is left. The thirds fit rounding the running edge: for 80 the edges are 27, 53 and 80, hence
    // 27, 26, 27. When room runs out, earlier parts are served first.
    const Case cases[] = {
        {"frame: bar, body, footer", 24, {exactly(1), at_least(1), exactly(1)}, {1, 22, 1}},
        {"two that grow share the rest, the first takes the odd cell",
         11,
         {at_least(2), exactly(4), at_least(0)},
         {5, 4, 2}},
        {"nothing grows: the rest stays empty", 10, {exactly(3), exactly(2)}, {3, 2}},
        {"thirds of 80 add up", 80, {ratio(1, 3), ratio(1, 3), ratio(1, 3)}, {27, 26, 27}},
        {"thirds of 3", 3, {ratio(1, 3), ratio(1, 3), ratio(1, 3)}, {1, 1, 1}},
        {"thirds of 2", 2, {ratio(1, 3), ratio(1, 3), ratio(1, 3)}, {1, 0, 1}},
        {"percentages", 81, {percent(50), percent(50)}, {41, 40}},
        {"a part of the whole beside a fixed one",
         20,
         {exactly(5), percent(25), at_least(1)},
         {5, 5, 10}},
        {"too small: the last ones give way", 2, {exactly(1), at_least(1), exactly(1)}, {1, 1, 0}},
        {"much too small", 3, {exactly(2), exactly(5), at_least(4)}, {2, 1, 0}},
        {"nothing to split", 0, {exactly(1), at_least(1)}, {0, 0}},
        {"negative wants count as zero", 5, {exactly(-3), at_least(-1)}, {0, 5}},
        {"a ratio over zero is nothing", 6, {ratio(1, 0), at_least(0)}, {0, 6}},
        {"no parts", 5, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sizes(c.total, c.parts), c.want) << c.what;
}

TEST(Split, PlacesRectanglesSideBySide) {
    const auto cols =
        split(Rect{4, 2, 80, 5}, Direction::Horizontal, {ratio(1, 3), ratio(1, 3), ratio(1, 3)});
    // The size is asserted first because the lines below index into the result.
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0], (Rect{4, 2, 27, 5}));
    // Each column starts where the one before ends, 4 + 27 = 31 and then 31 + 26 = 57, while y and
    // height are passed through unchanged.
    EXPECT_EQ(cols[1], (Rect{31, 2, 26, 5}));
    EXPECT_EQ(cols[2], (Rect{57, 2, 27, 5}));

    const auto rows = split(Rect{1, 1, 10, 6}, Direction::Vertical, {exactly(2), at_least(1)});
    EXPECT_EQ(rows[0], (Rect{1, 1, 10, 2}));
    EXPECT_EQ(rows[1], (Rect{1, 3, 10, 4}));
}

TEST(Split, ANegativeAreaGivesEmptyRectangles) {
    for (const Rect& r :
         split(Rect{0, 0, -5, -2}, Direction::Vertical, {exactly(1), at_least(3)})) {
        // The size across the split is clamped to zero too, not just the one being divided.
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.height, 0);
    }
}

}  // namespace
}  // namespace tk
