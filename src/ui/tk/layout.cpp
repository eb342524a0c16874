/*
 * Turns constraints into adjacent rectangles along one axis. Both public overloads hand their
 * constraints to one routine, which works in three passes: each constraint first gets the size it
 * wants, then the sizes are cut or grown to fit the area, and finally they are laid end to end
 * from the area's origin. Sizes are held in 64 bits until the last pass, so large wants can be
 * summed before they are cut.
 */
#include "ui/tk/layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tk {
namespace {

std::vector<Rect> split_span(Rect area, Direction direction, const Constraint* parts,
                             std::size_t count) {
    area.width = std::max(area.width, 0);
    area.height = std::max(area.height, 0);
    const int total = direction == Direction::Vertical ? area.height : area.width;

    // The fractional parts are placed by their running sum, so rounding
    // never loses or gains a cell between neighbours.
    std::vector<long long> size(count, 0);
    double fraction_so_far = 0;
    long long placed_so_far = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Constraint& c = parts[i];
        if (c.kind == Constraint::Kind::Exactly || c.kind == Constraint::Kind::AtLeast) {
            size[i] = std::max(c.num, 0);
            continue;
        }
        // The part is taken of the whole length, not of what fixed sizes leave: beside an exact 10
        // in 80 cells, 100 percent still wants 80, and the cutting below settles the 90. A
        // denominator of zero or less wants nothing.
        const double part = c.den > 0 ? std::max(c.num, 0) / static_cast<double>(c.den) : 0.0;
        fraction_so_far += part;
        // Two halves of 5 cells have edges at 3 (2.5 rounded up) and 5, so they get 3 and 2. The
        // cap on the fraction keeps the product within what llround can return.
        const auto edge = std::llround(std::min(fraction_so_far, 1e6) * total);
        size[i] = std::max(edge - placed_so_far, 0LL);
        placed_so_far += size[i];
    }

    long long wanted = 0;
    for (long long s : size) wanted += s;
    if (wanted > total) {
        long long excess = wanted - total;
        // Sizes 5, 5, 5 in 8 cells have an excess of 7: the last loses 5 and the middle 2, leaving
        // 5, 3, 0.
        for (std::size_t i = count; i-- > 0 && excess > 0;) {
            const long long cut = std::min(size[i], excess);
            size[i] -= cut;
            excess -= cut;
        }
    } else {
        std::size_t growing = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (parts[i].kind == Constraint::Kind::AtLeast) ++growing;
        }
        const long long spare = total - wanted;
        long long handed = 0;
        for (std::size_t i = 0, k = 0; i < count && growing > 0; ++i) {
            if (parts[i].kind != Constraint::Kind::AtLeast) continue;
            // k-th of the growing parts: its share of the spare cells, by
            // running sum again so that the first ones take the odd cells.
            ++k;
            // Rounded up: 5 spare cells for two growing parts give running sums 3 and 5, so shares
            // of 3 and 2. The last sum equals the spare exactly.
            const long long upto =
                (spare * static_cast<long long>(k) + static_cast<long long>(growing) - 1) /
                static_cast<long long>(growing);
            size[i] += upto - handed;
            handed = upto;
        }
    }

    std::vector<Rect> out;
    out.reserve(count);
    int at = direction == Direction::Vertical ? area.y : area.x;
    for (std::size_t i = 0; i < count; ++i) {
        // Fits an int, since the sizes now add up to no more than the total. A part cut to zero
        // still gets its rectangle, so results match constraints by index.
        const int s = static_cast<int>(size[i]);
        if (direction == Direction::Vertical) {
            out.push_back(Rect{area.x, at, area.width, s});
        } else {
            out.push_back(Rect{at, area.y, s, area.height});
        }
        at += s;
    }
    return out;
}

}  // namespace

std::vector<Rect> split(Rect area, Direction direction, std::initializer_list<Constraint> parts) {
    return split_span(area, direction, parts.begin(), parts.size());
}

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& parts) {
    return split_span(area, direction, parts.data(), parts.size());
}

}  // namespace tk
