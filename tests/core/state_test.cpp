/*
 * Checks the miner's shared state: a bounded ring of log lines, the log file behind it, the
 * network and address of the selected stratum, and the copy handed to readers. Logging a line
 * raises a running count and adds the line to the ring; a reader keeps its own cursor into that
 * count and asks for what came later. Access goes through `Locked`, whose guard also decides when
 * the file is written: after the lock is let go, never while it is held. Tests therefore use inner
 * blocks to end a guard before they look at the file or lock again.
 */
#include "core/state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tandrel {

namespace {

// Binary mode keeps byte counts exact. A file that can't be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(LogRing, KeepsTheNewest300Lines) {
    Stats s;
    for (int i = 1; i <= 301; ++i) s.logline("line " + std::to_string(i));
    // The count covers lines already pushed out, so it runs ahead of the ring's size.
    EXPECT_EQ(s.log_seq, 301u);
    ASSERT_EQ(s.log_ring.size(), 300u);
    EXPECT_EQ(s.log_ring.front(), "line 2");
    EXPECT_EQ(s.log_ring.back(), "line 301");
}

TEST(LogRing, LogSinceGivesOnlyNewLines) {
    Stats s;
    for (int i = 0; i < 5; ++i) s.logline(std::to_string(i));
    std::uint64_t cursor = 0;
    // The cursor is passed by reference and moved to the current count, which is why the same call
    // straight after gives nothing.
    EXPECT_EQ(s.log_since(cursor), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(cursor, 5u);
    EXPECT_TRUE(s.log_since(cursor).empty());
    s.logline("5");
    EXPECT_EQ(s.log_since(cursor), (std::vector<std::string>{"5"}));
}

TEST(LogRing, LinesPastTheRingAreLostToTheReader) {
    Stats s;
    std::uint64_t cursor = 0;
    s.logline("before");
    // Called only to move the cursor to 1. The 400 lines that follow bring the count to 401, but
    // the ring keeps just the last 300, numbers 100 to 399.
    s.log_since(cursor);
    for (int i = 0; i < 400; ++i) s.logline(std::to_string(i));
    auto lines = s.log_since(cursor);
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), "100");
    EXPECT_EQ(lines.back(), "399");
    EXPECT_EQ(cursor, 401u);
}

// Times before 1970 are held at the epoch. 2000 is a leap year despite being a century, so its 29
// February must exist.
TEST(LogTimestamp, ProlepticGregorianUtc) {
    struct Case {
        std::int64_t secs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00"},          {-5, "1970-01-01 00:00:00"},
        {1709164805, "2024-02-29 00:00:05"}, {951782400, "2000-02-29 00:00:00"},
        {4102444799, "2099-12-31 23:59:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_timestamp(c.secs), c.text) << c.secs;
}

TEST(LogFile, AppendsTimestampedLinesOnceTheLockIsLetGo) {
    TempDir dir;
    Locked<Stats> stats;
    // open_log takes the config file's path and puts miner.log in the same folder, creating "sub"
    // here. The guard from lock() ends with the statement, so the next line can lock again.
    stats.lock()->log_sink = make_log_sink(open_log(dir.path() / "sub" / "config.json"));
    ASSERT_TRUE(stats.lock()->log_sink);
    {
        auto s = stats.lock();
        s->logline("hello ✓");
        EXPECT_EQ(read_file(dir.path() / "sub" / "miner.log"), "")
            << "no file write while Stats is locked";
    }
    const std::string text = read_file(dir.path() / "sub" / "miner.log");
    // 19 bytes of timestamp, 2 spaces, the text and a newline. size() counts bytes, so the
    // three-byte check mark adds up correctly.
    ASSERT_EQ(text.size(), 19 + 2 + std::string("hello ✓").size() + 1);
    EXPECT_EQ(text.substr(19), "  hello ✓\n");
    // The time comes from the clock, so only its shape is checked.
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
}

TEST(LogFile, WithoutAFileTheRingStillFills) {
    Stats s;
    s.logline("x");
    EXPECT_EQ(s.log_seq, 1u);
    EXPECT_EQ(s.log_ring.back(), "x");
}

TEST(LogFile, RotatesOnlyPastFiveMillionBytes) {
    for (std::size_t size : {5'000'000u, 5'000'001u}) {
        TempDir dir;
        // The unnamed stream closes at the semicolon, so all bytes are on disk before open_log
        // measures the file.
        std::ofstream(dir.path() / "miner.log") << std::string(size, 'x');
        std::ofstream(dir.path() / "miner.log.1") << "older";
        auto log = open_log(dir.path() / "config.json");
        ASSERT_TRUE(log);
        // The limit itself doesn't rotate. One byte more moves the file over the older miner.log.1
        // and starts an empty one.
        const bool rotated = size > 5'000'000;
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "miner.log"), rotated ? 0 : size);
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "miner.log.1"), rotated ? size : 5u);
    }
}

TEST(LogFile, NoFolderMeansNoLog) {
    EXPECT_FALSE(open_log("config.json"));
    TempDir dir;
    // A regular file where the folder should be makes creating it impossible, and open_log must
    // then give no log.
    std::ofstream(dir.path() / "blocker") << "a file, not a folder";
    EXPECT_FALSE(open_log(dir.path() / "blocker" / "config.json"));
}

TEST(AppRecord, NetworkAndAddressOfTheSelectedStratum) {
    App app;
    app.config.stratums = {{"A", "a:1", "mainnet", false}, {"B", "b:2", "TESTNET4", false}};
    app.config.addrs = {{"mainnet", "bc1main"}, {"testnet4", "tb1test"}};
    app.config.selected = 0;
    EXPECT_EQ(app.network(), "mainnet");
    EXPECT_EQ(app.addr(), "bc1main");
    app.config.selected = 1;
    EXPECT_EQ(app.network(), "TESTNET4");
    EXPECT_EQ(app.addr(), "") << "keys match exactly";
    // An index past the two stratums falls back to mainnet.
    app.config.selected = 7;
    EXPECT_EQ(app.network(), "mainnet");
    app.config.addrs.clear();
    EXPECT_EQ(app.addr(), "");
}

TEST(LogFile, LinesFromManyThreadsReachTheFileInTheOrderTheyWereLogged) {
    TempDir dir;
    Locked<Stats> stats;
    stats.lock()->log_sink = make_log_sink(open_log(dir.path() / "config.json"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop changes it, while `stats` is shared. Locking for each
        // line lets the threads interleave.
        threads.emplace_back([&stats, t] {
            for (int i = 0; i < 200; ++i) stats.lock()->logline(fmt::format("t{} {}", t, i));
        });
    }
    for (auto& thread : threads) thread.join();
    // The ring's sequence numbers give the order of the calls; the file must
    // hold the same order.
    std::vector<std::string> ring;
    {
        auto s = stats.lock();
        ASSERT_EQ(s->log_seq, 800u);
        // Starts the cursor one ring's length before the end, 800 - 300 = 500, to fetch exactly
        // what the ring still holds.
        std::uint64_t cursor = 800 - kLogRingLines;
        ring = s->log_since(cursor);
    }
    std::vector<std::string> file;
    std::istringstream in(read_file(dir.path() / "miner.log"));
    // Cuts the 19-byte timestamp and 2 spaces, leaving the text as it was logged.
    for (std::string row; std::getline(in, row);) file.push_back(row.substr(21));
    ASSERT_EQ(file.size(), 800u);
    EXPECT_EQ(std::vector<std::string>(file.end() - kLogRingLines, file.end()), ring);
}

TEST(StatsSnapshot, IsAPlainCopyTakenInOneLock) {
    Locked<Stats> stats;
    {
        auto s = stats.lock();
        s->shares_accepted = 7;
        s->groups.push_back(SessionView{});
        s->logline("x");
    }
    // The block above has ended its guard, so snapshot can take the lock. The later change to 8
    // must not show in the copy.
    Stats copy = snapshot(stats);
    stats.lock()->shares_accepted = 8;
    EXPECT_EQ(copy.shares_accepted, 7u);
    EXPECT_EQ(copy.groups.size(), 1u);
    EXPECT_EQ(copy.log_ring.back(), "x");
}

}  // namespace tandrel
