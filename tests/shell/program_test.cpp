// The real tandrelMiner program, started as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "support/as_nobody.h"
#include "support/file_checks.h"
#include "support/miner_run.h"
#include "support/process_limit.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

class Program : public ::testing::Test {
  protected:
    // A private configuration folder, so no test sees the user's settings.
    // `program`: the command line that starts the program, its arguments
    // after it.
    std::string run(const std::string& args, int& code, const std::string& prefix = "",
                    const std::string& program = TANDREL_MINER_BIN) {
        const auto r = run_program(prefix + "env -u APPDATA XDG_CONFIG_HOME='" +
                                   home_.path().string() + "' " + program + " " + args + " 2>&1");
        code = r.code;
        return r.out;
    }
    std::filesystem::path folder() const { return home_.path() / "tandrelminer"; }

    TempDir home_;
};

}  // namespace

TEST_F(Program, VersionWinsOverEverything) {
    int code;
    EXPECT_EQ(run("--addr nonsense -V --genaddr", code), "tandrelMiner 0.2.41\n");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(std::filesystem::exists(folder() / "keys.txt"));
}

TEST_F(Program, WrongAddressEndsWithCodeTwo) {
    int code;
    const std::string out = run("--network regtest --addr tb1qnottherightnetwork", code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(out.find("--addr tb1qnottherightnetwork is not a valid regtest address"),
              std::string::npos)
        << out;
}

TEST_F(Program, GenaddrPrintsAndSavesTheKey) {
    int code;
    const std::string out = run("--genaddr regtest --update", code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("── Tandrel · BLAKE2b mining address · REGTEST ──\n  address : bcrt1q"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  mine    : tandrelMiner --network regtest --addr bcrt1q"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((folder() / "keys.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(Program, GenaddrLeavesAWiderKeyFileOwnerOnly) {
    std::filesystem::create_directories(folder());
    const auto keys = folder() / "keys.txt";
    std::ofstream(keys) << "regtest\told\tkey\n";
    ::chmod(keys.c_str(), 0644);

    int code;
    const std::string out = run("--genaddr regtest", code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("  saved   : " + keys.string() + " (0600) — BACK IT UP\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(support::mode_of(keys), 0600u);
    const std::string text = support::read_text(keys);
    EXPECT_EQ(text.rfind("regtest\told\tkey\nregtest\tbcrt1q", 0), 0u) << text;
}

// Root's keys.txt that anyone may write, the program run as another user: it
// cannot be made owner-only, so the key is not put there and the flow never
// claims "(0600)".
TEST_F(Program, GenaddrTellsAKeyFileThatCannotBeMadeOwnerOnly) {
    const support::ProgramAsNobody nobody(TANDREL_MINER_BIN);
    if (!nobody.why_not().empty()) GTEST_SKIP() << nobody.why_not();
    ::chmod(home_.path().c_str(), 0755);
    std::filesystem::create_directories(folder());
    const auto keys = folder() / "keys.txt";
    std::ofstream(keys) << "regtest\told\tkey\n";
    ::chmod(keys.c_str(), 0666);

    int code;
    const std::string out = run("--genaddr regtest", code, "", nobody.command());
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("  ⚠ could not write keys.txt — SAVE THE WIF ABOVE\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("(0600)"), std::string::npos) << out;
    EXPECT_EQ(support::read_text(keys), "regtest\told\tkey\n");
    EXPECT_EQ(support::mode_of(keys), 0666u);
}

TEST_F(Program, HeadlessPrintsHeaderStartLinesAndStatus) {
    int code;
    // The first status line comes 5 s after the header; stop the program after
    // it, with room for a start-up slowed by a sanitized build on a busy machine
    // (it lists the GPUs through OpenCL twice).
    const std::string out =
        run("--headless --network regtest --sweep-ms 200", code, "timeout -s KILL 15 ");
    EXPECT_EQ(out.rfind("tandrelMiner (headless) · network=regtest · pool=", 0), 0u) << out;
    EXPECT_NE(out.find("  · tandrelMiner v0.2.41 starting · "), std::string::npos) << out;
    EXPECT_NE(out.find("  · work size: sweep cap 200 ms · nonces per work-item grinder default"),
              std::string::npos);
    EXPECT_NE(out.find("regtest · waiting · 0.0 GH/s"), std::string::npos) << out;
    std::ifstream log(folder() / "miner.log");
    std::string first;
    std::getline(log, first);
    EXPECT_NE(first.find("  tandrelMiner v0.2.41 starting · "), std::string::npos) << first;
    EXPECT_FALSE(std::filesystem::exists(folder() / "config.json")) << "start-up saves nothing";
}

// --telegram with a token and no chat can send nothing: the log says so at
// start, as it does for a token of the wrong shape.
TEST_F(Program, TelegramWithoutAChatIsToldAtStart) {
    const std::string local = "http://127.0.0.1:1";
    support::ProgramRun miner(
        {"env", "-u", "APPDATA", "XDG_CONFIG_HOME=" + home_.path().string(),
         "TANDREL_GPU_BIN=" + (home_.path() / "none").string(), "TANDREL_API_BASE=" + local,
         "TANDREL_DATA_BASE=" + local, "TANDREL_TELEGRAM_BASE=" + local,
         "TANDREL_DONATE_HOST=127.0.0.1", TANDREL_MINER_BIN, "--headless", "--network", "regtest",
         "--pool", "127.0.0.1:1", "--telegram", "123456:AAbb_cc-DD"},
        home_.path() / "miner.out", 60);
    ASSERT_TRUE(miner.started());
    const auto log = folder() / "miner.log";
    EXPECT_TRUE(support::wait_for(
        [&] {
            return support::read_text(log).find(
                       "✗ no chat for the telegram token — telegram alerts off") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << support::read_text(log);
}

TEST_F(Program, AThreadRefusedAtStartEndsItWithOneLineInsteadOfAnAbort) {
    if (!support::can_limit_processes()) GTEST_SKIP() << "only root can run it as another user";
    const support::LimitedUser user = support::new_limited_user();
    ASSERT_TRUE(user.give(home_.path()));
    const support::ReachableCopies copies({TANDREL_MINER_BIN}, user.uid);
    if (!copies.why_not().empty()) GTEST_SKIP() << copies.why_not();
    // One process for its user, the miner itself: no thread and no child.
    std::string prefix = "timeout -s KILL 30 ";
    for (const std::string& word : user.command(1)) prefix += word + " ";
    prefix +=
        "env TANDREL_API_BASE=http://127.0.0.1:9 TANDREL_DATA_BASE=http://127.0.0.1:9 "
        "TANDREL_TELEGRAM_BASE=http://127.0.0.1:9 ";
    int code;
    const std::string out = run("--headless --network regtest --pool 127.0.0.1:9", code, prefix,
                                copies.of(TANDREL_MINER_BIN).string());
    EXPECT_EQ(code, 1) << out;
    const std::string line = "can't start the engine thread: Resource temporarily unavailable";
    EXPECT_NE(out.find("tandrelMiner: " + line + "\n"), std::string::npos) << out;
    EXPECT_NE(support::read_text(folder() / "miner.log").find("✗ " + line), std::string::npos);
}

TEST_F(Program, UnreadableSettingsAreKeptAsideAndLogged) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "config.json") << "{ \"cpu\": true, \"cpu\": false }";
    int code;
    const std::string out = run("--headless", code, "timeout -s KILL 15 ");
    EXPECT_TRUE(std::filesystem::exists(folder() / "config.json.bad"));
    EXPECT_NE(out.find("config.json.bad"), std::string::npos) << out;
}

TEST_F(Program, StartUpSavesAMigratedStratumList) {
    std::filesystem::create_directories(folder());
    const std::string custom =
        R"({"stratums": [{"name": "mine", "url": "h:1", "network": "regtest", "custom": true}]})";
    std::ofstream(folder() / "config.json") << custom;
    int code;
    EXPECT_EQ(run("-V", code), "tandrelMiner 0.2.41\n");
    std::ifstream in(folder() / "config.json");
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The built-in entries the list lacked are back, after the user's own.
    EXPECT_NE(saved.find("\"mine\""), std::string::npos) << saved;
    EXPECT_GT(saved.size(), custom.size() + 200) << saved;

    // Nothing left to migrate: the file is not written again.
    const auto written = std::filesystem::last_write_time(folder() / "config.json");
    std::filesystem::last_write_time(folder() / "config.json", written - std::chrono::hours(1));
    run("-V", code);
    EXPECT_EQ(std::filesystem::last_write_time(folder() / "config.json"),
              written - std::chrono::hours(1));
}

// Under a umask that takes nothing away, what the program makes is still
// closed to others: the folders, ~/.config among them, are their owner's
// alone, the log may be written by its owner only, the key file is 0600.
TEST_F(Program, UnderUmask000NothingItMakesIsOpenToOthers) {
    const std::filesystem::path home = home_.path() / "home";
    std::filesystem::create_directories(home);
    const std::string start = "umask 000 && exec env -u XDG_CONFIG_HOME -u APPDATA HOME='" +
                              home.string() + "' TANDREL_GPU_BIN='" +
                              (home_.path() / "none").string() +
                              "' TANDREL_API_BASE=http://127.0.0.1:1"
                              " TANDREL_DATA_BASE=http://127.0.0.1:1 " +
                              TANDREL_MINER_BIN;
    const std::filesystem::path config = home / ".config";
    const std::filesystem::path log = config / "tandrelminer" / "miner.log";
    {
        const support::ProgramRun miner(
            {"sh", "-c", start + " --headless --network regtest --pool 127.0.0.1:1"},
            home_.path() / "miner.out", 120);
        ASSERT_TRUE(miner.started());
        ASSERT_TRUE(support::wait_for(
            [&] { return support::read_text(log).find(" starting · ") != std::string::npos; },
            std::chrono::seconds(60)))
            << support::read_text(home_.path() / "miner.out");
    }
    EXPECT_EQ(support::mode_of(config), 0700u);
    EXPECT_EQ(support::mode_of(config / "tandrelminer"), 0700u);
    EXPECT_EQ(support::mode_of(log), 0644u);

    const ProgramResult genaddr = run_program(start + " --genaddr regtest 2>&1");
    EXPECT_EQ(genaddr.code, 0) << genaddr.out;
    EXPECT_EQ(support::mode_of(config / "tandrelminer" / "keys.txt"), 0600u);
}

}  // namespace tandrel
