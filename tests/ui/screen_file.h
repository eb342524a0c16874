// Expected screens kept as files under tests/ui/screens/, compared cell for
// cell with their styles, so a change of layout or colour is reviewed as a
// diff of files. A file holds the size of the area, its rows of text with
// their trailing blanks cut,
// a legend of one letter per style in the order of first use ("." is the
// default style: no colour, not bold), and a grid of one letter per cell:
//
//   screen 30x3
//   ╭ WORKERS ───────────────────╮
//   │  warming up…               │
//   ╰────────────────────────────╯
//   styles
//   a = fg #3A463A
//   b = fg #829A82
//   . = default
//   grid
//   abbbbbbbbbaaaaaaaaaaaaaaaaaaaa
//   abbbbbbbbbbbbb...............a
//   aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
//
// A colour is a terminal colour's name or #RRGGBB, fg before bg, then bold
// and reversed. The second column of a wide grapheme adds nothing to the
// text and has its own letter in the grid, so the grid stands under the
// text in a terminal. With TANDREL_BLESS=1 in the environment a test writes
// what the renderer drew into a file that differs from it, says so and
// passes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ui/tk/buffer.h"

namespace tandrel {

// The file's text for the cells of `area` (inside `buf`).
std::string screen_file_text(const tk::Buffer& buf, tk::Rect area);

// Whether the cells of `buf`, or of its `area`, are those of the expected
// screen `name` (a path under tests/ui/screens/); a failure shows the rows
// whose text or styles differ.
::testing::AssertionResult matches_screen(const tk::Buffer& buf, std::string_view name);
::testing::AssertionResult matches_screen(const tk::Buffer& buf, tk::Rect area,
                                          std::string_view name);

}  // namespace tandrel
