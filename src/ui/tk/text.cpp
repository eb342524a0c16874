/*
 * Builds lines of a single span, and measures a line by adding up its spans, each measured by
 * itself.
 */
#include "ui/tk/text.h"

#include <utility>

#include "ui/tk/width.h"

namespace tk {

Line line_of(std::string text, Style style) {
    Line line;
    line.spans.push_back(Span{std::move(text), style});
    return line;
}

int line_width(const Line& line) {
    int width = 0;
    for (const Span& span : line.spans) width += display_width(span.text);
    return width;
}

}  // namespace tk
