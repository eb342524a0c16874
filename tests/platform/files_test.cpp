/*
 * Checks the modes and contents that the file helpers leave on disk: owner-only writes and
 * appends, private folders, and the append-only log. Each test works in its own TempDir, sets up
 * the earlier state with prepare() or chmod, calls the helper and then reads the mode and text
 * back. Failures are checked by the system's error text, and for owner-only writes also by the
 * code and the not_private flag. Where the umask could hide a wrong mode, it is set to 0 around
 * the call.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../support/as_nobody.h"
#include "../support/file_checks.h"
#include "../support/temp_dir.h"
#include "../support/umask_guard.h"

namespace {

namespace fs = std::filesystem;

using support::mode_of;
using support::read_text;

// A file left at `mode` (nothing when it should be missing), whatever the
// umask says.
void prepare(const fs::path& path, std::optional<unsigned> mode) {
    if (!mode) return;
    // The unnamed stream is closed at the end of this statement, so the text is on file before
    // chmod sets the mode. chmod ignores the umask, unlike the mode given at creation.
    std::ofstream(path, std::ios::binary) << "old\n";
    ::chmod(path.c_str(), *mode);
}

TEST(OwnerOnlyFiles, EveryWriteEndsAtMode0600WhateverTheFileHadBefore) {
    // Covers a missing file, one already private, and three that others could read or write, so
    // both creating and tightening are tried.
    const std::optional<unsigned> modes[] = {std::nullopt, 0600u, 0644u, 0666u, 0604u};
    for (const bool append : {false, true}) {
        for (const auto& mode : modes) {
            TempDir dir;
            const fs::path file = dir.path() / "secret";
            prepare(file, mode);
            SCOPED_TRACE(::testing::Message()
                         << (append ? "append" : "write") << " over mode " << std::oct
                         << mode.value_or(0) << (mode ? "" : " (no file)"));

            const platform::OwnerOnlyWrite done =
                append ? platform::append_owner_only(file, "new\n")
                       : platform::write_owner_only(file, "new\n", true);
            EXPECT_TRUE(done) << done.error;
            EXPECT_EQ(mode_of(file), 0600u);
            // Only an append to an existing file keeps the old text: over 0644 it gives old and
            // new, while a write, or an append with no file, gives new alone.
            const std::string before = mode && append ? "old\n" : "";
            EXPECT_EQ(read_text(file), before + "new\n");
        }
    }
}

TEST(OwnerOnlyFiles, AFileThatCannotBeOpenedSaysWhy) {
    TempDir dir;
    const fs::path folder = dir.path() / "a folder";
    fs::create_directories(folder);
    for (const bool append : {false, true}) {
        const platform::OwnerOnlyWrite done = append
                                                  ? platform::append_owner_only(folder, "x")
                                                  : platform::write_owner_only(folder, "x", false);
        EXPECT_FALSE(done);
        EXPECT_EQ(done.error, "Is a directory");
        EXPECT_EQ(done.code, EISDIR);
        // Keeps a failed open apart from a file that opened but could not be made private, which
        // the next test covers.
        EXPECT_FALSE(done.not_private);
    }
}

// A file of root's that anyone may write: the writer, not its owner, cannot
// change its mode, so it writes nothing into it and says so.
TEST(OwnerOnlyFiles, AFileThatCannotBeMadeOwnerOnlyIsLeftAsItWas) {
    // The folder is set to 0755 below so that another user can reach the file; otherwise the open
    // would fail before the mode change is tried.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path file = dir.path() / "shared";
    prepare(file, 0666u);
    for (const bool append : {false, true}) {
        // The lambda reports through its exit code: 1 when the write succeeded or not_private was
        // not set, 2 when the error text differs, 0 when all is as expected.
        const auto code = support::exit_code_as_nobody([&] {
            const platform::OwnerOnlyWrite done =
                append ? platform::append_owner_only(file, "secret\n")
                       : platform::write_owner_only(file, "secret\n", true);
            if (done || !done.not_private) return 1;
            return done.error == "Operation not permitted" ? 0 : 2;
        });
        if (!code) GTEST_SKIP() << "needs root to write as another user";
        ASSERT_NE(*code, support::kCouldNotSwitch) << "could not switch to nobody";
        EXPECT_EQ(*code, 0) << (append ? "append" : "write");
        EXPECT_EQ(mode_of(file), 0666u);
        // For a write this fixes the order: the mode must be changed before the file is emptied,
        // or the old text would be lost although the call failed.
        EXPECT_EQ(read_text(file), "old\n") << "not even truncated";
    }
}

// Under a umask that takes nothing away, every folder made is still its
// owner's alone: nobody else may put a file there or take one away.
TEST(PrivateFolders, AreMadeAtMode0700WhateverTheUmask) {
    TempDir dir;
    const fs::path deepest = dir.path() / "a" / "b" / "c";
    {
        // With a umask of 0 a folder gets exactly the mode it is created with, so 0700 has to come
        // from the call itself.
        const support::UmaskGuard umask(0);
        const platform::Result<> made = platform::make_private_folders(deepest);
        EXPECT_TRUE(made.ok()) << made.error;
    }
    for (const fs::path& folder : {dir.path() / "a", dir.path() / "a" / "b", deepest}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
}

TEST(PrivateFolders, AFolderThatIsThereKeepsItsMode) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    ::chmod((dir.path() / "a").c_str(), 0751);
    // Only b is missing: a must keep its 0751 while b is made at 0700.
    EXPECT_TRUE(platform::make_private_folders(dir.path() / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir.path() / "a"), 0751u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
}

TEST(PrivateFolders, AFileInTheWaySaysWhy) {
    TempDir dir;
    prepare(dir.path() / "plain", 0644u);
    const platform::Result<> made = platform::make_private_folders(dir.path() / "plain" / "sub");
    EXPECT_FALSE(made.ok());
    // The text for EEXIST, not ENOTDIR: the report is about the plain file itself, not about
    // failing to make sub beneath it.
    EXPECT_EQ(made.error, "File exists");
}

// The log: others may read it but never write it, whatever the umask; a file
// that is there keeps its mode and what it holds.
TEST(AppendedFiles, AreNeverWritableByOthers) {
    const std::optional<unsigned> modes[] = {std::nullopt, 0600u};
    for (const auto& mode : modes) {
        TempDir dir;
        const fs::path file = dir.path() / "log";
        prepare(file, mode);
        {
            const support::UmaskGuard umask(0);
            std::FILE* out = platform::open_for_append(file);
            // Must stop the test here, since a null stream cannot be given to fputs or fclose.
            ASSERT_NE(out, nullptr);
            std::fputs("new\n", out);
            std::fclose(out);
        }
        // A new log gets 0644 even under a umask of 0, where a creation mode of 0666 would show
        // through. The existing one stays at 0600.
        EXPECT_EQ(mode_of(file), mode.value_or(0644u));
        EXPECT_EQ(read_text(file), (mode ? "old\n" : "") + std::string("new\n"));
    }
}

}  // namespace
