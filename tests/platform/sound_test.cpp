/*
 * Checks how a sound file becomes a command and how that command runs. The player_for tests fill
 * folders with stub executables and point PATH at them, so the answer does not depend on the
 * players installed on the machine. The quoting tests compare text first and then let a real
 * /bin/sh read the quoted path. The last test swaps this process's own standard input for a pipe,
 * so it has to put descriptor 0 back before it checks anything.
 */
#include "platform/sound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/env_guard.h"
#include "../support/file_checks.h"
#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using support::read_text;

// The temporary stream closes at the end of its statement, so the file is complete before its
// permissions change.
void make_file(const fs::path& path, bool executable) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// The order of players outranks the order of folders: with mpv in the first folder and paplay in
// the second, paplay is expected.
TEST(PlayerFor, TakesTheFirstKnownPlayerOnPathWithItsPlayOnceOptions) {
    const fs::path file = "/home/me/.config/tandrelminer/block.wav";
    const struct {
        std::vector<std::string> first;   // in the first PATH folder
        std::vector<std::string> second;  // in the second
        const char* program;              // "" when none
        std::vector<std::string> args;
    } cases[] = {
        {{"mpv", "ffplay", "aplay", "paplay"}, {}, "paplay", {file}},
        {{"mpv"}, {"paplay"}, "paplay", {file}},
        {{"mpv", "ffplay", "aplay"}, {}, "aplay", {"-q", file}},
        {{"mpv", "ffplay"}, {}, "ffplay", {"-nodisp", "-autoexit", "-loglevel", "quiet", file}},
        {{"mpv"}, {}, "mpv", {"--no-video", "--really-quiet", file}},
        {{}, {}, "", {}},
    };
    for (const auto& c : cases) {
        // New folders for each row, so that no stub from an earlier row can be found.
        TempDir dir;
        const fs::path first = dir.path() / "first";
        const fs::path second = dir.path() / "second";
        fs::create_directories(first);
        fs::create_directories(second);
        for (const auto& name : c.first) make_file(first / name, true);
        for (const auto& name : c.second) make_file(second / name, true);
        support::EnvGuard path("PATH", first.string() + ":" + second.string());

        const auto command = platform::player_for(file);
        // An empty name marks the row without a player; there is no command to look into, so the
        // row ends here.
        if (*c.program == '\0') {
            EXPECT_FALSE(command.has_value());
            continue;
        }
        ASSERT_TRUE(command.has_value()) << c.program;
        EXPECT_EQ(fs::path(command->program).filename(), c.program);
        EXPECT_TRUE(fs::path(command->program).is_absolute());
        EXPECT_EQ(command->args, c.args);
    }
}

TEST(PlayerFor, SkipsWhatCannotRun) {
    TempDir dir;
    // paplay and aplay both rank above mpv, but one lacks the execute bit and the other is a
    // folder, so the search has to go on to mpv.
    make_file(dir.path() / "paplay", false);
    fs::create_directories(dir.path() / "aplay");
    make_file(dir.path() / "mpv", true);
    support::EnvGuard path("PATH", dir.path().string());
    const auto command = platform::player_for("/tmp/block.wav");
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, (dir.path() / "mpv").string());

    support::EnvGuard no_path("PATH", std::nullopt);
    EXPECT_FALSE(platform::player_for("/tmp/block.wav").has_value());
}

TEST(ShellQuote, MakesOneWordOfAnyText) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", "''"},
        {"/a/b c", "'/a/b c'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$HOME `x` \"y\" \\", "'$HOME `x` \"y\" \\'"},
    };
    // Single quotes stop all expansion, so only the quote itself needs work: it's becomes
    // 'it'\''s', which closes the quoted part, adds an escaped quote and opens a new part. Empty
    // text gives '' so that it still counts as a word.
    for (const auto& c : cases) EXPECT_EQ(platform::shell_quote(c.text), c.quoted) << c.text;
}

TEST(ShellSoundCommand, TheShellSeesThePathAsItIs) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const std::string names[] = {
        "plain.wav", "it's here.wav",   "$(touch pwned) `id` ; | & > <.wav",
        "{}.wav",    "line\nbreak.wav",
    };
    for (const auto& name : names) {
        const fs::path file = dir.path() / name;
        // The output path goes into the script unquoted, so the temporary folder's name must hold
        // nothing special to the shell. The file named {}.wav shows that a placeholder inside the
        // path is not filled in again.
        platform::run_quietly(
            platform::shell_sound_command("printf '%s|' {} {} > " + out.string(), file), 10s);
        EXPECT_EQ(read_text(out), file.string() + "|" + file.string() + "|") << name;
    }
    EXPECT_FALSE(fs::exists("pwned"));

    // A command without {} keeps its text: the path is not appended.
    const auto bare = platform::shell_sound_command("paplay --volume 1000", "/x.wav");
    EXPECT_EQ(bare.program, "/bin/sh");
    EXPECT_EQ(bare.args, (std::vector<std::string>{"-c", "paplay --volume 1000"}));
}

// This process's standard input holds what the UI reads: the key presses.
// A player must never take them, so its input is the null device too.
TEST(RunQuietly, DiscardsOutputGivesNoInputAndWaits) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    // The two bytes stay in the pipe after its write end closes, so a child that did inherit this
    // input would find them.
    ASSERT_EQ(::write(keys[1], "q\n", 2), 2);
    ::close(keys[1]);
    // The duplicate keeps the real standard input open while the pipe takes its number.
    const int saved_input = ::dup(0);
    ASSERT_GE(saved_input, 0);
    ::dup2(keys[0], 0);
    ::close(keys[0]);

    platform::Command command;
    command.program = "/bin/sh";
    // The shell's own streams, seen from inside (through a pipe, as the
    // shell would move its own output for a plain redirection); then it
    // takes its time, and the caller must still find the whole file after.
    command.args = {"-c", "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > " +
                              out.string() + ".tmp; sleep 0.2; mv " + out.string() + ".tmp " +
                              out.string()};
    command.out = platform::Stdio::Piped;  // overridden: a sound's output goes nowhere
    platform::run_quietly(command, 10s);
    ::dup2(saved_input, 0);
    ::close(saved_input);

    EXPECT_EQ(read_text(out), "/dev/null\n/dev/null\n/dev/null\n");

    // Nothing to start is no failure of the caller's.
    command.program = (dir.path() / "missing").string();
    platform::run_quietly(command, 10s);
}

}  // namespace
