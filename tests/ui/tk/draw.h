// Draws a widget into a fresh buffer and reads the rows back, so widget
// tests compare what a screen would show.
#pragma once

#include <string>
#include <vector>

#include "ui/tk/buffer.h"

namespace tk {

template <class Widget>
std::vector<std::string> drawn(const Widget& widget, int width, int height) {
    Buffer buf = blank_buffer(Rect{0, 0, width, height});
    render(widget, buf.area, buf);
    return dump_lines(buf);
}

using Rows = std::vector<std::string>;

}  // namespace tk
