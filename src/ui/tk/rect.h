// Rectangles of cells. Sizes come from arithmetic on terminal sizes that may
// go below zero; every toolkit function reads a negative size as empty.
#pragma once

#include <algorithm>

namespace tk {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

constexpr int right(const Rect& r) {
    return r.x + std::max(r.width, 0);
}
constexpr int bottom(const Rect& r) {
    return r.y + std::max(r.height, 0);
}
constexpr bool is_empty(const Rect& r) {
    return r.width <= 0 || r.height <= 0;
}

// The cells both hold; an empty rectangle (at a's corner) when none.
constexpr Rect intersect(const Rect& a, const Rect& b) {
    const int x0 = std::max(a.x, b.x);
    const int y0 = std::max(a.y, b.y);
    const int x1 = std::min(right(a), right(b));
    const int y1 = std::min(bottom(a), bottom(b));
    if (x1 <= x0 || y1 <= y0) return Rect{a.x, a.y, 0, 0};
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace tk
