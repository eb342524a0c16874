/*
 * Draws values as vertical bars in a cell buffer: the area is clipped, styled and narrowed by the
 * block, then each of the newest values becomes a count of eighths spent cell by cell from the
 * bottom row up.
 */
#include "ui/tk/sparkline.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tk {
namespace {

constexpr std::string_view kBars[9] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

void render(const Sparkline& s, Rect area, Buffer& buf) {
    area = intersect(area, buf.area);
    if (is_empty(area)) return;
    set_style(buf, area, s.style);
    if (s.block) {
        render(*s.block, area, buf);
        area = inner(*s.block, area);
        if (is_empty(area)) return;
    }
    const std::size_t shown = std::min(s.data.size(), static_cast<std::size_t>(area.width));
    const auto first = s.data.end() - static_cast<std::ptrdiff_t>(shown);
    const std::uint64_t top = s.max ? *s.max : (shown ? *std::max_element(first, s.data.end()) : 0);
    // With no values or only zeros there is nothing to draw, and top must not be zero as the
    // divisor below.
    if (top == 0) return;
    const auto eighths_total = static_cast<unsigned __int128>(area.height) * 8;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::uint64_t v = std::min(first[static_cast<std::ptrdiff_t>(i)], top);
        // v × height × 8 / top, to the nearest eighth, without overflow.
        const auto wide_v = static_cast<unsigned __int128>(v);
        // Adding top before dividing by 2 × top rounds to nearest: v = 1, top = 3 and height 1
        // give (16 + 3) / 6 = 3.
        auto eighths = static_cast<int>((2 * wide_v * eighths_total + top) /
                                        (2 * static_cast<unsigned __int128>(top)));
        const int x = area.x + static_cast<int>(i);
        for (int y = bottom(area) - 1; y >= area.y && eighths > 0; --y) {
            // Of 11 eighths the bottom cell takes 8 (█) and the one above it 3 (▃).
            const int here = std::min(eighths, 8);
            set_grapheme(buf, x, y, Grapheme{kBars[here], 1}, Style{}, x + 1);
            eighths -= here;
        }
    }
}

}  // namespace tk
