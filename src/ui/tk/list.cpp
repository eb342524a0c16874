/*
 * Draws the visible run of items from top to bottom, clipped to the buffer and to the inside of an
 * optional block. The starting item is worked out anew on each call from the const state, so a
 * shifted offset is not stored back.
 */
#include "ui/tk/list.h"

#include <algorithm>

namespace tk {
namespace {

// An item without lines still takes one row, so it can be seen when highlighted.
int rows_of(const Text& item) {
    return std::max(static_cast<int>(item.size()), 1);
}

// The first item to draw: the state's offset, moved back to the selection
// when it lies above, or forward until the whole selected item fits below.
std::size_t first_shown(const List& list, const ListState& state, int height) {
    const std::size_t n = list.items.size();
    // An offset past the end, as after items were removed, falls back to the last item.
    std::size_t first = std::min(state.offset, n == 0 ? 0 : n - 1);
    if (!state.selected || *state.selected >= n) return first;
    const std::size_t sel = *state.selected;
    if (sel < first) return sel;
    int used = 0;
    // With items of 2, 3 and 2 rows, height 4 and the last selected, 7 rows drop to 5, then 2, so
    // drawing starts at the selection. A selected item taller than the area stops the loop and
    // shows its top rows.
    for (std::size_t i = first; i <= sel; ++i) used += rows_of(list.items[i]);
    while (used > height && first < sel) used -= rows_of(list.items[first++]);
    return first;
}

}  // namespace

void render(const List& list, const ListState& state, Rect area, Buffer& buf) {
    area = intersect(area, buf.area);
    if (is_empty(area)) return;
    set_style(buf, area, list.style);
    if (list.block) {
        render(*list.block, area, buf);
        area = inner(*list.block, area);
        if (is_empty(area)) return;
    }
    int y = area.y;
    for (std::size_t i = first_shown(list, state, area.height);
         i < list.items.size() && y < bottom(area); ++i) {
        const Text& item = list.items[i];
        const int rows = std::min(rows_of(item), bottom(area) - y);
        for (int r = 0; r < rows && r < static_cast<int>(item.size()); ++r) {
            set_line(buf, area.x, y + r, item[static_cast<std::size_t>(r)], area.width);
        }
        // Styled after its text is written, so the highlight lies over the lines' own styles; an
        // empty selection equals no index.
        if (state.selected == i) {
            set_style(buf, Rect{area.x, y, area.width, rows}, list.highlight_style);
        }
        y += rows;
    }
}

}  // namespace tk
