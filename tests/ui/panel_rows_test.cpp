// How the pool panels share out their rows: a card's text as it is drawn,
// the slice of a member list that fits, and the ages of the pool records.
#include "ui/panel_rows.h"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel {
namespace {

// Checks the row arithmetic behind the pool panels without drawing one. Card text goes through
// card_text and then into card_rows or top_and_table_rows, which count rows with the two borders
// included. list_window turns a member count, a height and a scroll into the first row, the
// capacity and the title note, and age_secs gives the age of a record. Tables of cases put values
// on both sides of each limit.
TEST(PanelRows, RowsOfACardAsItsTextIsDrawn) {
    // Borders take two columns and two rows. Width 6 leaves 4 columns, so "  ab cd" becomes "  ab"
    // and "cd", and with "efgh" that is 3 rows plus 2.
    const tk::Text lines{tk::line_of("  ab cd"), tk::line_of("efgh")};
    const struct {
        const char* what;
        bool wrap;
        int width;
        int rows;
    } cases[] = {
        {"a row a line", true, 9, 2 + 2},
        {"the first line wraps, its leading blanks kept", true, 6, 3 + 2},
        {"without wrap a line a row, cut", false, 6, 2 + 2},
        {"words broken where no word fits", true, 4, 5 + 2},
        {"no room inside the borders", true, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(card_rows(card_text(lines, c.wrap), c.width), c.rows) << c.what;
    }
    // Under the top lines, the column header and every member.
    EXPECT_EQ(top_and_table_rows(card_text(lines, true), 3, 6), 5 + 1 + 3);
    EXPECT_EQ(top_and_table_rows(card_text(lines, true), 0, 9), 4 + 1);
}

TEST(PanelRows, TheVisibleSliceOfAMemberList) {
    struct Case {
        const char* what;
        std::size_t count;
        int inner_height, top_rows;
        std::size_t scroll;
        std::size_t first, visible;
        const char* note;
    };
    // Capacity is the inner height less the top lines and one column header: 14 - 3 - 1 = 10, and
    // 0 where that goes negative. It stays 10 even for 5 members. Scroll is capped at count less
    // capacity, so 11 members with scroll 7 start at index 1, which the note, counting from one,
    // shows as 2–11.
    const Case cases[] = {
        {"scroll 0", 40, 14, 3, 0, 0, 10, " · ↑↓ 1–10 of 40"},
        {"room for 10, first row 35", 40, 14, 3, 35, 30, 10, " · ↑↓ 31–40 of 40"},
        {"exactly the last row that keeps the table full", 40, 14, 3, 30, 30, 10,
         " · ↑↓ 31–40 of 40"},
        {"one before it", 40, 14, 3, 29, 29, 10, " · ↑↓ 30–39 of 40"},
        {"far past the end", 40, 14, 3, std::numeric_limits<std::size_t>::max(), 30, 10,
         " · ↑↓ 31–40 of 40"},
        {"all fit: no note, no scrolling", 5, 14, 3, 4, 0, 10, ""},
        {"exactly fit", 10, 14, 3, 7, 0, 10, ""},
        {"one too many", 11, 14, 3, 7, 1, 10, " · ↑↓ 2–11 of 11"},
        {"no members", 0, 14, 3, 3, 0, 10, ""},
        {"top lines fill the card: nothing shows, no note", 40, 4, 3, 5, 5, 0, ""},
        {"top lines overflow the card", 40, 2, 3, 5, 5, 0, ""},
        {"a zero-height card", 40, 0, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const ListWindow w = list_window(c.count, c.inner_height, c.top_rows, c.scroll);
        EXPECT_EQ(w.first, c.first) << c.what;
        EXPECT_EQ(w.visible, c.visible) << c.what;
        EXPECT_EQ(w.note, c.note) << c.what;
    }
}

// The clock is signed and the record's stamp unsigned, so a plain subtraction could wrap to a huge
// age; a stamp in the future or a negative clock must give 0.
TEST(PanelRows, AgeOfARecord) {
    const struct {
        std::int64_t now;
        std::uint64_t then;
        std::uint64_t age;
    } cases[] = {
        {1000, 400, 600}, {1000, 1000, 0}, {1000, 1001, 0},  // a record dated after the clock
        {0, 0, 0},        {-5, 0, 0},                        // a clock before 1970
        {1000, 0, 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(age_secs(c.now, c.then), c.age) << c.now << " " << c.then;
}

}  // namespace
}  // namespace tandrel
