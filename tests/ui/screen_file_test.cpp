// The expected-screen files: the text, legend and grid of a small area with a
// wide grapheme, a part of a buffer, and what a mismatch of text or of style
// says.
#include "screen_file.h"

#include <gtest/gtest.h>

#include <string>

#include "mine_fixture.h"
#include "support/env_guard.h"
#include "ui/tab_mine.h"

namespace tandrel {
namespace {

TEST(ScreenFile, TextLegendAndGridOfEveryCell) {
    tk::Buffer buf = blank(8, 3);
    // The grapheme is two columns wide, so with the blank and "ok" the style covers 5 cells,
    // "aaaaa" in the grid, although the text has four characters.
    tk::set_string(buf, 0, 0, "🎰 ok", tk::Style{.fg = tk::rgb(255, 255, 0), .bold = true}, 8);
    tk::set_string(buf, 1, 1, "red", tk::Style{.fg = tk::kRed, .bg = tk::rgb(20, 28, 20)}, 8);
    tk::set_string(buf, 5, 1, "x", tk::Style{.reversed = true}, 8);
    EXPECT_EQ(screen_file_text(buf, buf.area),
              "screen 8x3\n"
              "🎰 ok\n"
              " red x\n"
              "\n"
              "styles\n"
              "a = fg #FFFF00 bold\n"
              "b = fg red bg #141C14\n"
              "c = reversed\n"
              ". = default\n"
              "grid\n"
              "aaaaa...\n"
              ".bbb.c..\n"
              "........\n");
    // Letters start anew for each text: what was b above is a here. No cell of this part is in the
    // default style, so the legend has no '.' line.
    EXPECT_EQ(screen_file_text(buf, tk::Rect{1, 1, 3, 1}),
              "screen 3x1\nred\nstyles\na = fg red bg #141C14\ngrid\naaa\n");
}

TEST(ScreenFile, AMismatchNamesTheRowsOfTextAndOfStyle) {
    // With blessing on, the altered buffers below would be written over the expected file and the
    // test would ruin its own reference.
    support::EnvGuard no_bless("TANDREL_BLESS", std::nullopt);
    const std::string file = "mine/workers_warming_up_30x3.txt";
    tk::Buffer buf = blank(30, 3);
    render_workers_card(buf, buf.area, empty_stats());
    ASSERT_TRUE(matches_screen(buf, file));

    tk::Buffer restyled = buf;
    tk::cell_at(restyled, 4, 1)->bold = true;
    const std::string style_message = matches_screen(restyled, file).message();
    EXPECT_NE(style_message.find("row 1 styles, from column 4: want fg #829A82, got fg #829A82 "
                                 "bold"),
              std::string::npos)
        << style_message;

    // Column 3 holds the 'w' of "warming". Changing the letter alone leaves its style untouched,
    // which is why the message must not mention styles.
    tk::Buffer retexted = buf;
    tk::cell_at(retexted, 3, 1)->symbol.assign(1, 'W');
    const std::string text_message = matches_screen(retexted, file).message();
    EXPECT_NE(text_message.find("row 1 text\n    want |│  warming up…"), std::string::npos)
        << text_message;
    EXPECT_EQ(text_message.find("styles"), std::string::npos) << text_message;

    // The guard above also keeps this call from creating the file.
    EXPECT_FALSE(matches_screen(buf, "mine/no_such_screen.txt"));
}

}  // namespace
}  // namespace tandrel
