/*
 * Finds the source checkout around a program, brings it up to date with git and rebuilds it. The
 * order matters: origin is settled before the pull that contacts it, and the build starts only
 * once git has succeeded. Each step runs as a child process that is waited for, and the first
 * failure that has no fallback ends the update with its reason.
 */
#include "maintenance/update_git.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "maintenance/update.h"
#include "maintenance/update_children.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;

void say(std::FILE* out, const std::string& line) {
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
}

// Any kind of entry named ".git" counts, so a linked worktree, where it is a file, qualifies too.
// An error while looking counts as absent.
bool is_checkout(const fs::path& folder) {
    std::error_code ec;
    const auto has = [&](const char* name) { return fs::exists(folder / name, ec) && !ec; };
    return has(".git") && (has("build.sh") || has("build.bat"));
}

// git in the checkout, never asking for a password: with no terminal
// prompt and no input it fails instead of waiting.
platform::Command git(const fs::path& checkout, std::vector<std::string> args) {
    platform::Command command;
    command.program = "git";
    command.args = std::move(args);
    command.cwd = checkout;
    command.env = {"GIT_TERMINAL_PROMPT=0"};
    return command;
}

// A child that could not be started gives an empty optional, which is not equal to 0 and so counts
// as failed.
bool succeeds(platform::Command command) {
    return run_child(std::move(command)) == 0;
}

}  // namespace

std::optional<fs::path> checkout_holding(const fs::path& program) {
    if (!program.has_parent_path()) return std::nullopt;
    fs::path folder = program.parent_path();
    // For /w/t/out/bin/app this looks in /w/t/out/bin, /w/t/out, /w/t and /w, nearest first.
    for (int depth = 0; depth < 4; ++depth) {
        if (is_checkout(folder)) return folder;
        // The root is its own parent, and a relative path runs out of parents; both end the walk
        // early.
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

Result<fs::path> git_update(const fs::path& checkout, std::FILE* out) {
    using Out = Result<fs::path>;
    const Settings set = settings();
    say(out, fmt::format("── tandrelMiner update · {} ──", checkout.string()));

    auto get_url = git(checkout, {"remote", "get-url", "origin"});
    get_url.err = platform::Stdio::Null;
    // With no origin, or no answer in time, this is empty and the update goes on to the pull.
    const std::string origin =
        trim_unicode(replace_invalid_utf8(run_capture(get_url, kVersionQueryLimit).value_or("")));
    // An empty search text would be found in every origin, hence the first test. Only origin is
    // lowercased, so the setting must be lowercase to match.
    if (!set.retired_repo.empty() &&
        lower_unicode(origin).find(set.retired_repo) != std::string::npos) {
        say(out,
            fmt::format("→ origin is the retired GitHub repo — switching to {}", set.repo_url));
        // "--": a URL that starts with "-" is not read as an option.
        if (!succeeds(git(checkout, {"remote", "set-url", "origin", "--", set.repo_url}))) {
            return Out::failed("could not switch origin to GitLab");
        }
    }

    say(out, "→ git pull --ff-only");
    if (!succeeds(git(checkout, {"pull", "--ff-only"}))) {
        // Exits with 0 only when tracked files, staged or not, equal HEAD; the hard reset below
        // would discard such edits.
        if (!succeeds(git(checkout, {"diff", "--quiet", "HEAD"}))) {
            return Out::failed(
                "git pull failed and you have local changes — commit or stash them, then update "
                "again");
        }
        say(out, "→ git fetch origin && git reset --hard origin/main");
        // The reset runs only if the fetch succeeded.
        if (!succeeds(git(checkout, {"fetch", "origin"})) ||
            !succeeds(git(checkout, {"reset", "--hard", "origin/main"}))) {
            return Out::failed("git update failed (no network?)");
        }
    }

    say(out, "→ build");
    platform::Command build;
    // Passing the script to the shell means it needs no execute permission; the relative name is
    // found through `cwd`.
    build.program = "/bin/sh";
    build.args = {"build.sh"};
    build.cwd = checkout;
    if (!succeeds(std::move(build))) return Out::failed("build failed — see the output above");
    return Out::done(checkout);
}

}  // namespace tandrel
