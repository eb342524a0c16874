// Styled text: spans of one style, lines of spans, texts of lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/tk/style.h"

namespace tk {

enum class Align : std::uint8_t { Left, Center, Right };

struct Span {
    std::string text;
    Style style;
};

struct Line {
    std::vector<Span> spans;
    Style style;                 // under every span's own style
    std::optional<Align> align;  // else the widget's alignment
};

using Text = std::vector<Line>;

// A line of one span.
Line line_of(std::string text, Style style = {});

// The columns the line takes when drawn.
int line_width(const Line& line);

}  // namespace tk
