// The RIG keys through the real key handler: the cursor's moves, each edit
// as config.json then holds it, the pause before the target follows, and
// the entries still without a gateway.
#include "ui/tab_rig_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/assign.h"
#include "core/config.h"
#include "shell/loops.h"
#include "support/temp_config_home.h"
#include "ui/keys.h"

namespace tandrel {
namespace {

using tk::char_key;
using tk::code_key;
using tk::Key;
using tk::KeyCode;

const Key kUp = code_key(KeyCode::Up);
const Key kDown = code_key(KeyCode::Down);
const Key kLeft = code_key(KeyCode::Left);
const Key kRight = code_key(KeyCode::Right);
const Key kEnter = code_key(KeyCode::Enter);
const Key kBack = code_key(KeyCode::Backspace);
const Key kDel = code_key(KeyCode::Delete);

// Three regtest columns (alpha selected, beta, an ORVANTS entry without its
// gateway) and a mainnet entry that is no column; two workers.
struct RigKeys {
    // Declared before app, so the temporary config home is in place before anything else is built
    // and goes away last. The key handler's saves land in it, and a new RigKeys begins without a
    // config.json.
    support::TempConfigHome home;
    App app;
    Locked<Target> target;
    Locked<Stats> stats;

    // Columns are the stratums on the selected one's network, so regtest gives indices 0 to 2 and
    // the mainnet entry is left out. The config is set in memory only: saved() stays false until a
    // key writes the file.
    RigKeys() {
        app.config = default_config();
        app.config.stratums = {
            {"alpha", "127.0.0.1:3001", "regtest", true},
            {"beta", "127.0.0.1:3002", "regtest", true},
            {"ORVANTS · your gateway", "your-gateway:port", "regtest", false},
            {"main", "main.pool.invalid:3333", "mainnet", true},
        };
        app.config.selected = 0;
        app.tab = Tab::Rig;
        stats.lock()->worker_names = {"GPU 0", "CPU"};
    }

    // The keys share one App, so the order matters: an arrow decides which worker and pool the
    // next edit key acts on.
    void press_all(const std::vector<Key>& keys) {
        for (const Key& k : keys) handle_key(app, k, target, stats);
    }

    bool saved() const { return std::filesystem::exists(home.file("config.json")); }

    // The gpu_pools member of config.json as the file has it.
    std::string gpu_pools_text() const {
        std::ifstream in(home.file("config.json"));
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const auto from = all.find("\n  \"gpu_pools\"");
        // Relies on sweep_ms being the member written right after gpu_pools. If the order in the
        // file changes, this end marker has to change with it.
        const auto to = all.find("\n  \"sweep_ms\"");
        // A missing member, or a missing file, which reads as empty text, gives a string that
        // matches no expected value and shows in the failure what was there.
        if (from == std::string::npos || to == std::string::npos)
            return "(no gpu_pools in " + all + ")";
        // Starting at from + 1 skips the newline before the member, and the length to - from then
        // takes in the newline that ends it. An empty map therefore comes back as its one line
        // with the trailing comma and newline.
        return all.substr(from + 1, to - from);
    }
};

// A worker without an entry mines the selected stratum, alpha, at 100%. One nudge moves 10 points
// to the pool under the cursor, so three make alpha:70+beta:30. The pool that had the power is
// written first: after Enter on beta, a minus gives beta:90+alpha:10. A worker sent wholly back to
// alpha loses its entry instead of being stored as alpha:100.
TEST(RigKeys, EditsAreSavedAsTheFileLaysThemOut) {
    const struct {
        const char* what;
        std::vector<Key> keys;
        const char* file;
        const char* status;
    } cases[] = {
        {"three nudges towards beta",
         {kRight, char_key(U'+'), char_key(U'+'), char_key(U'+')},
         "  \"gpu_pools\": {\n    \"0\": \"alpha:70+beta:30\"\n  },\n",
         "worker 0 → alpha 70% + beta 30%   (applies in a moment)"},
        {"= nudges too",
         {kRight, char_key(U'=')},
         "  \"gpu_pools\": {\n    \"0\": \"alpha:90+beta:10\"\n  },\n",
         "worker 0 → alpha 90% + beta 10%   (applies in a moment)"},
        {"Enter puts the whole worker there",
         {kRight, kEnter},
         "  \"gpu_pools\": {\n    \"0\": \"beta:100\"\n  },\n",
         "worker 0 → beta 100%   (applies in a moment)"},
        {"the cursor's worker",
         {kDown, kRight, kEnter},
         "  \"gpu_pools\": {\n    \"1\": \"beta:100\"\n  },\n",
         "worker 1 → beta 100%   (applies in a moment)"},
        {"- sends power back to the selected stratum",
         {kRight, kEnter, char_key(U'-')},
         "  \"gpu_pools\": {\n    \"0\": \"beta:90+alpha:10\"\n  },\n",
         "worker 0 → beta 90% + alpha 10%   (applies in a moment)"},
        {"_ too",
         {kRight, kEnter, char_key(U'_')},
         "  \"gpu_pools\": {\n    \"0\": \"beta:90+alpha:10\"\n  },\n",
         "worker 0 → beta 90% + alpha 10%   (applies in a moment)"},
        {"a puts everyone there",
         {kRight, char_key(U'a')},
         "  \"gpu_pools\": {\n    \"0\": \"beta:100\",\n    \"1\": \"beta:100\"\n  },\n",
         "worker 0 → beta 100%   (applies in a moment)"},
        {"0 sends a worker back",
         {kRight, char_key(U'a'), kDown, char_key(U'0')},
         "  \"gpu_pools\": {\n    \"0\": \"beta:100\"\n  },\n",
         "worker 1 → alpha 100%   (applies in a moment)"},
        {"Backspace too",
         {kRight, char_key(U'a'), kBack},
         "  \"gpu_pools\": {\n    \"1\": \"beta:100\"\n  },\n",
         "worker 0 → alpha 100%   (applies in a moment)"},
        {"Delete too",
         {kRight, char_key(U'a'), kDel},
         "  \"gpu_pools\": {\n    \"1\": \"beta:100\"\n  },\n",
         "worker 0 → alpha 100%   (applies in a moment)"},
        {"c clears them all",
         {kRight, char_key(U'a'), char_key(U'c')},
         "  \"gpu_pools\": {},\n",
         "worker 0 → alpha 100%   (applies in a moment)"},
        {"a on the selected stratum needs no entry",
         {kRight, char_key(U'a'), kLeft, char_key(U'a')},
         "  \"gpu_pools\": {},\n",
         "worker 0 → alpha 100%   (applies in a moment)"},
    };
    for (const auto& c : cases) {
        RigKeys rig;
        // Taken before the first key, so the check below shows that the pending time was stamped
        // by these edits and not left at some earlier value.
        const Instant before = std::chrono::steady_clock::now();
        rig.press_all(c.keys);
        EXPECT_EQ(rig.gpu_pools_text(), c.file) << c.what;
        EXPECT_EQ(rig.app.status, c.status) << c.what;
        // Must be an ASSERT, because the next check dereferences the optional. A failure here also
        // ends the loop, so the cases after it do not run.
        ASSERT_TRUE(rig.app.apply_pending) << c.what;
        EXPECT_GE(*rig.app.apply_pending, before) << c.what;
        EXPECT_TRUE(rig.target.lock()->assign.empty())
            << c.what << ": applied only after the pause";
    }
}

// Two workers and three columns make rows 0 to 1 and columns 0 to 2, and moves stop at the edges
// without wrapping. A cursor outside the grid is clamped before the key acts: from 9, 9 it becomes
// 1, 2, and Up then gives 0, 2. Without the clamp first, Up would leave row 8.
TEST(RigKeys, TheCursorStaysOnTheGrid) {
    const struct {
        const char* what;
        std::size_t row, col;
        std::vector<Key> keys;
        std::size_t want_row, want_col;
    } cases[] = {
        {"right to the last column and no further", 0, 0, {kRight, kRight, kRight, kRight}, 0, 2},
        {"left stops at the first", 0, 1, {kLeft, kLeft}, 0, 0},
        {"down to the last worker and no further", 0, 0, {kDown, kDown, kDown}, 1, 0},
        {"up stops at the first", 1, 0, {kUp, kUp}, 0, 0},
        {"a stale cursor is pulled back first", 9, 9, {kUp}, 0, 2},
    };
    for (const auto& c : cases) {
        RigKeys rig;
        rig.app.rig_row = c.row;
        rig.app.rig_col = c.col;
        rig.press_all(c.keys);
        EXPECT_EQ(rig.app.rig_row, c.want_row) << c.what;
        EXPECT_EQ(rig.app.rig_col, c.want_col) << c.what;
        EXPECT_FALSE(rig.saved()) << c.what << ": moving saves nothing";
        EXPECT_FALSE(rig.app.apply_pending) << c.what;
    }
}

// Edits clamp as moves do. Row 7 becomes 1, the last worker, while column 1 is in range and stays
// on beta, so the entry is written under "1" and not under a worker that does not exist.
TEST(RigKeys, AStaleCursorEditsTheLastWorker) {
    RigKeys rig;
    rig.app.rig_row = 7;
    rig.app.rig_col = 1;
    rig.press_all({kEnter});
    EXPECT_EQ(rig.gpu_pools_text(), "  \"gpu_pools\": {\n    \"1\": \"beta:100\"\n  },\n");
}

// Two steps right reach the entry whose address is still the placeholder. The four keys that would
// assign power to it open the gateway prompt with an empty input instead, and neither the config
// in memory nor the file changes.
TEST(RigKeys, AnEntryWithoutAGatewayAsksForItFirst) {
    for (const Key& key : {kEnter, char_key(U'+'), char_key(U'='), char_key(U'a')}) {
        RigKeys rig;
        rig.press_all({kRight, kRight, key});
        EXPECT_FALSE(rig.saved());
        EXPECT_TRUE(rig.app.config.gpu_pools.empty());
        EXPECT_EQ(rig.app.input_mode, InputMode::Gateway);
        EXPECT_EQ(rig.app.input, "");
        // The entry has index 2 in config.stratums and is also column 2, since the three regtest
        // entries come first in the list. A test that needs to tell the two indices apart must put
        // an entry of another network before it.
        EXPECT_EQ(rig.app.cursor, 2u);
        EXPECT_EQ(rig.app.status,
                  "this ORVANTS entry has no gateway yet — type your DATUM gateway's host:port, "
                  "then assign the worker");
    }
}

TEST(RigKeys, NothingWithoutWorkersOrColumns) {
    RigKeys no_workers;
    no_workers.stats.lock()->worker_names.clear();
    // The arrows are pressed as well: with no workers there is no grid, so Right leaves the column
    // at 0 although three stratums would qualify as columns.
    no_workers.press_all({kRight, kEnter, char_key(U'a'), kDown});
    EXPECT_FALSE(no_workers.saved());
    EXPECT_EQ(no_workers.app.rig_col, 0u);
    EXPECT_EQ(no_workers.app.rig_row, 0u);

    RigKeys no_columns;
    no_columns.app.config.selected = 9;  // no stratum has the empty network
    // Even c, which acts on all workers and not on the pool under the cursor, must neither save
    // nor start the pause when there are no columns.
    no_columns.press_all({kEnter, char_key(U'a'), char_key(U'c')});
    EXPECT_FALSE(no_columns.saved());
    EXPECT_FALSE(no_columns.app.apply_pending);
}

// After the pause the TUI loop applies the target, and the engine's
// assignment carries the split by URL.
TEST(RigKeys, TheTargetFollowsOnceThePauseIsOver) {
    RigKeys rig;
    rig.press_all({kRight, char_key(U'+'), char_key(U'+'), char_key(U'+')});
    ASSERT_TRUE(rig.app.apply_pending);
    const Instant edited = *rig.app.apply_pending;
    // The time is passed in, so the test need not sleep. The limit is exclusive: at exactly 1500
    // ms the edit is not due, one millisecond later it is. The early call must leave the edit
    // pending, or the second could not succeed.
    EXPECT_FALSE(apply_due(rig.app, edited + std::chrono::milliseconds(1500)));
    EXPECT_TRUE(apply_due(rig.app, edited + std::chrono::milliseconds(1501)));

    apply_target(rig.app, rig.target, rig.stats);
    // Copied out, so the checks below work on a value of their own and not on the shared target.
    const auto assign = rig.target.lock()->assign;
    ASSERT_EQ(assign.size(), 1u);
    // The key is the worker's index. Worker 1 has no entry in gpu_pools and therefore none here,
    // which is why the size is 1.
    const auto& items = assign.at(0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, "127.0.0.1:3001");
    // Weights keep the percentages as written in the config, 70 and 30, and are not scaled to
    // fractions of 1.
    EXPECT_DOUBLE_EQ(items[0].weight, 70);
    EXPECT_EQ(items[1].url, "127.0.0.1:3002");
    EXPECT_DOUBLE_EQ(items[1].weight, 30);
}

}  // namespace
}  // namespace tandrel
