// The STRATUMS cursor through the real key handler; what each key saves is
// in keys_test.cpp, beside the prompts those keys open.
#include "ui/tab_stratums_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "ui/key_rig.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using tk::char_key;
using tk::Key;

// Presses keys on a KeyRig with the STRATUMS tab open and checks the cursor, selection, status and
// input mode they leave. Each test sets up the list, tab and cursor before the first key, since
// the handler acts on that state.
TEST(StratumsKeys, TheCursorStaysOnTheList) {
    const struct {
        const char* what;
        std::size_t from;
        std::vector<Key> keys;
        std::size_t cursor;
    } cases[] = {
        {"up at the top", 0, {kUp}, 0},
        {"down to the end and no further", 0, times(kDown, 7), 4},
        {"a stale cursor starts from the last row", 9, {kUp}, 3},
        {"deleting the last row moves onto the new last", 4, {char_key(U'd')}, 3},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        five_stratums(rig.app.config);
        rig.app.tab = Tab::Stratums;
        // With five rows, a cursor of 9 counts as row 4, so one Up lands on 3.
        rig.app.cursor = c.from;
        rig.press_all(c.keys);
        EXPECT_EQ(rig.app.cursor, c.cursor) << c.what;
    }
}

TEST(StratumsKeys, AStaleCursorActsOnTheRowDrawn) {
    KeyRig rig;
    rig.app.tab = Tab::Stratums;
    rig.app.cursor = 9;
    rig.press(kEnter);
    // The cursor of 9 falls back to the last row, here index 1.
    EXPECT_EQ(rig.app.config.selected, 1u);
    EXPECT_EQ(rig.app.status, switched_to(rig.app.config.stratums[1]));
}

TEST(StratumsKeys, AnEmptyListTakesOnlyA) {
    KeyRig rig;
    rig.app.config.stratums.clear();
    rig.app.tab = Tab::Stratums;
    rig.press_all({kDown, kEnter, char_key(U'd'), char_key(U'e')});
    EXPECT_EQ(rig.app.cursor, 0u);
    EXPECT_FALSE(rig.app.input_mode.has_value());
    // No file means that none of the four keys saved the config.
    EXPECT_FALSE(fs::exists(rig.home.file("config.json")));
    rig.press(char_key(U'a'));
    EXPECT_EQ(rig.app.input_mode, InputMode::NewStratum);
}

}  // namespace
}  // namespace tandrel
