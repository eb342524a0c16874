// Whole MINE screens with each pool service's data in, and the rig
// overview, at the common terminal sizes: the pool panel (or the groups
// table) in its row between the tiles and the workers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mine_fixture.h"
#include "ui/tab_mine.h"

namespace tandrel {
namespace {

struct ScreenCase {
    const char* what;
    Stats stats;
    int width, height;
    const char* screen;
};

tk::Buffer mine_of(const Stats& s, int width, int height) {
    tk::Buffer buf = blank(width, height);
    render_mine(buf, buf.area, s, 0, kUnixNow, Instant{} + std::chrono::hours(1));
    return buf;
}
TEST(MineScreens, QuivelWithItsData) {
    const ScreenCase cases[] = {
        {"120x40", mode_stats(PoolMode::Quivel), 120, 40, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo lottery ────────────────────────────────────────────────────────────────────────────────────╮
│🎰 QUIVEL BLAKE2b   MAINNET   ● LIVE   quivel.example:3333                                                            │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                                            │
│payout        keep 99.1% · fee 0.9%                                                                                   │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│            YOUR HASHRATE             ││             BLOCKS FOUND             ││              DIFFICULTY              │
│              19.8 GH/s               ││                  1                   ││               bits 32                │
│             2 worker(s)              ││    42 shares acc · 3 rej · 0 don     ││        diff 1234 · best 5.60M        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│           ◈ MINERS ONLINE            ││          ◈ NETWORK HASHRATE          ││            ◈ POOL HEIGHT             │
│                 321                  ││              4.50 PH/s               ││                812345                │
│          using tandrelMiner          ││        all tandrelMiner users        ││       Tandrel BLAKE2b network        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭ 🎰 QUIVEL · solo lottery ────────────────────────────────────────────────────────────────────────────────────────────╮
│  how it pays  every winning share IS a block — the whole coinbase goes to your address                               │
│  your odds    ~2.5 d per block  at 19.8 GH/s · mean, high variance · ~0.3973 blocks/day                              │
│  payout       you keep 99.1% · Tandrel fee 0.9% · non-custodial                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                                        │
│   1  RTX 3080                       7.25 GH/s                                                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                                                  │
│████                                                                                                                  │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                                                                    │
│  ✓ share accepted                                                                                                    │
│  share rejected: stale                                                                                               │
│  BLOCK FOUND at 812345                                                                                               │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"80x24", mode_stats(PoolMode::Quivel), 80, 24, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo lottery ────────────────────────────────────────────╮
│🎰 QUIVEL BLAKE2b   MAINNET   ● LIVE   quivel.example:3333                    │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        keep 99.1% · fee 0.9%                                           │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ 🎰 QUIVEL · solo lottery ────────────────────────────────────────────────────╮
│  how it pays  every winning share IS a block — the whole coinbase goes to    │
│your address                                                                  │
│  your odds    ~2.5 d per block  at 19.8 GH/s · mean, high variance · ~0.3973 │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"60x20", mode_stats(PoolMode::Quivel), 60, 20, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo lottery ────────────────────────╮
│🎰 QUIVEL BLAKE2b   MAINNET   ● LIVE   quivel.example:3333│
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC│
│payout        keep 99.1% · fee 0.9%                       │
╰──────────────────────────────────────────────────────────╯
╭──────────────────╮╭──────────────────╮╭──────────────────╮
│  YOUR HASHRATE   ││   BLOCKS FOUND   ││    DIFFICULTY    │
│    19.8 GH/s     ││        1         ││     bits 32      │
│   2 worker(s)    ││42 shares acc · 3 ││diff 1234 · best 5│
╰──────────────────╯╰──────────────────╯╰──────────────────╯
╭ WORKERS ─────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s            │
│   1  RTX 3080                       7.25 GH/s            │
╰──────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                        │
│  ✓ share accepted                                        │
│  share rejected: stale                                   │
│  BLOCK FOUND at 812345                                   │
╰──────────────────────────────────────────────────────────╯
)SCREEN"},
        {"an 80x24 terminal's body", mode_stats(PoolMode::Quivel), 80, 22, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo lottery ────────────────────────────────────────────╮
│🎰 QUIVEL BLAKE2b   MAINNET   ● LIVE   quivel.example:3333                    │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        keep 99.1% · fee 0.9%                                           │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ 🎰 QUIVEL · solo lottery ────────────────────────────────────────────────────╮
│  how it pays  every winning share IS a block — the whole coinbase goes to    │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"a 100x30 terminal's body", mode_stats(PoolMode::Quivel), 100, 28, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo lottery ────────────────────────────────────────────────────────────────╮
│🎰 QUIVEL BLAKE2b   MAINNET   ● LIVE   quivel.example:3333                                        │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                        │
│payout        keep 99.1% · fee 0.9%                                                               │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│         YOUR HASHRATE         ││          BLOCKS FOUND          ││          DIFFICULTY           │
│           19.8 GH/s           ││               1                ││            bits 32            │
│          2 worker(s)          ││ 42 shares acc · 3 rej · 0 don  ││    diff 1234 · best 5.60M     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│        ◈ MINERS ONLINE        ││       ◈ NETWORK HASHRATE       ││         ◈ POOL HEIGHT         │
│              321              ││           4.50 PH/s            ││            812345             │
│      using tandrelMiner       ││     all tandrelMiner users     ││    Tandrel BLAKE2b network    │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭ 🎰 QUIVEL · solo lottery ────────────────────────────────────────────────────────────────────────╮
│  how it pays  every winning share IS a block — the whole coinbase goes to your address           │
│  your odds    ~2.5 d per block  at 19.8 GH/s · mean, high variance · ~0.3973 blocks/day          │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                    │
│   1  RTX 3080                       7.25 GH/s                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                                                │
│  share rejected: stale                                                                           │
│  BLOCK FOUND at 812345                                                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
    };
    for (const ScreenCase& c : cases) {
        EXPECT_EQ(screen(mine_of(c.stats, c.width, c.height)), c.screen) << c.what;
    }
}

TEST(MineScreens, PellixWithItsData) {
    const ScreenCase cases[] = {
        {"120x40", mode_stats(PoolMode::Pellix), 120, 40, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · syndicate · supplier templates ──────────────────────────────────────────────────────────────────╮
│🌌 PELLIX BLAKE2b   MAINNET   ● LIVE   pellix.example:5574                                                            │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                                            │
│payout        your slice of every block  37.50% · supplier 1% · Tandrel fee 1%                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│            YOUR HASHRATE             ││             BLOCKS FOUND             ││              DIFFICULTY              │
│              19.8 GH/s               ││                  1                   ││               bits 32                │
│             2 worker(s)              ││    42 shares acc · 3 rej · 0 don     ││        diff 1234 · best 5.60M        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│          ◈ IN THE COINBASE           ││         ◈ SYNDICATE HASHRATE         ││         ◈ LAST BLOCK REWARD          │
│                  3                   ││              1.23 PH/s               ││              3.1250 BTC              │
│     eligible miners · 11 workers     ││       4 blocks found together        ││        your cut ≈ 1.14844 BTC        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭ 🌌 PELLIX · who is in the coinbase · 5 miners · ↑↓ 1–4 of 5 · updated 42s ago ───────────────────────────────────────╮
│  3 eligible miners share every block · 1.23 PH/s · 11 workers · 4 blocks · last reward 3.1250 BTC · supplier 1% ·    │
│Tandrel fee 1%                                                                                                        │
│  you  37.50% of every block ≈ 1.14844 BTC · ≈ 2.85086 BTC / day expected · tenure 9.5 d · power 800                  │
│  🎠 template  bravo   alpha › charlie › alpha › ▶ bravo   · 3 suppliers on the wheel                                 │
│     #  MINER           TENURE  POWER 24h  SHARE                STATUS                                                │
│     1  bc1qto…7a9s     30.0 d       2.5K  ▰▰▰▰▰▰▰▰▰▰  50.00%   ● eligible                                            │
│  ▶  2  bc1qownaddress    9.5 d        800  ▰▰▰▰▰▰▰▰▱▱  37.50%   ● eligible  you                                      │
│     3  bc1qqu…rzz9     12.0 d       1.5M  ▰▰▰▱▱▱▱▱▱▱  12.50%   ● offline 2h                                          │
│     4  bc1qnewcomer     2.5 d        100  ▰▰▰▰▱▱▱▱▱▱      —   ⏳ 4.5 d to go                                         │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                                        │
│   1  RTX 3080                       7.25 GH/s                                                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                                                  │
│████                                                                                                                  │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                                                                    │
│  ✓ share accepted                                                                                                    │
│  share rejected: stale                                                                                               │
│  BLOCK FOUND at 812345                                                                                               │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"80x24", mode_stats(PoolMode::Pellix), 80, 24, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · syndicate · supplier templates ──────────────────────────╮
│🌌 PELLIX BLAKE2b   MAINNET   ● LIVE   pellix.example:5574                    │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        your slice of every block  37.50% · supplier 1% · Tandrel fee 1%│
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ 🌌 PELLIX · who is in the coinbase · 5 miners · updated 42s ago ─────────────╮
│  3 eligible miners share every block · 1.23 PH/s · 11 workers · 4 blocks ·   │
│last reward 3.1250 BTC · supplier 1% · Tandrel fee 1%                         │
│  you  37.50% of every block ≈ 1.14844 BTC · ≈ 2.85086 BTC / day expected ·   │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"60x20", mode_stats(PoolMode::Pellix), 60, 20, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · syndicate · supplier templates ──────╮
│🌌 PELLIX BLAKE2b   MAINNET   ● LIVE   pellix.example:5574│
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC│
│payout        your slice of every block  37.50% · supplier│
╰──────────────────────────────────────────────────────────╯
╭──────────────────╮╭──────────────────╮╭──────────────────╮
│  YOUR HASHRATE   ││   BLOCKS FOUND   ││    DIFFICULTY    │
│    19.8 GH/s     ││        1         ││     bits 32      │
│   2 worker(s)    ││42 shares acc · 3 ││diff 1234 · best 5│
╰──────────────────╯╰──────────────────╯╰──────────────────╯
╭ WORKERS ─────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s            │
│   1  RTX 3080                       7.25 GH/s            │
╰──────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                        │
│  ✓ share accepted                                        │
│  share rejected: stale                                   │
│  BLOCK FOUND at 812345                                   │
╰──────────────────────────────────────────────────────────╯
)SCREEN"},
        {"an 80x24 terminal's body", mode_stats(PoolMode::Pellix), 80, 22, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · syndicate · supplier templates ──────────────────────────╮
│🌌 PELLIX BLAKE2b   MAINNET   ● LIVE   pellix.example:5574                    │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        your slice of every block  37.50% · supplier 1% · Tandrel fee 1%│
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ 🌌 PELLIX · who is in the coinbase · 5 miners · updated 42s ago ─────────────╮
│  3 eligible miners share every block · 1.23 PH/s · 11 workers · 4 blocks ·   │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"a 100x30 terminal's body", mode_stats(PoolMode::Pellix), 100, 28, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · syndicate · supplier templates ──────────────────────────────────────────────╮
│🌌 PELLIX BLAKE2b   MAINNET   ● LIVE   pellix.example:5574                                        │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                        │
│payout        your slice of every block  37.50% · supplier 1% · Tandrel fee 1%                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│         YOUR HASHRATE         ││          BLOCKS FOUND          ││          DIFFICULTY           │
│           19.8 GH/s           ││               1                ││            bits 32            │
│          2 worker(s)          ││ 42 shares acc · 3 rej · 0 don  ││    diff 1234 · best 5.60M     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│       ◈ IN THE COINBASE       ││      ◈ SYNDICATE HASHRATE      ││      ◈ LAST BLOCK REWARD      │
│               3               ││           1.23 PH/s            ││          3.1250 BTC           │
│ eligible miners · 11 workers  ││    4 blocks found together     ││    your cut ≈ 1.14844 BTC     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭ 🌌 PELLIX · who is in the coinbase · 5 miners · updated 42s ago ─────────────────────────────────╮
│  3 eligible miners share every block · 1.23 PH/s · 11 workers · 4 blocks · last reward 3.1250 BTC│
│· supplier 1% · Tandrel fee 1%                                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                    │
│   1  RTX 3080                       7.25 GH/s                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                                                │
│  share rejected: stale                                                                           │
│  BLOCK FOUND at 812345                                                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
    };
    for (const ScreenCase& c : cases) {
        EXPECT_EQ(screen(mine_of(c.stats, c.width, c.height)), c.screen) << c.what;
    }
}

TEST(MineScreens, RotavenWithItsData) {
    const ScreenCase cases[] = {
        {"120x40", mode_stats(PoolMode::Rotaven), 120, 40, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo · rotating clean templates ─────────────────────────────────────────────────────────────────╮
│🎠 ROTAVEN BLAKE2b   MAINNET   ● LIVE   rotaven.example:4444                                                          │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                                            │
│payout        keep 96% · supplier 3% · fee 1%                                                                         │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│            YOUR HASHRATE             ││             BLOCKS FOUND             ││              DIFFICULTY              │
│              19.8 GH/s               ││                  1                   ││               bits 32                │
│             2 worker(s)              ││    42 shares acc · 3 rej · 0 don     ││        diff 1234 · best 5.60M        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│             ◈ SUPPLIERS              ││          ◈ ROTAVEN HASHRATE          ││             ◈ NOW MINING             │
│                  3                   ││              2.50 TH/s               ││                bravo                 │
│     clean templates in rotation      ││      17 miners on the rotation       ││this supplier's template · rotates eve│
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭ 🎠 ROTAVEN · rotating clean templates · updated 1m ago ──────────────────────────────────────────────────────────────╮
│  now mining  bravo's clean template   · 3 suppliers · 17 miners · 2.50 TH/s                                          │
│  rotation  alpha · ▶ bravo · charlie                                                                                 │
│  recent      alpha › charlie › alpha › bravo                                                                         │
│  payout      finder keeps 96% · supplier 3% · Tandrel 1% · split on-chain in the coinbase · non-custodial            │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                                        │
│   1  RTX 3080                       7.25 GH/s                                                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                                                  │
│████                                                                                                                  │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                                                                    │
│  ✓ share accepted                                                                                                    │
│  share rejected: stale                                                                                               │
│  BLOCK FOUND at 812345                                                                                               │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"80x24", mode_stats(PoolMode::Rotaven), 80, 24, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo · rotating clean templates ─────────────────────────╮
│🎠 ROTAVEN BLAKE2b   MAINNET   ● LIVE   rotaven.example:4444                  │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        keep 96% · supplier 3% · fee 1%                                 │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ 🎠 ROTAVEN · rotating clean templates · updated 1m ago ──────────────────────╮
│  now mining  bravo's clean template   · 3 suppliers · 17 miners · 2.50 TH/s  │
│  rotation  alpha · ▶ bravo · charlie                                         │
│  recent      alpha › charlie › alpha › bravo                                 │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"60x20", mode_stats(PoolMode::Rotaven), 60, 20, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo · rotating clean templates ─────╮
│🎠 ROTAVEN BLAKE2b   MAINNET   ● LIVE   rotaven.example:44│
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC│
│payout        keep 96% · supplier 3% · fee 1%             │
╰──────────────────────────────────────────────────────────╯
╭──────────────────╮╭──────────────────╮╭──────────────────╮
│  YOUR HASHRATE   ││   BLOCKS FOUND   ││    DIFFICULTY    │
│    19.8 GH/s     ││        1         ││     bits 32      │
│   2 worker(s)    ││42 shares acc · 3 ││diff 1234 · best 5│
╰──────────────────╯╰──────────────────╯╰──────────────────╯
╭ WORKERS ─────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s            │
│   1  RTX 3080                       7.25 GH/s            │
╰──────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                        │
│  ✓ share accepted                                        │
│  share rejected: stale                                   │
│  BLOCK FOUND at 812345                                   │
╰──────────────────────────────────────────────────────────╯
)SCREEN"},
        {"an 80x24 terminal's body", mode_stats(PoolMode::Rotaven), 80, 22, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo · rotating clean templates ─────────────────────────╮
│🎠 ROTAVEN BLAKE2b   MAINNET   ● LIVE   rotaven.example:4444                  │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        keep 96% · supplier 3% · fee 1%                                 │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ 🎠 ROTAVEN · rotating clean templates · updated 1m ago ──────────────────────╮
│  now mining  bravo's clean template   · 3 suppliers · 17 miners · 2.50 TH/s  │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"a 100x30 terminal's body", mode_stats(PoolMode::Rotaven), 100, 28, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · solo · rotating clean templates ─────────────────────────────────────────────╮
│🎠 ROTAVEN BLAKE2b   MAINNET   ● LIVE   rotaven.example:4444                                      │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                        │
│payout        keep 96% · supplier 3% · fee 1%                                                     │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│         YOUR HASHRATE         ││          BLOCKS FOUND          ││          DIFFICULTY           │
│           19.8 GH/s           ││               1                ││            bits 32            │
│          2 worker(s)          ││ 42 shares acc · 3 rej · 0 don  ││    diff 1234 · best 5.60M     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│          ◈ SUPPLIERS          ││       ◈ ROTAVEN HASHRATE       ││         ◈ NOW MINING          │
│               3               ││           2.50 TH/s            ││             bravo             │
│  clean templates in rotation  ││   17 miners on the rotation    ││this supplier's template · rota│
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭ 🎠 ROTAVEN · rotating clean templates · updated 1m ago ──────────────────────────────────────────╮
│  now mining  bravo's clean template   · 3 suppliers · 17 miners · 2.50 TH/s                      │
│  rotation  alpha · ▶ bravo · charlie                                                             │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                    │
│   1  RTX 3080                       7.25 GH/s                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                                                │
│  share rejected: stale                                                                           │
│  BLOCK FOUND at 812345                                                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
    };
    for (const ScreenCase& c : cases) {
        EXPECT_EQ(screen(mine_of(c.stats, c.width, c.height)), c.screen) << c.what;
    }
}

TEST(MineScreens, OrvantsWithItsData) {
    const ScreenCase cases[] = {
        {"120x40", mode_stats(PoolMode::Orvants), 120, 40, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · your node · VARUD window ────────────────────────────────────────────────────────────────────────╮
│⋈ ORVANTS BLAKE2b   MAINNET   ● LIVE   gw.example:23334                                                               │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                                            │
│payout        your share of the window  25.00%  ≈ 0.50000 BTC if a block hits now · fee 0.4%                          │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│            YOUR HASHRATE             ││             BLOCKS FOUND             ││              DIFFICULTY              │
│              19.8 GH/s               ││                  1                   ││               bits 32                │
│             2 worker(s)              ││    42 shares acc · 3 rej · 0 don     ││        diff 1234 · best 5.60M        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│           ◈ IN THE WINDOW            ││            ◈ VARUD WINDOW            ││        ◈ IF A BLOCK HITS NOW         │
│                  4                   ││             87.2 % full              ││             2.00000 BTC              │
│identities · 3 gateways · pool 2.50 PH││4× network difficulty in accepted work││      you ≈ 0.50000 BTC · 25.00%      │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭ ⋈ ORVANTS · the VARUD window · 4 identities · ↑↓ 1–3 of 4 · updated 5s ago ──────────────────────────────────────────╮
│  4 identities share every block · window 87.2% full · pool 2.50 PH/s · 3 gateways · 6 blocks · to the window 2.00000 │
│BTC · fee 0.4% · node tip 812345 (1m ago)                                                                             │
│  you  25.00% of the window ≈ 0.50000 BTC if a block hits now · ≈ 2.51457 BTC / day expected · 12.50 GH/s · last share│
│10m ago                                                                                                               │
│  carry  0.00012 BTC owed from trimmed coinbases, paid in the next blocks                                             │
│     #  IDENTITY          SHARE                     WOULD GET     HASHRATE  LAST SHARE   STATUS                       │
│     1  bc1qbig…9xyz      ▰▰▰▰▰▰▰▰▰▰  50.00%      1.00000 BTC  500.00 TH/s         30s   ● in window                  │
│  ▶  2  bc1qownaddress    ▰▰▰▰▰▱▱▱▱▱  25.00%      0.50000 BTC   12.50 GH/s         10m   ● in window  you             │
│     3  bc1qidle          ▰▰▰▱▱▱▱▱▱▱  15.00%      0.30000 BTC    3.00 GH/s          2h   ● quiet 2h                   │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                                        │
│   1  RTX 3080                       7.25 GH/s                                                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                                                  │
│████                                                                                                                  │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                                                                    │
│  ✓ share accepted                                                                                                    │
│  share rejected: stale                                                                                               │
│  BLOCK FOUND at 812345                                                                                               │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"80x24", mode_stats(PoolMode::Orvants), 80, 24, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · your node · VARUD window ────────────────────────────────╮
│⋈ ORVANTS BLAKE2b   MAINNET   ● LIVE   gw.example:23334                       │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        your share of the window  25.00%  ≈ 0.50000 BTC if a block hits │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ ⋈ ORVANTS · the VARUD window · 4 identities · updated 5s ago ────────────────╮
│  4 identities share every block · window 87.2% full · pool 2.50 PH/s · 3     │
│gateways · 6 blocks · to the window 2.00000 BTC · fee 0.4% · node tip 812345  │
│(1m ago)                                                                      │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"60x20", mode_stats(PoolMode::Orvants), 60, 20, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · your node · VARUD window ────────────╮
│⋈ ORVANTS BLAKE2b   MAINNET   ● LIVE   gw.example:23334   │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC│
│payout        your share of the window  25.00%  ≈ 0.50000 │
╰──────────────────────────────────────────────────────────╯
╭──────────────────╮╭──────────────────╮╭──────────────────╮
│  YOUR HASHRATE   ││   BLOCKS FOUND   ││    DIFFICULTY    │
│    19.8 GH/s     ││        1         ││     bits 32      │
│   2 worker(s)    ││42 shares acc · 3 ││diff 1234 · best 5│
╰──────────────────╯╰──────────────────╯╰──────────────────╯
╭ WORKERS ─────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s            │
│   1  RTX 3080                       7.25 GH/s            │
╰──────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                        │
│  ✓ share accepted                                        │
│  share rejected: stale                                   │
│  BLOCK FOUND at 812345                                   │
╰──────────────────────────────────────────────────────────╯
)SCREEN"},
        {"an 80x24 terminal's body", mode_stats(PoolMode::Orvants), 80, 22, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · your node · VARUD window ────────────────────────────────╮
│⋈ ORVANTS BLAKE2b   MAINNET   ● LIVE   gw.example:23334                       │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        your share of the window  25.00%  ≈ 0.50000 BTC if a block hits │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ ⋈ ORVANTS · the VARUD window · 4 identities · updated 5s ago ────────────────╮
│  4 identities share every block · window 87.2% full · pool 2.50 PH/s · 3     │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"a 100x30 terminal's body", mode_stats(PoolMode::Orvants), 100, 28, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · your node · VARUD window ────────────────────────────────────────────────────╮
│⋈ ORVANTS BLAKE2b   MAINNET   ● LIVE   gw.example:23334                                           │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                        │
│payout        your share of the window  25.00%  ≈ 0.50000 BTC if a block hits now · fee 0.4%      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│         YOUR HASHRATE         ││          BLOCKS FOUND          ││          DIFFICULTY           │
│           19.8 GH/s           ││               1                ││            bits 32            │
│          2 worker(s)          ││ 42 shares acc · 3 rej · 0 don  ││    diff 1234 · best 5.60M     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│        ◈ IN THE WINDOW        ││         ◈ VARUD WINDOW         ││     ◈ IF A BLOCK HITS NOW     │
│               4               ││          87.2 % full           ││          2.00000 BTC          │
│identities · 3 gateways · pool ││4× network difficulty in accepte││  you ≈ 0.50000 BTC · 25.00%   │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭ ⋈ ORVANTS · the VARUD window · 4 identities · updated 5s ago ────────────────────────────────────╮
│  4 identities share every block · window 87.2% full · pool 2.50 PH/s · 3 gateways · 6 blocks · to│
│the window 2.00000 BTC · fee 0.4% · node tip 812345 (1m ago)                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                    │
│   1  RTX 3080                       7.25 GH/s                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                                                │
│  share rejected: stale                                                                           │
│  BLOCK FOUND at 812345                                                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
    };
    for (const ScreenCase& c : cases) {
        EXPECT_EQ(screen(mine_of(c.stats, c.width, c.height)), c.screen) << c.what;
    }
}

TEST(MineScreens, CustomWithItsData) {
    const ScreenCase cases[] = {
        {"120x40", mode_stats(PoolMode::Custom), 120, 40, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · custom stratum ──────────────────────────────────────────────────────────────────────────────────╮
│⛏ CUSTOM BLAKE2b   MAINNET   ● LIVE   custom.example:3333                                                             │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                                            │
│payout        operator's rules                                                                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│            YOUR HASHRATE             ││             BLOCKS FOUND             ││              DIFFICULTY              │
│              19.8 GH/s               ││                  1                   ││               bits 32                │
│             2 worker(s)              ││    42 shares acc · 3 rej · 0 don     ││        diff 1234 · best 5.60M        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│           ◈ MINERS ONLINE            ││          ◈ NETWORK HASHRATE          ││            ◈ POOL HEIGHT             │
│                 321                  ││              4.50 PH/s               ││                812345                │
│          using tandrelMiner          ││        all tandrelMiner users        ││       Tandrel BLAKE2b network        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭ ⛏ CUSTOM STRATUM ────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  stratum  custom.example:3333                                                                                        │
│  payout   payout rules are the pool operator's — check their site                                                    │
│                                                                                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                                        │
│   1  RTX 3080                       7.25 GH/s                                                                        │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                                                  │
│████                                                                                                                  │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                                                                    │
│  ✓ share accepted                                                                                                    │
│  share rejected: stale                                                                                               │
│  BLOCK FOUND at 812345                                                                                               │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"80x24", mode_stats(PoolMode::Custom), 80, 24, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · custom stratum ──────────────────────────────────────────╮
│⛏ CUSTOM BLAKE2b   MAINNET   ● LIVE   custom.example:3333                     │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        operator's rules                                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ ⛏ CUSTOM STRATUM ────────────────────────────────────────────────────────────╮
│  stratum  custom.example:3333                                                │
│  payout   payout rules are the pool operator's — check their site            │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"60x20", mode_stats(PoolMode::Custom), 60, 20, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · custom stratum ──────────────────────╮
│⛏ CUSTOM BLAKE2b   MAINNET   ● LIVE   custom.example:3333 │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC│
│payout        operator's rules                            │
╰──────────────────────────────────────────────────────────╯
╭──────────────────╮╭──────────────────╮╭──────────────────╮
│  YOUR HASHRATE   ││   BLOCKS FOUND   ││    DIFFICULTY    │
│    19.8 GH/s     ││        1         ││     bits 32      │
│   2 worker(s)    ││42 shares acc · 3 ││diff 1234 · best 5│
╰──────────────────╯╰──────────────────╯╰──────────────────╯
╭ WORKERS ─────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s            │
│   1  RTX 3080                       7.25 GH/s            │
╰──────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                        │
│  ✓ share accepted                                        │
│  share rejected: stale                                   │
│  BLOCK FOUND at 812345                                   │
╰──────────────────────────────────────────────────────────╯
)SCREEN"},
        {"an 80x24 terminal's body", mode_stats(PoolMode::Custom), 80, 22, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · custom stratum ──────────────────────────────────────────╮
│⛏ CUSTOM BLAKE2b   MAINNET   ● LIVE   custom.example:3333                     │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                    │
│payout        operator's rules                                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ ⛏ CUSTOM STRATUM ────────────────────────────────────────────────────────────╮
│  stratum  custom.example:3333                                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                │
│   1  RTX 3080                       7.25 GH/s                                │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"a 100x30 terminal's body", mode_stats(PoolMode::Custom), 100, 28, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · custom stratum ──────────────────────────────────────────────────────────────╮
│⛏ CUSTOM BLAKE2b   MAINNET   ● LIVE   custom.example:3333                                         │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC                                        │
│payout        operator's rules                                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│         YOUR HASHRATE         ││          BLOCKS FOUND          ││          DIFFICULTY           │
│           19.8 GH/s           ││               1                ││            bits 32            │
│          2 worker(s)          ││ 42 shares acc · 3 rej · 0 don  ││    diff 1234 · best 5.60M     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│        ◈ MINERS ONLINE        ││       ◈ NETWORK HASHRATE       ││         ◈ POOL HEIGHT         │
│              321              ││           4.50 PH/s            ││            812345             │
│      using tandrelMiner       ││     all tandrelMiner users     ││    Tandrel BLAKE2b network    │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭ ⛏ CUSTOM STRATUM ────────────────────────────────────────────────────────────────────────────────╮
│  stratum  custom.example:3333                                                                    │
│  payout   payout rules are the pool operator's — check their site                                │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s                                                    │
│   1  RTX 3080                       7.25 GH/s                                                    │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                                                │
│  share rejected: stale                                                                           │
│  BLOCK FOUND at 812345                                                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
    };
    for (const ScreenCase& c : cases) {
        EXPECT_EQ(screen(mine_of(c.stats, c.width, c.height)), c.screen) << c.what;
    }
}

TEST(MineScreens, OverviewWithItsData) {
    const ScreenCase cases[] = {
        {"120x40", rig_stats(3), 120, 40, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · multi-pool rig · 3 groups · g drills into a group ───────────────────────────────────────────────╮
│⚙ MULTI-POOL BLAKE2b   MAINNET   ● 2 of 3 pools live   2 workers across 3 groups                                      │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC · donation 2.0% → Tandrel                                  │
│groups        🎰 QUIVEL 17.6 GH/s · 🌌 PELLIX 2.2 GH/s · ⋈ ORVANTS 0.0 GH/s                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────╮╭──────────────────────────────────────╮╭──────────────────────────────────────╮
│            YOUR HASHRATE             ││             BLOCKS FOUND             ││              DIFFICULTY              │
│              19.8 GH/s               ││                  1                   ││               bits 32                │
│             2 worker(s)              ││    42 shares acc · 3 rej · 0 don     ││        diff 1234 · best 5.60M        │
╰──────────────────────────────────────╯╰──────────────────────────────────────╯╰──────────────────────────────────────╯
╭ ⚙ GROUPS · 3 pools · 2 of 3 live · 19.8 GH/s total · g drills into a group ──────────────────────────────────────────╮
│  GROUP                          LINK        HASHRATE   WORKERS                    DIFF       ACC · REJ               │
│ 1 🎰 main                         ● LIVE     17.57 GH/s   0, 1 (70%)               1234.5       40 · 2               │
│       ↳ solo · ~2.8 d per block · keep 99.1%                                                                         │
│ 2 🌌 syndicate                    ● LIVE      2.17 GH/s   1 (30%)                     0.5        2 · 1               │
│       ↳ your slice 37.50% ≈ 1.14844 BTC / block                                                                      │
│ 3 ⋈ window                       ○ offline   0.00 GH/s                                 —        0 · 0                │
│       ↳ ⚠ connection refused                                                                                         │
│                                                                                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s   🎰 main                                                              │
│   1  RTX 3080                       7.25 GH/s   🎰 main 70% + 🌌 syndicate 30%                                       │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                                                  │
│████                                                                                                                  │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                                                                    │
│  ✓ share accepted                                                                                                    │
│  share rejected: stale                                                                                               │
│  BLOCK FOUND at 812345                                                                                               │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
│                                                                                                                      │
╰──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"80x24", rig_stats(3), 80, 24, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · multi-pool rig · 3 groups · g drills into a group ───────╮
│⚙ MULTI-POOL BLAKE2b   MAINNET   ● 2 of 3 pools live   2 workers across 3 grou│
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC · donation 2.0% → T│
│groups        🎰 QUIVEL 17.6 GH/s · 🌌 PELLIX 2.2 GH/s · ⋈ ORVANTS 0.0 GH/s   │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ ⚙ GROUPS · 3 pools · 2 of 3 live · 19.8 GH/s total · g drills into a group ──╮
│  GROUP                          LINK        HASHRATE   WORKERS               │
│ 1 🎰 main                         ● LIVE     17.57 GH/s   0, 1 (70%)         │
│       ↳ solo · ~2.8 d per block · keep 99.1%                                 │
╰──────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s   🎰 main                      │
│   1  RTX 3080                       7.25 GH/s   🎰 main 70% + 🌌 syndicate 30│
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"60x20", rig_stats(3), 60, 20, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · multi-pool rig · 3 groups · g drills ╮
│⚙ MULTI-POOL BLAKE2b   MAINNET   ● 2 of 3 pools live   2 w│
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC│
│groups        🎰 QUIVEL 17.6 GH/s · 🌌 PELLIX 2.2 GH/s · ⋈│
╰──────────────────────────────────────────────────────────╯
╭──────────────────╮╭──────────────────╮╭──────────────────╮
│  YOUR HASHRATE   ││   BLOCKS FOUND   ││    DIFFICULTY    │
│    19.8 GH/s     ││        1         ││     bits 32      │
│   2 worker(s)    ││42 shares acc · 3 ││diff 1234 · best 5│
╰──────────────────╯╰──────────────────╯╰──────────────────╯
╭ WORKERS ─────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s   🎰 main  │
│   1  RTX 3080                       7.25 GH/s   🎰 main 7│
╰──────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                        │
│  ✓ share accepted                                        │
│  share rejected: stale                                   │
│  BLOCK FOUND at 812345                                   │
╰──────────────────────────────────────────────────────────╯
)SCREEN"},
        {"an 80x24 terminal's body", rig_stats(3), 80, 22, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · multi-pool rig · 3 groups · g drills into a group ───────╮
│⚙ MULTI-POOL BLAKE2b   MAINNET   ● 2 of 3 pools live   2 workers across 3 grou│
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC · donation 2.0% → T│
│groups        🎰 QUIVEL 17.6 GH/s · 🌌 PELLIX 2.2 GH/s · ⋈ ORVANTS 0.0 GH/s   │
╰──────────────────────────────────────────────────────────────────────────────╯
╭─────────────────────────╮╭────────────────────────╮╭─────────────────────────╮
│      YOUR HASHRATE      ││      BLOCKS FOUND      ││       DIFFICULTY        │
│        19.8 GH/s        ││           1            ││         bits 32         │
│       2 worker(s)       ││42 shares acc · 3 rej · ││ diff 1234 · best 5.60M  │
╰─────────────────────────╯╰────────────────────────╯╰─────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s   🎰 main                      │
│   1  RTX 3080                       7.25 GH/s   🎰 main 70% + 🌌 syndicate 30│
╰──────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────╮
│  connected to quivel.example:3333                                            │
│  ✓ share accepted                                                            │
│  share rejected: stale                                                       │
│  BLOCK FOUND at 812345                                                       │
│                                                                              │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
        {"a 100x30 terminal's body", rig_stats(3), 100, 28, R"SCREEN(
╭ ⛏ Bitcoin BLAKE2b · multi-pool rig · 3 groups · g drills into a group ───────────────────────────╮
│⚙ MULTI-POOL BLAKE2b   MAINNET   ● 2 of 3 pools live   2 workers across 3 groups                  │
│your address  bc1qownaddress.rig1   balance 0.50000000 BTC · donation 2.0% → Tandrel              │
│groups        🎰 QUIVEL 17.6 GH/s · 🌌 PELLIX 2.2 GH/s · ⋈ ORVANTS 0.0 GH/s                       │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭───────────────────────────────╮╭────────────────────────────────╮╭───────────────────────────────╮
│         YOUR HASHRATE         ││          BLOCKS FOUND          ││          DIFFICULTY           │
│           19.8 GH/s           ││               1                ││            bits 32            │
│          2 worker(s)          ││ 42 shares acc · 3 rej · 0 don  ││    diff 1234 · best 5.60M     │
╰───────────────────────────────╯╰────────────────────────────────╯╰───────────────────────────────╯
╭ ⚙ GROUPS · 3 pools · 2 of 3 live · 19.8 GH/s total · g drills into a group ──────────────────────╮
│  GROUP                          LINK        HASHRATE   WORKERS                    DIFF       ACC │
│ 1 🎰 main                         ● LIVE     17.57 GH/s   0, 1 (70%)               1234.5       4│
│       ↳ solo · ~2.8 d per block · keep 99.1%                                                     │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ WORKERS ─────────────────────────────────────────────────────────────────────────────────────────╮
│   0  RTX 4090                      12.50 GH/s   🎰 main                                          │
│   1  RTX 3080                       7.25 GH/s   🎰 main 70% + 🌌 syndicate 30%                   │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ hashrate ────────────────────────────────────────────────────────────────────────────────────────╮
│ ▄██                                                                                              │
│████                                                                                              │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
╭ log ─────────────────────────────────────────────────────────────────────────────────────────────╮
│  ✓ share accepted                                                                                │
│  share rejected: stale                                                                           │
│  BLOCK FOUND at 812345                                                                           │
╰──────────────────────────────────────────────────────────────────────────────────────────────────╯
)SCREEN"},
    };
    for (const ScreenCase& c : cases) {
        EXPECT_EQ(screen(mine_of(c.stats, c.width, c.height)), c.screen) << c.what;
    }
}

}  // namespace
}  // namespace tandrel
