// A column of items, each one or more rows of text, with one item that can
// stand out and be kept in view.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ui/tk/block.h"
#include "ui/tk/buffer.h"
#include "ui/tk/text.h"

namespace tk {

struct List {
    std::vector<Text> items;  // each line a row, cut at the edge
    Style style;              // the whole area
    std::optional<Block> block;
    Style highlight_style;  // laid over every row of the selected item, full width
};

struct ListState {
    std::optional<std::size_t> selected;
    std::size_t offset = 0;  // the first item shown, moved only as far as needed to show `selected`
};

void render(const List& list, const ListState& state, Rect area, Buffer& buf);

}  // namespace tk
