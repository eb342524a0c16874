/*
 * Checks the text that headless mode prints, the arguments kept for a relaunch and the notice
 * given before a stall exit. A pass prints log lines newer than the caller's cursor, then one
 * status line, so the same cursor must be handed to successive passes. Stats sits behind a lock,
 * and the tests fill it in an inner block so that the lock is released before a pass needs it.
 */
#include "shell/loops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tandrel {

namespace {

// Captures what a headless pass prints.
std::string run_pass(Locked<Stats>& stats, std::uint64_t& cursor) {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    headless_pass(stats, cursor, out);
    // The buffer and length are only dependable after a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to this function, which frees it.
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

}  // namespace

TEST(HeadlessLoop, HeaderLine) {
    EXPECT_EQ(headless_header("regtest", "127.0.0.1:3333", "bcrt1qx", 0.0),
              "tandrelMiner (headless) · network=regtest · pool=127.0.0.1:3333 · addr=bcrt1qx · "
              "donate=0.0%\n");
    // 2.25 lies exactly between 2.2 and 2.3 and rounds to the even digit. An empty address leaves
    // its field blank.
    EXPECT_EQ(headless_header("mainnet", "p:1", "", 2.25),
              "tandrelMiner (headless) · network=mainnet · pool=p:1 · addr= · donate=2.2%\n");
}

TEST(HeadlessLoop, FirstPassPrintsStartUpLinesThenStatus) {
    Locked<Stats> stats;
    {
        auto s = stats.lock();
        s->network = "regtest";
        s->logline("tandrelMiner v0.2.41 starting");
        s->logline("work size: sweep cap 100 ms · nonces per work-item grinder default");
    }
    std::uint64_t cursor = 0;
    // A cursor of 0 picks up both lines logged above; the call moves it on, so the next pass finds
    // none.
    EXPECT_EQ(run_pass(stats, cursor),
              "  · tandrelMiner v0.2.41 starting\n"
              "  · work size: sweep cap 100 ms · nonces per work-item grinder default\n"
              "regtest · waiting · 0.0 GH/s (0w) · blocks 0 · 0 acc (rej 0) · net_h 0 · best —\n");
    // Nothing new: only the status line.
    const std::string again = run_pass(stats, cursor);
    EXPECT_EQ(again.find("  · "), std::string::npos);
}

TEST(HeadlessLoop, LiveStatusAndAllPendingBells) {
    Locked<Stats> stats;
    {
        auto s = stats.lock();
        s->network = "mainnet";
        s->connected = true;
        s->hashrate_ghs = 12.345;
        // The "2w" in the status is the number of entries here.
        s->worker_ghs = {10.0, 2.345};
        s->blocks = 1;
        s->shares_accepted = 17;
        s->shares_rejected = 2;
        s->net_height = 812345;
        s->bell_pending = 3;
    }
    std::uint64_t cursor = 0;
    const std::string text = run_pass(stats, cursor);
    ASSERT_EQ(text.substr(0, 3), "\a\a\a");
    // Position 3 follows the three one-byte bell characters, one for each pending bell.
    EXPECT_EQ(text.find("mainnet · LIVE · 12.3 GH/s (2w) · blocks 1 · "), 3u);
    EXPECT_NE(text.find("· 17 acc (rej 2) · net_h 812345 · best "), std::string::npos);
    // Cleared by the pass, so the same bells do not ring again.
    EXPECT_EQ(stats.lock()->bell_pending, 0);
}

TEST(Relaunch, DropsOnlyExactUpdateArguments) {
    // The program path goes, as does each "--update". "--update-to" stays with its value, because
    // the whole word is compared, not a prefix.
    EXPECT_EQ(relaunch_args({"/opt/tandrelMiner", "--headless", "--update", "--pool", "h:1",
                             "--update-to", "0.3.0", "--update"}),
              (std::vector<std::string>{"--headless", "--pool", "h:1", "--update-to", "0.3.0"}));
    EXPECT_TRUE(relaunch_args({"prog"}).empty());
}

TEST(StallAnnounce, LogsThenTellsStandardError) {
    Locked<Stats> stats;
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    announce_stall_exit(stats, {6, "GPU 1 keeps failing"}, false, err);
    // Moves back to the start, and is also required when a stream switches from writing to
    // reading.
    std::rewind(err);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, err);
    std::fclose(err);
    EXPECT_EQ(std::string(buf, n), "tandrelMiner: GPU 1 keeps failing — exiting (code 6)\n");
    auto s = stats.lock();
    ASSERT_EQ(s->log_ring.size(), 1u);
    // The logged line names the option and has no newline, unlike the one on standard error.
    EXPECT_EQ(s->log_ring.back(), "✗ --exit-if-no-share: GPU 1 keeps failing — exiting (code 6)");
}

}  // namespace tandrel
