/*
 * Checks the helpers that run while the miner starts: counting workers, reading the rune flag,
 * deleting what an update left, describing the work size, and filling the shared records. The
 * record tests build an App with regtest_app and pass it through fill_records into a locked Target
 * and a locked Stats. log_first_lines is then handed the Stats and an optional path, so
 * fill_records has to come first. The results are read back from the log ring and the alert count
 * in that Stats.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "services/alerts.h"
#include "support/temp_dir.h"

namespace tandrel {

TEST(CountWorkers, GpusSettingListingAndCpu) {
    struct Case {
        std::optional<std::uint32_t> gpus;
        bool cpu;
        std::size_t listed;
        // Zero means that the system could not tell; the last case then expects 4 CPU threads
        // instead of none.
        unsigned logical;
        std::uint32_t gpu_workers;
        std::size_t cpu_threads;
    } cases[] = {
        {0u, false, 3, 8, 0, 8},            // --gpus 0: CPU on every processor
        {std::nullopt, false, 3, 8, 3, 0},  // the listed GPUs
        {std::nullopt, false, 0, 8, 1, 0},  // none listed: one assumed, no CPU
        {std::nullopt, true, 0, 8, 1, 8},   // --cpu
        {2u, false, 5, 8, 2, 0},            // the setting wins over the listing
        {0u, false, 0, 0, 0, 4},            // the system reports no processors
    };
    for (const auto& c : cases) {
        Config config;
        config.gpus = c.gpus;
        config.cpu = c.cpu;
        // The listing and the processor count are passed in, so the outcome does not depend on the
        // machine that runs the test.
        const auto got = count_workers(config, c.listed, c.logical);
        EXPECT_EQ(got.gpu_workers, c.gpu_workers);
        EXPECT_EQ(got.cpu_threads, c.cpu_threads);
    }
}

TEST(RuneFlag, ExactWordsOnly) {
    for (const char* yes : {"ᛞ", "real", "runic", "unicode"}) EXPECT_TRUE(rune_is_real(yes)) << yes;
    // Near misses: nothing at all, other letter case, a leading space and a different symbol.
    // Neither trimming nor case folding may creep in.
    for (const char* no : {"", "Runic", "REAL", " real", "⋈"}) EXPECT_FALSE(rune_is_real(no)) << no;
}

TEST(UpdateLeftovers, RemovesOldFilesOnly) {
    TempDir dir;
    const auto program = dir.path() / "tandrelMiner";
    const auto gpu = dir.path() / "gpu";
    std::filesystem::create_directories(gpu);
    // The names to be kept each miss the rule in one way: .old in the middle, nothing before .old,
    // no suffix, or the suffix in capitals.
    for (const auto& p :
         {dir.path() / "tandrelMiner.old", gpu / "hashkiln.old", gpu / "blake2b.cl.old",
          gpu / "readme.old.txt", gpu / ".old", gpu / "hashkiln", gpu / "x.OLD"}) {
        // The unnamed stream closes at the end of the statement, so the files are complete before
        // the removal starts.
        std::ofstream(p) << "x";
    }
    // The argument is the path of the program, not its folder. The folder around it and the gpu
    // folder beside it are both cleaned.
    remove_update_leftovers(program);
    auto exists = [&](const std::filesystem::path& p) { return std::filesystem::exists(p); };
    EXPECT_FALSE(exists(dir.path() / "tandrelMiner.old"));
    EXPECT_FALSE(exists(gpu / "hashkiln.old"));
    EXPECT_FALSE(exists(gpu / "blake2b.cl.old"));
    EXPECT_TRUE(exists(gpu / "readme.old.txt"));
    EXPECT_TRUE(exists(gpu / ".old"));
    EXPECT_TRUE(exists(gpu / "hashkiln"));
    EXPECT_TRUE(exists(gpu / "x.OLD"));
    remove_update_leftovers(dir.path() / "nowhere" / "prog");  // missing folders are fine
}

TEST(WorkSizeLine, OnlyWhenSet) {
    Config c;
    EXPECT_FALSE(work_size_line(c).has_value());
    // One of the two settings is enough to get a line; the one left unset is described in words.
    c.sweep_ms = 120;
    EXPECT_EQ(work_size_line(c),
              "work size: sweep cap 120 ms · nonces per work-item grinder default");
    // A sweep cap of 0 is still a set value: it gives a line and reads as adaptive, not as 0 ms.
    c.sweep_ms = 0;
    c.gpu_iter = 64;
    EXPECT_EQ(work_size_line(c), "work size: sweep cap adaptive · nonces per work-item 64");
}

namespace {

App regtest_app() {
    App app;
    app.config.stratums = {{"Local regtest", "127.0.0.1:3333", "regtest", true},
                           {"Main", "m.example:1", "mainnet", true}};
    app.config.selected = 0;
    // The space and the exclamation mark are dropped on the way into the target, which leaves
    // rigone.
    app.config.worker = "rig one!";
    app.config.donate = 9;
    return app;
}

}  // namespace

TEST(FillRecords, TargetAndStatsFromTheSelectedStratum) {
    App app = regtest_app();
    app.config.alerts.webhook_url = "http://127.0.0.1:9/hook";
    Locked<Target> target;
    Locked<Stats> stats;
    fill_records(app, target, stats);
    {
        // The block ends the hold on the target before the stats are locked, so the test never
        // holds both.
        auto t = target.lock();
        EXPECT_EQ(t->url, "127.0.0.1:3333");
        EXPECT_EQ(t->network, "regtest");
        EXPECT_EQ(t->worker, "rigone");
        // The settings say 9, but the selected stratum is on regtest, where the donation becomes
        // 0.
        EXPECT_EQ(t->donate_pct, 0.0);
    }
    auto s = stats.lock();
    EXPECT_EQ(s->pool, "127.0.0.1:3333");
    EXPECT_EQ(s->pool_name, "Local regtest");
    EXPECT_EQ(s->mode, PoolMode::Custom);
    EXPECT_EQ(s->alerts.webhook_url, "http://127.0.0.1:9/hook");
    EXPECT_EQ(s->log_seq, 0u) << "filling logs nothing";
}

TEST(FillRecords, MainnetDonationHasAFloor) {
    App app = regtest_app();
    app.config.selected = 1;
    // On mainnet 1 is raised to 2.0, and both records must carry the raised value.
    app.config.donate = 1;
    Locked<Target> target;
    Locked<Stats> stats;
    fill_records(app, target, stats);
    EXPECT_EQ(target.lock()->donate_pct, 2.0);
    EXPECT_EQ(stats.lock()->donate_pct, 2.0);
}

TEST(FirstLogLines, StartLineAndWrongAddressAlert) {
    App app = regtest_app();
    // The address is kept under the network's name, so the regtest stratum picks it up. It appears
    // in the login even though it is judged wrong.
    app.config.addrs["regtest"] = "bc1qnotregtest";
    Locked<Target> target;
    Locked<Stats> stats;
    fill_records(app, target, stats);
    log_first_lines(stats, std::nullopt);
    auto s = stats.lock();
    ASSERT_EQ(s->log_ring.size(), 2u);
    EXPECT_EQ(s->log_ring[0],
              "tandrelMiner v0.2.41 starting · 127.0.0.1:3333 · login bc1qnotregtest.rigone");
    EXPECT_EQ(s->log_ring[1],
              "🔔 address looks wrong — bc1qnotregtest is not a valid regtest address — check it in "
              "SETUP [6] (e) before a block is mined to it");
    // The alert is counted as well as written to the log ring.
    EXPECT_EQ(s->alerts_sent, 1u);
}

TEST(FirstLogLines, NoAddressNoAlertAndTheKeptAsideFile) {
    App app = regtest_app();
    app.config.worker.clear();
    Locked<Target> target;
    Locked<Stats> stats;
    fill_records(app, target, stats);
    // The path is only reported: the test creates no such file.
    log_first_lines(stats, std::filesystem::path("/cfg/tandrelminer/config.json.bad"));
    auto s = stats.lock();
    ASSERT_EQ(s->log_ring.size(), 2u);
    EXPECT_EQ(s->log_ring[0], "tandrelMiner v0.2.41 starting · 127.0.0.1:3333 · login ");
    EXPECT_NE(s->log_ring[1].find("/cfg/tandrelminer/config.json.bad"), std::string::npos);
    EXPECT_EQ(s->alerts_sent, 0u);
}

// Telegram set up, from the file or --telegram, so that nothing is ever
// sent (a token of the wrong shape, or no chat) is told once at start; set
// up to work, or not at all, says nothing.
TEST(FirstLogLines, TelegramThatCannotSendIsTold) {
    const std::string bad_token = "✗ that does not look like a bot token — telegram alerts off";
    const std::string no_chat =
        "✗ no chat for the telegram token — telegram alerts off (--telegram token,chat or SETUP t)";
    // The token's shape is judged before the chat, so abc:def without a chat gives the token
    // message alone. A chat without a token counts as not set up.
    const struct {
        const char* token;
        const char* chat;
        std::string told;
    } cases[] = {
        {"", "", ""},
        {"", "42", ""},
        {"123456:AAbb_cc-DD", "42", ""},
        {"abc:def", "42", bad_token},
        {"12:a/b", "42", bad_token},
        {"abc:def", "", bad_token},
        {"123456:AAbb_cc-DD", "", no_chat},
    };
    for (const auto& c : cases) {
        App app = regtest_app();
        app.config.alerts.telegram_token = c.token;
        app.config.alerts.telegram_chat = c.chat;
        Locked<Target> target;
        Locked<Stats> stats;
        fill_records(app, target, stats);
        log_first_lines(stats, std::nullopt);
        auto s = stats.lock();
        const std::deque<std::string> want =
            c.told.empty() ? std::deque<std::string>{} : std::deque<std::string>{c.told};
        // Entry 0 is the start line, which is logged in every case, so the comparison begins at
        // entry 1.
        EXPECT_EQ(std::deque<std::string>(s->log_ring.begin() + 1, s->log_ring.end()), want)
            << c.token << "," << c.chat;
    }
}

}  // namespace tandrel
