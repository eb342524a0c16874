// Splitting a rectangle into rows or columns by constraints.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ui/tk/rect.h"

namespace tk {

struct Constraint {
    enum class Kind : std::uint8_t { Exactly, AtLeast, Percent, Ratio };
    Kind kind = Kind::Exactly;
    int num = 0;
    int den = 1;
};

// Sizes given below zero count as zero.
constexpr Constraint exactly(int n) {
    return {Constraint::Kind::Exactly, n, 1};
}
constexpr Constraint at_least(int n) {
    return {Constraint::Kind::AtLeast, n, 1};
}
constexpr Constraint percent(int p) {
    return {Constraint::Kind::Percent, p, 100};
}
constexpr Constraint ratio(int num, int den) {
    return {Constraint::Kind::Ratio, num, den};
}

enum class Direction : std::uint8_t { Vertical, Horizontal };

// One rectangle per constraint, in order, side by side along `direction`
// and each spanning `area` across it.
//
// Exactly n and at least n want n; a percentage or ratio wants that part of
// the whole, the parts rounded so that neighbours add up (three thirds of 80
// are 27, 26 and 27). When the wants exceed the area, the last rectangles are
// cut first, down to nothing; when they leave room over, the "at least"
// ones share it (the first ones taking the odd cells) and otherwise it stays
// empty after the last rectangle.
std::vector<Rect> split(Rect area, Direction direction, std::initializer_list<Constraint> parts);
std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& parts);

}  // namespace tk
