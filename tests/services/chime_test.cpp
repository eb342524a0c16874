// The block chime: its bytes, how it is kept beside config.json, and the
// sound step that plays it or runs the user's command.
#include "services/chime.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.h"
#include "support/miner_run.h"
#include "support/processes.h"
#include "support/temp_config_home.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::read_text;

// Builds the value from four bytes, lowest first, so the host's byte order does not matter. The
// step through unsigned char is needed because a plain char of 0x80 or more may be negative, and
// widening it would set all the higher bits.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Samples start at byte 44, right after the header, and take two bytes each: sample 6,615 is read
// at byte 13,274. The cast makes the upper half of the range negative, so 0xFFFF reads as -1.
std::int16_t sample_at(const std::string& b, std::size_t n) {
    return static_cast<std::int16_t>(u16_at(b, 44 + 2 * n));
}

// Lists one level only, in whatever order the directory gives. The tests compare it with a single
// name, so no sorting is needed.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// An executable shell script at `path`.
void write_script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(ChimeWav, IsTheRiffWaveOfTwoTones) {
    const std::string& wav = chime_wav();
    // Stops the test here on a wrong size, because the reads below index the bytes unchecked.
    ASSERT_EQ(wav.size(), kChimeBytes);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes plus 61,740 bytes of
    // samples.
    EXPECT_EQ(u32_at(wav, 4), 61'776u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u);  // PCM
    EXPECT_EQ(u16_at(wav, 22), 1u);  // mono
    EXPECT_EQ(u32_at(wav, 24), 44'100u);
    // Bytes per second: 44,100 samples of 2 bytes.
    EXPECT_EQ(u32_at(wav, 28), 88'200u);
    EXPECT_EQ(u16_at(wav, 32), 2u);
    EXPECT_EQ(u16_at(wav, 34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), 61'740u);

    const std::int16_t first_tone[] = {0, 53, 206, 445, 747};
    for (std::size_t n = 0; n < std::size(first_tone); ++n) {
        EXPECT_EQ(sample_at(wav, n), first_tone[n]) << "sample " << n;
    }
    // The second tone follows the first's last sample at once, from its own
    // time 0; the file ends with its last sample.
    const struct {
        // The first tone fills samples 0 to 6,614, which is 0.15 s at 44,100 a second. The 61,740
        // data bytes hold 30,870 samples, so the last index is 30,869.
        std::size_t n;
        std::int16_t value;
    } joint[] = {{6'613, 378}, {6'614, 411}, {6'615, 0}, {6'616, 78}, {6'617, 299}, {30'869, 464}};
    for (const auto& j : joint) EXPECT_EQ(sample_at(wav, j.n), j.value) << "sample " << j.n;
}

class ChimeFile : public ::testing::Test {
  protected:
    // Must stay above path_, whose initialiser calls it; members are initialised in the order they
    // are declared.
    support::TempConfigHome home_;
    fs::path path_ = home_.file("block.wav");
};

TEST_F(ChimeFile, LivesBesideConfigJson) {
    EXPECT_EQ(chime_path(), fs::absolute(home_.file("block.wav")));
}

TEST_F(ChimeFile, IsWrittenWhenMissingAndAnyFileThereIsLeftAlone) {
    ASSERT_TRUE(ensure_chime(path_));
    EXPECT_EQ(read_text(path_), chime_wav());

    // The user's own sound, of any size (the chime's own included), is theirs.
    for (const std::size_t size : {std::size_t{1000}, kChimeBytes, std::size_t{200'000}}) {
        const std::string own(size, 'x');
        // Closed at the end of the statement, so the whole sound is on disk before ensure_chime
        // looks at it.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << own;
        // True means that a file is in place, not that this call wrote one.
        ASSERT_TRUE(ensure_chime(path_));
        EXPECT_EQ(read_text(path_), own) << size << " bytes";
    }

    EXPECT_EQ(files_in(home_.folder()), std::vector<std::string>{"block.wav"});
}

// Eight threads make five calls each on the same path. The single results are not checked; what
// counts is that the file ends up whole and that no working file stays beside it.
TEST_F(ChimeFile, WritersAtOnceLeaveOneWholeChime) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) ensure_chime(path_);
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(read_text(path_), chime_wav());
    EXPECT_EQ(files_in(home_.folder()), std::vector<std::string>{"block.wav"});
}

TEST_F(ChimeFile, AFolderThatCannotBeMadeGivesFalse) {
    fs::create_directories(home_.folder());
    // A plain file where a folder is needed makes creation fail whatever rights the test runs
    // with, which removed permissions would not do for root.
    std::ofstream(home_.file("not-a-folder")) << "x";
    EXPECT_FALSE(ensure_chime(home_.file("not-a-folder") / "block.wav"));
    EXPECT_EQ(files_in(home_.folder()), std::vector<std::string>{"not-a-folder"});
}

class BlockSound : public ::testing::Test {
  protected:
    TempDir scratch_;
    support::TempConfigHome home_;
    fs::path out_ = scratch_.path() / "out";
};

TEST_F(BlockSound, AutoPlaysTheChimeWithTheFirstPlayerOnPath) {
    const fs::path bin = scratch_.path() / "bin";
    fs::create_directories(bin);
    // Writes each argument on its own line, so the check below sees both the option and the path,
    // and would see any extra argument.
    write_script(bin / "aplay", "printf '%s\\n' \"$@\" > " + out_.string());
    support::EnvGuard path("PATH", bin.string());

    const struct {
        const char* sound;
        bool plays;
    } cases[] = {{"", true},     {"auto", true}, {"AuTo", true}, {"off", false},
                 {"OFF", false}, {"-", false},   {"Off", false}};
    for (const auto& c : cases) {
        // Each case starts with no output and no config folder; otherwise what an "auto" case left
        // would make the next silent case fail.
        fs::remove(out_);
        fs::remove_all(home_.folder());
        play_block_sound(c.sound);
        const fs::path chime = fs::absolute(home_.file("block.wav"));
        if (c.plays) {
            EXPECT_EQ(read_text(out_), "-q\n" + chime.string() + "\n") << '"' << c.sound << '"';
            EXPECT_EQ(read_text(chime), chime_wav()) << '"' << c.sound << '"';
        } else {
            EXPECT_FALSE(fs::exists(out_)) << '"' << c.sound << '"';
            EXPECT_FALSE(fs::exists(chime)) << "silence writes no chime";
        }
    }
}

TEST_F(BlockSound, PlaysTheUsersOwnBlockWavAndKeepsItByteForByte) {
    const fs::path bin = scratch_.path() / "bin";
    fs::create_directories(bin);
    // The file is the second argument, after "-q". cat is named by its full path because PATH
    // holds nothing but this script's folder.
    write_script(bin / "aplay", "/bin/cat \"$2\" > " + out_.string());
    support::EnvGuard path("PATH", bin.string());
    fs::create_directories(home_.folder());
    std::string own = "RIFF my own chime";
    own += std::string(5000, '\x7f');
    std::ofstream(home_.file("block.wav"), std::ios::binary) << own;

    // Covers both ways to play: the player found on PATH, and a user command whose {} becomes the
    // path of the same file.
    for (const std::string& sound : {std::string("auto"), "/bin/cat {} > " + out_.string()}) {
        fs::remove(out_);
        play_block_sound(sound);
        EXPECT_EQ(read_text(out_), own) << sound;
        EXPECT_EQ(read_text(home_.file("block.wav")), own) << sound;
    }
}

TEST_F(BlockSound, AutoWithoutAnyPlayerIsSilence) {
    const fs::path empty = scratch_.path() / "empty";
    fs::create_directories(empty);
    support::EnvGuard path("PATH", empty.string());
    play_block_sound("auto");
    // The chime is written even though nothing was found to play it.
    EXPECT_EQ(read_text(home_.file("block.wav")), chime_wav());
}

TEST_F(BlockSound, TheUsersCommandGetsThePathAsOneWordWhateverItHolds) {
    // Quotes, blanks and shell syntax in the folder name stay plain text.
    const fs::path base = home_.root() / "it's a $HOME `touch pwned` dir";
    home_.point_at(base);
    const fs::path chime = fs::absolute(base / "tandrelminer" / "block.wav");

    // printf repeats its format for each argument, so the bars count the words: a path "a b" split
    // at its blank would print "a|b|" instead of "a b|". Using {} twice shows that every
    // occurrence is replaced.
    play_block_sound("printf '%s|' {} {} > " + out_.string());
    EXPECT_EQ(read_text(out_), chime.string() + "|" + chime.string() + "|");
    EXPECT_EQ(read_text(chime), chime_wav());
    // Had the backquotes in the folder name been run, touch would have left this file in the
    // working directory.
    EXPECT_FALSE(fs::exists("pwned"));

    // A command without "{}" runs as it stands.
    play_block_sound("echo plain > " + out_.string());
    EXPECT_EQ(read_text(out_), "plain\n");
}

TEST_F(BlockSound, APlayerPastItsLimitIsKilledWithWhatItStarted) {
    // Neither the player nor the child it started ever ends on its own, as
    // with a sound device that blocks.
    const fs::path player = scratch_.path() / "player";
    const fs::path child = scratch_.path() / "child";
    // The shell records its child's pid ($!) and its own ($$), then waits, so both processes are
    // alive when the limit strikes.
    const std::string command =
        "sleep 1000 & echo $! > " + child.string() + "; echo $$ > " + player.string() + "; wait";
    // Runs on another thread so that a call that hangs can be noticed and ended from here.
    auto played = std::async(std::launch::async, [&] { play_block_sound(command, 300ms); });
    const int pids[] = {support::pid_in(player), support::pid_in(child)};
    // Both pids must be positive before any kill: 0 would signal the test's own process group, and
    // a negative number a whole group or more.
    ASSERT_GT(pids[0], 0);
    ASSERT_GT(pids[1], 0);
    // Hanging is the fault here: the limit is 0.3 s, the wait allows for a
    // loaded machine.
    const bool returned = played.wait_for(20s) == std::future_status::ready;
    if (!returned) {
        // The future's destructor waits for the call to finish, so a hung player must go before
        // the test can return.
        for (int pid : pids) ::kill(pid, SIGKILL);  // so that the test ends
    }
    EXPECT_TRUE(returned) << "the player was waited for past its limit";
    // Checks the child too, since killing the shell alone would leave its sleep running.
    for (int pid : pids) EXPECT_TRUE(support::dead_soon(pid)) << pid;
}

TEST_F(BlockSound, StartsBesideTheCallerAndPlaysOneAtATime) {
    const fs::path go = scratch_.path() / "go";
    // Plays until the test lets it end; the caller must not wait for that.
    const std::string held = "echo began >> " + out_.string() + "; while [ ! -e " + go.string() +
                             " ]; do sleep 0.05; done; echo ended >> " + out_.string();
    // A player of an earlier test in this process may still be ending.
    ASSERT_TRUE(support::wait_for([&] { return start_block_sound(held, 20s); }, 10s));
    // Waits for the first line, so the refused start below happens while the sound is surely
    // playing.
    ASSERT_TRUE(support::wait_for([&] { return read_text(out_) == "began\n"; }, 10s));
    EXPECT_FALSE(start_block_sound(held, 20s)) << "a block while one plays adds none";

    std::ofstream(go) << "";
    // Starts are refused until the held player has ended, so this retries. A refused start runs
    // nothing, which is why "again" appears only once.
    ASSERT_TRUE(support::wait_for(
        [&] { return start_block_sound("echo again >> " + out_.string()); }, 10s));
    EXPECT_TRUE(support::wait_for([&] { return read_text(out_) == "began\nended\nagain\n"; }, 10s))
        << read_text(out_);
    EXPECT_FALSE(start_block_sound("off")) << "silence starts nothing";
}

}  // namespace

}  // namespace tandrel
