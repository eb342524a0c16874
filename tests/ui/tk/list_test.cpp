// Lists of one- and many-row items with a selection kept in view.
#include "ui/tk/list.h"

#include <gtest/gtest.h>

#include "draw.h"

namespace tk {
namespace {

// Checks which items a list shows for a given selection and offset, and how the selected one is
// marked. list_of() builds the items from plain strings, one inner vector per item and one string
// per row, with a highlight that sets only the background. drawn_list() stands in for drawn(),
// since rendering a list also takes a ListState.
List list_of(std::vector<std::vector<std::string>> items) {
    List list;
    for (auto& rows : items) {
        Text text;
        for (auto& r : rows) text.push_back(line_of(std::move(r)));
        list.items.push_back(std::move(text));
    }
    list.highlight_style = Style{.bg = rgb(20, 28, 20)};
    return list;
}

Rows drawn_list(const List& list, ListState state, int w, int h) {
    Buffer buf = blank_buffer(Rect{0, 0, w, h});
    render(list, state, buf.area, buf);
    return dump_lines(buf);
}

TEST(List, ShowsItemsFromTheOffsetAndKeepsTheSelectionInView) {
    const List three_rows = list_of({{"a1", "a2", "a3"}, {"b1", "b2", "b3"}, {"c1", "c2", "c3"}});
    const List one_row = list_of({{"a"}, {"b"}, {"c"}, {"d"}});
    struct Case {
        const char* what;
        const List& list;
        ListState state;
        int h;
        Rows want;
    };
    // A state is the selected item, then the offset, both counted in items rather than rows.
    // Selecting item 3 with two rows moves the offset to 2. With three-row items and four rows,
    // items 0 and 1 would need six rows, so the offset moves to 1 and one row of the next item
    // fills the rest. An offset of 9 falls back to the last item.
    const Case cases[] = {
        {"from the top", three_rows, {}, 4, {"a1", "a2", "a3", "b1"}},
        {"selection already shown", three_rows, {0, 0}, 4, {"a1", "a2", "a3", "b1"}},
        {"selection below: moved just far enough", one_row, {3, 0}, 2, {"c ", "d "}},
        {"selected item shown whole", three_rows, {1, 0}, 4, {"b1", "b2", "b3", "c1"}},
        {"selection above the offset", one_row, {0, 2}, 2, {"a ", "b "}},
        {"offset past the end", one_row, {std::nullopt, 9}, 2, {"d ", "  "}},
        {"selection past the end is ignored", one_row, {7, 1}, 2, {"b ", "c "}},
        {"item taller than the area", three_rows, {2, 0}, 2, {"c1", "c2"}},
        {"no rows", one_row, {1, 0}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawn_list(c.list, c.state, 2, c.h), c.want) << c.what;
}

TEST(List, TheSelectedItemStandsOutOnEveryRowAndFullWidth) {
    List list = list_of({{"a"}, {"b1", "b2"}});
    list.items[1][0].spans[0].style = Style{.fg = kRed};
    Buffer buf = blank_buffer(Rect{0, 0, 4, 3});
    render(list, ListState{1, 0}, buf.area, buf);
    EXPECT_EQ(cell_at(buf, 3, 0)->bg, kDefault);
    for (int y : {1, 2}) {
        // The texts are one or two columns wide, so columns 2 and 3 prove that the highlight
        // covers the blank part as well.
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(cell_at(buf, x, y)->bg, rgb(20, 28, 20)) << x << "," << y;
    }
    EXPECT_EQ(cell_at(buf, 0, 1)->fg, kRed) << "the item's own colour stays";
}

TEST(List, InACard) {
    List list = list_of({{"one"}, {"two"}});
    list.block = Block{};
    list.block->set = BorderSet::Rounded;
    // The border takes two rows and two columns, leaving one row of three columns for the items.
    EXPECT_EQ(drawn_list(list, {}, 5, 3), (Rows{"╭───╮", "│one│", "╰───╯"}));
    EXPECT_EQ(drawn_list(list, {}, 1, 1), (Rows{"╯"}));
    EXPECT_EQ(drawn_list(list_of({}), {0, 3}, 3, 1), (Rows{"   "})) << "an empty list";
}

}  // namespace
}  // namespace tk
