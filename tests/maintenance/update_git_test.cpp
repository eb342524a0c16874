/*
 * Runs checkout_holding and git_update against real git repositories in temporary folders, with no
 * network. Most update tests build a Repos, push a commit from its second clone so that the
 * checkout falls behind, run git_update with its messages captured, then look at the result, the
 * text and the checkout. The environment carries the settings: the repository address, the retired
 * address and PATH, each set through an EnvGuard before git_update is called. The last test puts a
 * recording script in git's place to see the exact command lines.
 */
#include "maintenance/update_git.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "maintenance/update.h"
#include "maintenance/update_fixture.h"
#include "support/capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using support::EnvGuard;
using update_test::read_file;
using update_test::shell_quote;
using update_test::write_file;

// Runs a shell command line in `dir`; its output when it fails.
void sh(const fs::path& dir, const std::string& line) {
    // The parentheses make the redirection cover every command of the line, not just the last one.
    // ASSERT_EQ ends only this function, so a caller goes on after a failed step.
    const auto r = run_program("cd " + shell_quote(dir.string()) + " && (" + line + ") 2>&1");
    ASSERT_EQ(r.code, 0) << line << "\n" << r.out;
}

std::string git_out(const fs::path& dir, const std::string& args) {
    // Git's final newline stays in the result, so callers compare with text ending in "\n". The
    // exit code is not looked at.
    return run_program("git -C " + shell_quote(dir.string()) + " " + args + " 2>/dev/null").out;
}

// Starts with the program itself, so it stands where "git" would. Name and email let commits work
// on a machine with no git configuration, and defaultBranch makes the bare origin's HEAD name
// main, the branch pushed below, so that the clones check it out.
constexpr const char* kIdentity =
    "git -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main";

// A bare origin reached through file://, a checkout cloned from it whose
// build.sh records that it ran, and a second clone to push new commits from.
struct Repos {
    // Declared first because the paths below are built from it, and so destroyed last.
    TempDir tmp;
    fs::path bare = tmp.path() / "origin.git";
    fs::path checkout = tmp.path() / "checkout";
    fs::path other = tmp.path() / "other";
    std::string url = "file://" + (tmp.path() / "origin.git").string();
    EnvGuard repo_url{"TANDREL_REPO_URL", url};
    // Has no scheme, no ".git" and no capitals; an origin that differs in those three ways must
    // still match it.
    EnvGuard retired{"TANDREL_RETIRED_REPO", "retired.example/tandrel/tandrelminer"};

    Repos() {
        sh(tmp.path(), std::string(kIdentity) + " init -q --bare origin.git");
        sh(tmp.path(), std::string(kIdentity) + " init -q seed");
        // Appends, so a build that ran twice would leave two lines and fail the comparison with
        // "built\n".
        write_file(tmp.path() / "seed" / "build.sh", "echo built >> build.log\n");
        // Ignoring build.log keeps a build's own output from counting as an untracked file in the
        // checkout.
        write_file(tmp.path() / "seed" / ".gitignore", "build.log\nbuild/\n");
        sh(tmp.path() / "seed", std::string(kIdentity) + " add -A && " + kIdentity +
                                    " commit -qm one && git push -q " + shell_quote(url) +
                                    " HEAD:main");
        sh(tmp.path(), "git clone -q " + shell_quote(url) + " checkout && git clone -q " +
                           shell_quote(url) + " other");
    }
    // Leaves the checkout untouched and one commit behind origin. Use a new file name for each
    // call, since an unchanged tree gives git nothing to commit, and a plain word, since it goes
    // unquoted into the shell line.
    void push_new_commit(const std::string& file) const {
        write_file(other / file, "new\n");
        sh(other, std::string(kIdentity) + " add -A && " + kIdentity + " commit -qm " + file +
                      " && git push -q origin HEAD:main");
    }
};

// No program file is made: the path alone decides. For co/a/b/c/tandrelMiner the folders tried are
// c, b, a and co, the fourth and last; one level deeper, co would be the fifth.
TEST(UpdateGit, TheCheckoutIsTheOneHoldingTheProgram) {
    TempDir tmp;
    const fs::path co = tmp.path() / "co";
    fs::create_directories(co / ".git");
    write_file(co / "build.bat", "");  // either script marks a checkout
    EXPECT_EQ(checkout_holding(co / "build" / "Release" / "tandrelMiner"), co);
    EXPECT_EQ(checkout_holding(co / "tandrelMiner"), co);
    EXPECT_EQ(checkout_holding(co / "a" / "b" / "c" / "tandrelMiner"), co);
    EXPECT_EQ(checkout_holding(co / "a" / "b" / "c" / "d" / "tandrelMiner"), std::nullopt)
        << "four folders at most";
    EXPECT_EQ(checkout_holding(tmp.path() / "elsewhere" / "tandrelMiner"), std::nullopt);
    // A bare name has no folder to start from.
    EXPECT_EQ(checkout_holding("tandrelMiner"), std::nullopt);
    fs::remove(co / "build.bat");
    EXPECT_EQ(checkout_holding(co / "tandrelMiner"), std::nullopt) << "a script is needed";
}

TEST(UpdateGit, AWorkingFolderInsideACheckoutDoesNotCount) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "co" / ".git");
    write_file(tmp.path() / "co" / "build.sh", "");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the expectation
    // and before the temporary folder goes.
    fs::current_path(tmp.path() / "co");
    const auto found = checkout_holding(tmp.path() / "bin" / "tandrelMiner");
    fs::current_path(before);
    EXPECT_EQ(found, std::nullopt);
}

TEST(UpdateGit, PullsAndBuilds) {
    Repos r;
    r.push_new_commit("feature.txt");
    Capture out;
    const auto got = git_update(r.checkout, out.file.get());
    ASSERT_TRUE(got.ok()) << got.error << out.text();
    EXPECT_EQ(*got.value, r.checkout);
    EXPECT_TRUE(fs::exists(r.checkout / "feature.txt"));
    EXPECT_EQ(read_file(r.checkout / "build.log"), "built\n");
    // The whole text is compared, so one more line written to the stream fails the test.
    EXPECT_EQ(out.text(), "── tandrelMiner update · " + r.checkout.string() +
                              " ──\n→ git pull --ff-only\n→ build\n");
}

TEST(UpdateGit, ARetiredOriginIsSwitchedWhateverItsCase) {
    Repos r;
    // Nothing can be pulled from this address, so feature.txt arrives only if the switch comes
    // before the pull.
    sh(r.checkout, "git remote set-url origin https://Retired.Example/Tandrel/TandrelMiner.git");
    r.push_new_commit("feature.txt");
    Capture out;
    const auto got = git_update(r.checkout, out.file.get());
    ASSERT_TRUE(got.ok()) << got.error << out.text();
    EXPECT_NE(out.text().find("→ origin is the retired GitHub repo — switching to " + r.url),
              std::string::npos);
    EXPECT_EQ(git_out(r.checkout, "remote get-url origin"), r.url + "\n");
    EXPECT_TRUE(fs::exists(r.checkout / "feature.txt"));
}

TEST(UpdateGit, ACleanCheckoutThatCannotFastForwardIsReset) {
    Repos r;
    // An empty commit makes the histories part, one commit on each side, while the working tree
    // stays clean. That rules out a fast-forward but allows the reset, which drops this commit.
    sh(r.checkout, std::string(kIdentity) + " commit -q --allow-empty -m local");
    r.push_new_commit("feature.txt");
    Capture out;
    const auto got = git_update(r.checkout, out.file.get());
    ASSERT_TRUE(got.ok()) << got.error << out.text();
    EXPECT_NE(out.text().find("→ git fetch origin && git reset --hard origin/main\n"),
              std::string::npos);
    EXPECT_EQ(git_out(r.checkout, "rev-parse HEAD"), git_out(r.other, "rev-parse HEAD"));
}

TEST(UpdateGit, LocalChangesStopTheUpdateAndAreKept) {
    Repos r;
    sh(r.checkout, std::string(kIdentity) + " commit -q --allow-empty -m local");
    // The parted histories are those of the reset case; this uncommitted edit is the one
    // difference and must turn the reset into a refusal.
    write_file(r.checkout / "build.sh", "echo mine >> build.log\n");
    r.push_new_commit("feature.txt");
    const std::string head = git_out(r.checkout, "rev-parse HEAD");
    Capture out;
    const auto got = git_update(r.checkout, out.file.get());
    EXPECT_EQ(got.error,
              "git pull failed and you have local changes — commit or stash them, then update "
              "again");
    EXPECT_EQ(git_out(r.checkout, "rev-parse HEAD"), head);
    EXPECT_EQ(read_file(r.checkout / "build.sh"), "echo mine >> build.log\n");
    // The edited script would have made build.log, so its absence shows that no build ran.
    EXPECT_FALSE(fs::exists(r.checkout / "build.log"));
}

TEST(UpdateGit, AFailingBuildFailsTheUpdate) {
    Repos r;
    write_file(r.checkout / "build.sh", "exit 3\n");
    // Committed, so the checkout is clean and merely ahead of origin: the pull has nothing to do
    // and succeeds, and the build still runs.
    sh(r.checkout, std::string(kIdentity) + " commit -qam broken");
    Capture out;
    EXPECT_EQ(git_update(r.checkout, out.file.get()).error, "build failed — see the output above");
}

TEST(UpdateGit, WithoutGitTheUpdateStopsAtTheLocalChangesMessage) {
    Repos r;
    TempDir empty;
    // Set only after Repos is complete, because its constructor needs git.
    EnvGuard path("PATH", empty.path().string());
    Capture out;
    EXPECT_EQ(git_update(r.checkout, out.file.get()).error,
              "git pull failed and you have local changes — commit or stash them, then update "
              "again");
}

TEST(UpdateGit, GitRunsWithoutPromptOrInputAndTheUrlAfterDashes) {
    // A stand-in git that records how it was run and names a retired origin.
    TempDir tmp;
    const fs::path bin = tmp.path() / "bin";
    const fs::path log = tmp.path() / "git.log";
    // $$ stays the script's own process id inside $( ), so the link read is the script's input and
    // not readlink's. Exit code 0 for every command lets the pull count as done.
    write_file(
        bin / "git",
        "#!/bin/sh\necho \"$* | prompt=$GIT_TERMINAL_PROMPT | in=$(readlink /proc/$$/fd/0)\" "
        ">> " +
            shell_quote(log.string()) +
            "\n[ \"$1\" = remote ] && [ \"$2\" = get-url ] && echo "
            "https://retired.example/tandrel/tandrelminer\nexit 0\n");
    fs::permissions(bin / "git", fs::perms(0755));
    const fs::path co = tmp.path() / "co";
    fs::create_directories(co / ".git");
    // Without a colon, ${...-unset} prints "unset" only for a variable that does not exist; one
    // set to nothing would give an empty line.
    write_file(co / "build.sh", "echo \"${GIT_TERMINAL_PROMPT-unset}\" > build.env\n");
    EnvGuard path("PATH", bin.string() + ":/usr/bin:/bin");
    // Begins with a dash, so git would take it for an option if no "--" came before it.
    EnvGuard url("TANDREL_REPO_URL", "-oops");
    EnvGuard retired("TANDREL_RETIRED_REPO", "retired.example/tandrel/tandrelminer");
    Capture out;
    ASSERT_TRUE(git_update(co, out.file.get()).ok()) << out.text();
    EXPECT_EQ(read_file(log),
              "remote get-url origin | prompt=0 | in=/dev/null\n"
              "remote set-url origin -- -oops | prompt=0 | in=/dev/null\n"
              "pull --ff-only | prompt=0 | in=/dev/null\n");
    EXPECT_EQ(read_file(co / "build.env"), "unset\n") << "the build runs without git's variable";
}

}  // namespace

}  // namespace tandrel
