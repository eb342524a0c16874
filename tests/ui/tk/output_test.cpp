// Frames written as the difference from the one before.
#include "ui/tk/output.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

// Checks the exact terminal bytes that turn one frame into the next. frame_with() builds 8x2
// frames from two unstyled strings, so a case can be given as a pair of frames and the expected
// output; style cases write over such a frame first. diff_frames() emits cursor moves and text for
// changed cells, and falls back to full_frame() when the sizes differ.
Buffer frame_with(std::string_view row0, std::string_view row1 = "") {
    Buffer buf = blank_buffer(Rect{0, 0, 8, 2});
    set_string(buf, 0, 0, row0, Style{}, 8);
    set_string(buf, 0, 1, row1, Style{}, 8);
    return buf;
}

TEST(Diff, AnUnchangedFrameWritesNothing) {
    const Buffer a = frame_with("hello", "world");
    EXPECT_EQ(diff_frames(a, a), "");
    Buffer styled = a;
    set_style(styled, styled.area, Style{.fg = rgb(1, 2, 3), .bold = true});
    EXPECT_EQ(diff_frames(styled, styled), "");
}

TEST(Diff, WritesOnlyTheCellsThatChanged) {
    struct Case {
        const char* what;
        Buffer prev, next;
        std::string want;
    };
    // Cursor moves are row;column counted from 1, so cell (1, 0) is "1;2". Adjacent changes share
    // one move. After a wide character the next cell gets a move of its own, so its place does not
    // depend on how far the terminal advanced the cursor.
    const Case cases[] = {
        {"one cell", frame_with("hello"), frame_with("hallo"), "\x1b[1;2Ha"},
        {"neighbours in one run", frame_with("hello"), frame_with("hexxo"), "\x1b[1;3Hxx"},
        {"apart: a move each", frame_with("hello"), frame_with("Hellx"), "\x1b[1;1HH\x1b[1;5Hx"},
        {"second row", frame_with("", "ab"), frame_with("", "ac"), "\x1b[2;2Hc"},
        {"cleared", frame_with("ab"), frame_with(""), "\x1b[1;1H  "},
        {"wide: one write covers both columns", frame_with("ab"), frame_with("中"), "\x1b[1;1H中"},
        {"after a wide one the next cell is placed afresh", frame_with("abc"), frame_with("中d"),
         "\x1b[1;1H中\x1b[1;3Hd"},
        {"a wide one replaced by narrow ones", frame_with("中"), frame_with("ab"), "\x1b[1;1Hab"},
    };
    for (const Case& c : cases) EXPECT_EQ(diff_frames(c.prev, c.next), c.want) << c.what;
}

TEST(Diff, SetsColoursAndAttributesAndResetsAfter) {
    Buffer prev = frame_with("");
    Buffer next = frame_with("");
    set_string(next, 0, 0, "ab", Style{.fg = rgb(0, 255, 65), .bold = true}, 8);
    set_string(next, 2, 0, "c", Style{.fg = kRed, .bg = kYellow, .reversed = true}, 8);
    set_string(next, 3, 0, "d", Style{.fg = kDarkGray, .bg = kWhite}, 8);
    set_string(next, 4, 0, "e", Style{}, 8);
    // Each style change starts with 0, so bold from "ab" cannot leak into "c". The plain "e"
    // already leaves the terminal at its defaults, which is why no closing reset follows, unlike
    // in the background-only frame below.
    EXPECT_EQ(diff_frames(prev, next),
              "\x1b[1;1H"
              "\x1b[0;1;38;2;0;255;65;49m"
              "ab"
              "\x1b[0;7;31;43m"
              "c"
              "\x1b[0;90;107m"
              "d"
              "\x1b[0;39;49m"
              "e");
    Buffer bg_only = frame_with("");
    // The symbol here is still a blank, so the diff has to write a space to make the new
    // background appear.
    set_style(bg_only, Rect{7, 1, 1, 1}, Style{.bg = rgb(20, 28, 20)});
    EXPECT_EQ(diff_frames(prev, bg_only), "\x1b[2;8H\x1b[0;39;48;2;20;28;20m \x1b[0m")
        << "a change of colour alone is a change; the frame ends reset";
}

TEST(Diff, ADifferentSizeDrawsAll) {
    const Buffer small = blank_buffer(Rect{0, 0, 3, 1});
    Buffer big = blank_buffer(Rect{0, 0, 4, 1});
    set_string(big, 1, 0, "x", Style{}, 4);
    EXPECT_EQ(diff_frames(small, big), full_frame(big));
    EXPECT_EQ(full_frame(big), "\x1b[0m\x1b[H\x1b[2J\x1b[1;2Hx");
}

TEST(FullFrame, ClearsThenDrawsWhatIsNotBlank) {
    EXPECT_EQ(full_frame(blank_buffer(Rect{0, 0, 80, 24})), "\x1b[0m\x1b[H\x1b[2J");
    // The screen was just cleared, so the blank between the letters is skipped by a move to column
    // 3.
    EXPECT_EQ(full_frame(frame_with("a b")), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Ha\x1b[1;3Hb");
}

}  // namespace
}  // namespace tk
