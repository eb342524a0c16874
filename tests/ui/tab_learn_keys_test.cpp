// The LEARN keys through the real key handler.
#include "ui/tab_learn_keys.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ui/key_rig.h"

namespace tandrel {
namespace {

using tk::Key;

TEST(LearnKeys, PagesStopAtBothEnds) {
    const struct {
        std::size_t from;
        std::vector<Key> keys;
        std::size_t page;
    } cases[] = {
        {0, {kLeft}, 0},  {0, {kRight}, 1}, {0, times(kRight, 5), 3}, {3, {kRight}, 3},
        {3, {kLeft}, 2},  {7, {kLeft}, 2},  // a stale page is the last one, as drawn
        {7, {kRight}, 3},
    };
    for (const auto& c : cases) {
        KeyRig rig;
        rig.app.tab = Tab::Learn;
        rig.app.learn_page = c.from;
        rig.press_all(c.keys);
        EXPECT_EQ(rig.app.learn_page, c.page) << c.from << " +" << c.keys.size();
    }
}

}  // namespace
}  // namespace tandrel
