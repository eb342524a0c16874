// The self-update as a user meets it: the real program copied into a
// temporary install folder (or a temporary checkout), releases served on
// 127.0.0.1, a bare repository as origin; and the loops' update steps.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "maintenance/update.h"
#include "maintenance/update_fixture.h"
#include "shell/flows.h"
#include "shell/loops.h"
#include "support/capture.h"
#include "support/env_guard.h"
#include "support/miner_run.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using support::EnvGuard;
using support::FakeHttp;
using support::ProgramRun;
using update_test::archive_name;
using update_test::fingerprint;
using update_test::pack_release;
using update_test::read_file;
using update_test::release_routes;
using update_test::shell_quote;
using update_test::write_file;
using update_test::write_program;

// Handed to ProgramRun as the limit of a run. The waits for an exit add 5 seconds, so the run's
// own limit strikes first.
constexpr int kLimitSecs = 60;

// A temporary install folder with the real program in it, its own settings
// folder, and a release folder the fake server serves from.
struct Installed {
    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so the server is gone before its folder is removed.
    TempDir tmp;
    fs::path app = tmp.path() / "app";
    fs::path program = app / "tandrelMiner";
    fs::path releases = tmp.path() / "releases";
    // Empty until serve() is called; command() then uses port 1 on this machine, where the tests
    // expect no answer.
    std::optional<FakeHttp> server;

    Installed() {
        fs::create_directories(app);
        // A copy, because an update replaces the file and the built program is needed by the other
        // tests.
        fs::copy_file(TANDREL_MINER_BIN, program);
    }
    // Release `version` whose program answers `says` to --version and
    // otherwise runs `rest`.
    void publish(const std::string& version, const std::string& says,
                 const std::string& rest = "exit 0") {
        // One payload folder for each version, so the files of two releases in one test do not
        // mix.
        const fs::path payload = tmp.path() / ("payload-" + version);
        write_program(payload / "tandrelMiner", says, rest);
        write_file(payload / "gpu" / "blake2b.cl", "kernel " + version);
        pack_release(releases, version, payload);
    }
    // Release `version` whose program is a copy of `file`.
    void publish_copy(const std::string& version, const fs::path& file) {
        const fs::path payload = tmp.path() / ("payload-" + version);
        fs::create_directories(payload);
        // Overwriting lets a test publish the same version again with another program.
        fs::copy_file(file, payload / "tandrelMiner", fs::copy_options::overwrite_existing);
        write_file(payload / "gpu" / "blake2b.cl", "kernel " + version);
        pack_release(releases, version, payload);
    }
    void serve(const std::string& announced) {
        // The announced version is independent of what was published: a test may announce the
        // running version and still offer an older release. Tests that need a release publish it
        // before this call.
        server.emplace(tmp.path(), release_routes(releases, announced));
    }
    // The command line of a headless run with automatic updates on, from the
    // server's announcements and releases; its pool does not answer.
    std::vector<std::string> headless_auto_update() const {
        // Call serve() first, since the addresses are taken from the server. The env command sets
        // the variables for the miner alone, so the test's own environment stays as it is. With
        // --gpus 0 the run mines on the CPU and needs no graphics card.
        return {"env",
                "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
                "TANDREL_GPU_BIN=" + (tmp.path() / "none").string(),
                "TANDREL_API_BASE=" + server->base(),
                "TANDREL_DATA_BASE=http://127.0.0.1:1",
                "TANDREL_RELEASE_BASE=" + server->base() + "/rel",
                program.string(),
                "--headless",
                "--auto-update",
                "--pool",
                "127.0.0.1:1",
                "--gpus",
                "0"};
    }
    // The command line that runs the installed program with `args`.
    std::vector<std::string> command(const std::vector<std::string>& args,
                                     const fs::path& cwd = {}) const {
        // Without a server both addresses fall back to port 1, which lets a test cover a pool that
        // gives no answer.
        std::vector<std::string> line = {
            "env", "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
            "TANDREL_GPU_BIN=" + (tmp.path() / "none").string(),
            "TANDREL_API_BASE=" + (server ? server->base() : std::string("http://127.0.0.1:1")),
            "TANDREL_RELEASE_BASE=" +
                (server ? server->base() : std::string("http://127.0.0.1:1")) + "/rel"};
        // The shell takes the folder as $0 and the rest of the line as "$@", so paths with spaces
        // need no quoting. It changes folder and then becomes the env command through exec,
        // leaving no extra process in between.
        if (!cwd.empty())
            line.insert(line.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.string()});
        // The program has to follow the assignments: env treats the first word without an equals
        // sign as the command, and what comes after as its arguments.
        line.push_back(program.string());
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }
    // Runs the installed program with `args` to its end; its output and code.
    std::pair<int, std::string> run(const std::vector<std::string>& args,
                                    const fs::path& cwd = {}) const {
        const fs::path out = tmp.path() / "run.out";
        ProgramRun run(command(args, cwd), out, kLimitSecs);
        const auto code = run.wait_exit(std::chrono::seconds(kLimitSecs + 5));
        // No exit code is negative, so -1 stands for a run that did not end in time and cannot
        // pass for a real result.
        return {code.value_or(-1), read_file(out)};
    }
};

TEST(UpdateFlowEndToEnd, AVersionThatIsNoneIsRefusedWithCode2) {
    Installed in;
    const auto [code, out] = in.run({"--update-to", "1.2"});
    EXPECT_EQ(code, 2);
    // The whole output is compared, so the refusal must come before the line about asking the
    // pool.
    EXPECT_EQ(out, "✗ --update-to wants a version like 0.2.41 (got \"1.2\")\n");
}

TEST(UpdateFlowEndToEnd, NothingNewerAnnouncedEndsWith0) {
    Installed in;
    {
        // No server runs yet. A pool that does not answer is no failure: the code is 0 and the
        // text mentions the possibility.
        const auto [code, out] = in.run({"--update"});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out,
                  "→ asking the pool for the latest version…\nyou're on the latest version "
                  "(v0.2.41) — or the pool didn't answer\n");
    }
    // Now the pool does answer, with the running version, and the same command must drop the
    // remark about a missing answer.
    in.serve("0.2.41");
    const auto [code, out] = in.run({"--update"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out,
              "→ asking the pool for the latest version…\nyou're on the latest version "
              "(v0.2.41)\n");
}

TEST(UpdateFlowEndToEnd, TheAnnouncedReleaseIsInstalled) {
    Installed in;
    in.publish("0.2.42", "0.2.42");
    // Announced with a leading v although the release is published without one; both must lead to
    // the same archive.
    in.serve("v0.2.42");
    // Read before the update, because afterwards these bytes are expected under the .old name.
    const std::string before = read_file(in.program);
    const auto [code, out] = in.run({"--update"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("→ installing\n✓ updated → tandrelMiner 0.2.42   (relaunch the miner)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_file(in.app / "tandrelMiner.old"), before);
    EXPECT_EQ(read_file(in.app / "gpu" / "blake2b.cl"), "kernel 0.2.42");
    // The next start clears what the update left.
    const auto [next, version] = in.run({"--version"});
    EXPECT_EQ(version, "tandrelMiner 0.2.42\n");
}

TEST(UpdateFlowEndToEnd, AnOlderVersionAskedForIsInstalledAllTheSame) {
    Installed in;
    in.publish("0.2.9", "0.2.9");
    in.serve("0.2.41");
    // By number 9 is less than 41, so this goes back a version, although as text 0.2.9 would sort
    // after 0.2.41. The server announces the running version, which must not stop the request.
    const auto [code, out] = in.run({"--update-to", "v0.2.9"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("✓ updated → tandrelMiner 0.2.9   (relaunch the miner)"), std::string::npos)
        << out;
}

TEST(UpdateFlowEndToEnd, ATamperedReleaseChangesNoFileAndEndsWith1) {
    Installed in;
    in.publish("0.2.42", "0.2.42");
    const fs::path archive = in.releases / "0.2.42" / archive_name("0.2.42");
    std::string bytes = read_file(archive);
    // Flips one bit near the end, so the archive keeps its length and only its content differs.
    // This happens after publish() has packed the release, so the checksum belongs to the
    // unchanged bytes.
    bytes[bytes.size() - 30] ^= 0x20;
    write_file(archive, bytes);
    in.serve("0.2.42");
    // Covers the install folder alone. The releases, the settings and run.out lie beside it and
    // may change without disturbing the comparison.
    const auto before = fingerprint(in.app);
    const auto [code, out] = in.run({"--update-to", "0.2.42"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("✗ update failed: checksum mismatch for " + archive_name("0.2.42")),
              std::string::npos)
        << out;
    EXPECT_EQ(fingerprint(in.app), before);
}

TEST(UpdateFlowEndToEnd, ARefusedNewProgramIsPutBackAndEndsWith1) {
    // Installed, the new program is asked its version; one that cannot
    // answer, or answers a version that is not the one wanted, is replaced by
    // the previous program again, and nothing of the release stays.
    struct Case {
        const char* what;
        std::string program;  // the release's program, as written; empty: the real one
        // The arguments decide how the answer is judged. With --update it must be newer than the
        // running 0.2.41, so 0.2.40 and 0.2.41 are both refused. With --update-to 0.2.42 it must
        // be that very version, so even 0.2.43 is refused.
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {"exits 1 without a word",
         "#!/bin/sh\nexit 1\n",
         {"--update"},
         "the installed program does not answer --version"},
        {"not a program",
         "not a program\n",
         {"--update"},
         "the installed program does not answer --version"},
        {"an older version",
         "#!/bin/sh\necho tandrelMiner 0.2.40\n",
         {"--update"},
         "the installed program says \"tandrelMiner 0.2.40\", not newer than v0.2.41"},
        // The real program clears an update's leftovers as it starts, also
        // when it is only asked its version.
        {"the running version",
         "",
         {"--update"},
         "the installed program says \"tandrelMiner 0.2.41\", not newer than v0.2.41"},
        {"not the version asked for",
         "#!/bin/sh\necho tandrelMiner 0.2.43\n",
         {"--update-to", "0.2.42"},
         "the installed program says \"tandrelMiner 0.2.43\", not v0.2.42"},
    };
    for (const auto& c : cases) {
        Installed in;
        const fs::path program = in.tmp.path() / "release-program";
        if (c.program.empty()) {
            // The real program answers 0.2.41, the version already running, whatever number the
            // release was published under.
            fs::copy_file(TANDREL_MINER_BIN, program);
        } else {
            write_file(program, c.program);
        }
        in.publish_copy("0.2.42", program);
        in.serve("0.2.42");
        const auto before = fingerprint(in.app);
        const auto [code, out] = in.run(c.args);
        EXPECT_EQ(code, 1) << c.what << "\n" << out;
        EXPECT_NE(out.find("→ installing\n→ putting the previous program back\n✗ update failed: " +
                           std::string(c.says)),
                  std::string::npos)
            << c.what << "\n"
            << out;
        // The mark of success must not appear anywhere, not even before the failure is noticed.
        EXPECT_EQ(out.find("✓"), std::string::npos) << c.what << "\n" << out;
        // Compared before the next start on purpose: the real program clears an update's leftovers
        // as it starts and would hide a forgotten .old file.
        EXPECT_EQ(fingerprint(in.app), before) << c.what << ": the old files, no .old, no .update";
        const auto [next, version] = in.run({"--version"});
        // The program put back must also run, not just have the right bytes.
        EXPECT_EQ(version, "tandrelMiner 0.2.41\n") << c.what;
    }
}

// A release's program that, asked its version, says `says` (nothing when
// empty), closes its output and waits for a child of its own that lives an
// hour; it writes its id and the child's to `pids`.
std::string hanging_program(const fs::path& pids, const std::string& says) {
    // Closing the output gives the reader its end of file while the process lives on, so a caller
    // that waits only for the output would think it finished. The child starts after that and
    // therefore does not hold the output open. $$ is the script's own id and $! the child's; wait
    // keeps the script alive as long as the child. Started without --version, the script prints a
    // line that the tests look for to learn whether the new program was ever run for real.
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then\n" +
           (says.empty() ? std::string() : "    echo '" + says + "'\n") +
           "    exec >&-\n    sleep 3600 &\n    echo \"$$ $!\" > " + shell_quote(pids.string()) +
           "\n    wait\nfi\necho NEW PROGRAM RAN\n";
}

// The two ids a hanging program wrote, waited for up to `limit`.
std::vector<int> asked_ids(const fs::path& pids, std::chrono::seconds limit) {
    // The file may be absent or half written at first, so each try reads it from the start and
    // clears the ids of the try before. A result with fewer than two ids means that the limit ran
    // out.
    std::vector<int> ids;
    support::wait_for(
        [&] {
            std::istringstream in(read_file(pids));
            ids.clear();
            for (int id = 0; in >> id;) ids.push_back(id);
            return ids.size() == 2;
        },
        limit);
    return ids;
}

// True once every process of `ids` has ended; those that have not are
// killed, so that a failing test leaves nothing running.
bool all_ended(const std::vector<int>& ids) {
    // An empty list counts as ended, so the callers also check that they got two ids.
    bool ended = true;
    for (int id : ids) {
        if (support::dead_soon(id)) continue;
        // The loop goes on after a survivor, so that the remaining processes are looked at and
        // killed too.
        ended = false;
        ::kill(id, SIGKILL);
    }
    return ended;
}

TEST(UpdateFlowEndToEnd, AStopSignalWhileTheNewProgramIsAskedPutsThePreviousOneBack) {
    // Installed, the new program is asked its version and never answers; a
    // stop signal comes meanwhile. The question and its child end, the
    // previous files come back, and then the signal ends the process: from
    // --update and from a headless auto-update alike.
    struct Case {
        const char* what;
        // Sent to the miner, and also expected as the signal that ends it.
        int sig;
        bool headless;
    };
    const Case cases[] = {
        {"Ctrl-C during --update", SIGINT, false},
        {"SIGTERM during --update", SIGTERM, false},
        {"a hang-up during --update", SIGHUP, false},
        {"Ctrl-C during a headless auto-update", SIGINT, true},
        {"a hang-up during a headless auto-update", SIGHUP, true},
    };
    for (const auto& c : cases) {
        Installed in;
        const fs::path pids = in.tmp.path() / "asked";
        const fs::path program = in.tmp.path() / "release-program";
        // The empty answer makes the script silent, so the question is still open when the signal
        // arrives.
        write_file(program, hanging_program(pids, ""));
        in.publish_copy("0.2.42", program);
        in.serve("0.2.42");
        const auto before = fingerprint(in.app);
        const fs::path out = in.tmp.path() / "run.out";
        // Started directly and not through Installed::run, which would wait for the end; here the
        // test has to act while the miner is still running.
        ProgramRun run(c.headless ? in.headless_auto_update() : in.command({"--update"}), out,
                       kLimitSecs);
        // The ids show that the new program is in place and is being asked. A signal sent earlier
        // could hit the download instead and would not test the way back.
        const std::vector<int> asked = asked_ids(pids, std::chrono::seconds(40));
        ASSERT_EQ(asked.size(), 2u) << c.what << ": never asked\n" << read_file(out);
        // The process started by ProgramRun is a wrapper, so the miner's own id is needed to
        // signal the miner alone.
        const int miner = run.program_pid();
        // Must hold before the kill below: an id of 0 or -1 would address a whole group of
        // processes, the test itself included.
        ASSERT_GT(miner, 0) << c.what;

        ASSERT_EQ(::kill(miner, c.sig), 0);
        const auto code = run.wait_exit(std::chrono::seconds(10));
        const std::string text = read_file(out);
        // Comes before the assertion on the exit code, because a failed ASSERT leaves the test at
        // once and the processes asked would stay behind.
        EXPECT_TRUE(all_ended(asked)) << c.what << ": the program asked lives on\n" << text;
        ASSERT_TRUE(code) << c.what << ": still running 10 s after the signal\n" << text;
        // The miner has to die of the signal itself. A plain exit with some code would hide from
        // the caller, a shell for instance, that it was interrupted.
        EXPECT_EQ(run.end_signal(), c.sig) << c.what << ": exit code " << *code << "\n" << text;
        EXPECT_NE(text.find("→ installing\n→ putting the previous program back\n"),
                  std::string::npos)
            << c.what << "\n"
            << text;
        // Even when stopped halfway, the update must leave the folder exactly as it found it.
        EXPECT_EQ(fingerprint(in.app), before) << c.what << ": the old files, no .old, no .update";
        EXPECT_EQ(text.find("NEW PROGRAM RAN"), std::string::npos) << c.what << "\n" << text;
    }
}

TEST(UpdateFlowEndToEnd, ANewProgramThatAnswersAndHangsIsRefusedAtTheLimit) {
    // It says a newer version and closes its output, but never exits: the
    // question's limit covers its whole run.
    Installed in;
    const fs::path pids = in.tmp.path() / "asked";
    const fs::path program = in.tmp.path() / "release-program";
    // The answer is acceptable on its own, newer than 0.2.41, so the refusal can come only from
    // the program not ending.
    write_file(program, hanging_program(pids, "tandrelMiner 0.2.42"));
    in.publish_copy("0.2.42", program);
    in.serve("0.2.42");
    const auto before = fingerprint(in.app);
    // The steady clock does not jump when the system time is set, so the measured time holds.
    const auto started = std::chrono::steady_clock::now();
    const auto [code, out] = in.run({"--update"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(code, 1) << out;
    // The child sleeps for 3600 seconds, so a miner that waited for the script to end would go far
    // past this. The 20 seconds on top leave room for the download, the unpacking and the way
    // back.
    EXPECT_LT(took, kVersionQueryLimit + std::chrono::seconds(20)) << out;
    EXPECT_NE(out.find("→ installing\n→ putting the previous program back\n✗ update failed: the "
                       "installed program does not answer --version — not relaunching\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(fingerprint(in.app), before) << "the old files, no .old, no .update";
    // The run is over, so the ids must already be in the file and no waiting is needed.
    const std::vector<int> asked = asked_ids(pids, std::chrono::seconds(0));
    EXPECT_EQ(asked.size(), 2u) << "it was asked";
    EXPECT_TRUE(all_ended(asked)) << "the program asked, or its child, lives on";
}

TEST(UpdateFlowEndToEnd, AnAnnouncedTextThatIsNoVersionIsSaid) {
    Installed in;
    // No release is published: the announced text must be turned down before anything is fetched.
    in.serve("garbage");
    const auto before = fingerprint(in.app);
    const auto [code, out] = in.run({"--update"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out,
              "→ asking the pool for the latest version…\n✗ the announced version \"garbage\" is "
              "not a version — not updating\n");
    EXPECT_EQ(fingerprint(in.app), before);
}

// A checkout cloned from a bare origin through file://, the real program
// built into its build/ folder; its build.sh puts a stand-in of 0.2.99 there.
struct Checkout {
    TempDir tmp;
    fs::path co = tmp.path() / "co";
    fs::path program = co / "build" / "tandrelMiner";

    Checkout() {
        // The identity is given on the command line so that the commit works on a machine where
        // git has none set up.
        const std::string id = "git -c user.name=t -c user.email=t@example.invalid";
        const std::string url = "file://" + (tmp.path() / "origin.git").string();
        const fs::path seed = tmp.path() / "seed";
        // The script writes to build/new and then renames it, so the file of the miner that is
        // running is replaced and never written into. Each run adds one line to build.log, which
        // lets the tests count the builds.
        write_file(seed / "build.sh",
                   "echo built >> build.log\n"
                   "printf '#!/bin/sh\\necho tandrelMiner 0.2.99\\n' > build/new\n"
                   "chmod 755 build/new && mv build/new build/tandrelMiner\n");
        // The built files are ignored, so git sees no local changes in the checkout after a build.
        write_file(seed / ".gitignore", "build/\nbuild.log\n");
        // The steps are joined with &&, so the first failure ends the chain, and its message lands
        // in r.out. Pushing HEAD:main names the branch whatever git calls its first branch by
        // default, and the clone then asks for main.
        const auto r = run_program(
            "cd " + shell_quote(tmp.path().string()) +
            " && git init -q --bare origin.git && cd seed && git init -q && " + id + " add -A && " +
            id + " commit -qm one && git push -q " + shell_quote(url) +
            " HEAD:main && cd .. && git clone -q -b main " + shell_quote(url) + " co 2>&1");
        EXPECT_EQ(r.code, 0) << r.out;
        // The clone has no build folder, as it is ignored, so it is made here before the program
        // is copied in.
        fs::create_directories(program.parent_path());
        fs::copy_file(TANDREL_MINER_BIN, program);
    }
    std::pair<int, std::string> run(const std::vector<std::string>& args) const {
        // The repository address leads nowhere, so an update that succeeds has worked through the
        // origin of the checkout itself.
        std::vector<std::string> line = {"env",
                                         "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
                                         "TANDREL_API_BASE=http://127.0.0.1:1",
                                         "TANDREL_REPO_URL=file:///nonexistent", program.string()};
        line.insert(line.end(), args.begin(), args.end());
        ProgramRun run(line, tmp.path() / "run.out", kLimitSecs);
        const auto code = run.wait_exit(std::chrono::seconds(kLimitSecs + 5));
        return {code.value_or(-1), read_file(tmp.path() / "run.out")};
    }
};

TEST(UpdateFlowEndToEnd, ACheckoutIsPulledAndBuilt) {
    Checkout c;
    // 0.3.0 is requested but 0.2.99 gets installed: in a checkout the version comes from the
    // sources pulled, and the run says that the option is ignored.
    const auto [code, out] = c.run({"--update-to", "0.3.0"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("(git checkout: --update-to is ignored, pulling HEAD)\n── tandrelMiner "
                       "update · " +
                       c.co.string() + " ──\n→ git pull --ff-only\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("→ build\n✓ updated → tandrelMiner 0.2.99   (relaunch the miner)\n"),
              std::string::npos)
        << out;
    // Exactly one line: build.sh ran once, with the top folder of the checkout as its working
    // folder.
    EXPECT_EQ(read_file(c.co / "build.log"), "built\n");
}

TEST(UpdateFlowEndToEnd, ACheckoutInTheWorkingFolderIsLeftAlone) {
    Checkout c;
    Installed in;
    // The program lies in an install folder and only its working folder is a checkout. Where the
    // program lies must decide the kind of update, not where it was started.
    const auto [code, out] = in.run({"--update"}, c.co);
    EXPECT_EQ(code, 0) << out;
    // No server was started, so the run takes the path for installed releases and ends there
    // without an answer.
    EXPECT_NE(out.find("— or the pool didn't answer"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(c.co / "build.log")) << "its build.sh must not run";
}

TEST(UpdateFlowEndToEnd, HeadlessAutoUpdateStartsTheNewReleaseInItsPlace) {
    Installed in;
    // The new release tells who started it and with what, then ends with 7.
    in.publish("0.2.42", "0.2.42",
               "echo \"NEW $* | parent=$PPID | tried=$TANDREL_UPDATE_TRIED\"\nexit 7");
    in.serve("0.2.42");
    const fs::path out = in.tmp.path() / "headless.out";
    ProgramRun run(in.headless_auto_update(), out, kLimitSecs);
    const auto code = run.wait_exit(std::chrono::seconds(kLimitSecs + 5));
    const std::string text = read_file(out);
    EXPECT_EQ(code, 7) << text;
    EXPECT_NE(text.find("⬆ v0.2.42 published — auto-update: pulling + building…\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("→ relaunching " + in.program.string() + "\n"), std::string::npos) << text;
    // Same process (its parent is still the timeout wrapper), the same
    // arguments but --update, and the version it already tried.
    EXPECT_NE(text.find("NEW --headless --auto-update --pool 127.0.0.1:1 --gpus 0 | parent=" +
                        std::to_string(run.pid()) + " | tried=0.2.42\n"),
              std::string::npos)
        << text;
}

TEST(UpdateFlowEndToEnd, HeadlessAutoUpdateToABrokenReleaseMinesOnTheOldProgram) {
    Installed in;
    // Started, the release's program would only say so and end.
    in.publish("0.2.42", "0.2.40", "echo NEW PROGRAM RAN\nexit 7");
    in.serve("0.2.42");
    // Taken before the run starts, since the update begins on its own soon after.
    const auto before = fingerprint(in.app);
    const fs::path out = in.tmp.path() / "headless.out";
    ProgramRun run(in.headless_auto_update(), out, kLimitSecs);
    // The full line is needed to find the place in the output from which later status lines count.
    const std::string failed =
        "✗ auto-update failed: the installed program says \"tandrelMiner 0.2.40\", not newer "
        "than v0.2.41 — not relaunching — still mining on v0.2.41\n";
    // The status line of the pass after the failure: the loop goes on.
    const auto mined_on = [&] {
        const std::string text = read_file(out);
        // The search for the hash rate begins at the failure. A status line printed before the
        // update would otherwise satisfy the check without showing that mining went on.
        const auto at = text.find(failed);
        return at != std::string::npos && text.find(" GH/s (", at) != std::string::npos;
    };
    EXPECT_TRUE(support::wait_for(mined_on, std::chrono::seconds(40))) << read_file(out);
    // A wait of zero seconds gives no code while the process is running.
    EXPECT_FALSE(run.wait_exit(std::chrono::seconds(0))) << "still running";
    const std::string text = read_file(out);
    EXPECT_NE(text.find("→ putting the previous program back\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("NEW PROGRAM RAN"), std::string::npos) << text;
    // Can be compared while the miner runs: the failure is reported after the previous files are
    // back.
    EXPECT_EQ(fingerprint(in.app), before);
}

// ---- the loops' update steps, in process -----------------------------------

struct StepSetup {
    TempDir tmp;
    fs::path program = tmp.path() / "app" / "tandrelMiner";
    fs::path releases = tmp.path() / "releases";
    std::optional<FakeHttp> server;
    std::optional<EnvGuard> base;

    explicit StepSetup(const std::string& release_says) {
        write_program(program, "0.2.41");
        write_program(tmp.path() / "payload" / "tandrelMiner", release_says);
        pack_release(releases, "0.2.42", tmp.path() / "payload");
        server.emplace(tmp.path(), release_routes(releases, "0.2.42"));
        // Set in the test's own environment, since the steps read it in this process. Declared
        // last, the guard is destroyed first, while the server still exists.
        base.emplace("TANDREL_RELEASE_BASE", server->base() + "/rel");
    }
    std::size_t archive_requests() const {
        // Counts the archives alone: other requests, such as those for checksums, do not matter.
        // Each comparison adds 0 or 1.
        std::size_t n = 0;
        for (const auto& r : server->requests())
            n += r["path"].get<std::string>().ends_with(".tar.gz");
        return n;
    }
};

TEST(AutoUpdateStep, EachAnnouncedVersionIsTriedOnce) {
    StepSetup s("0.2.41");  // a release that turns out no newer
    Capture out;
    const UpdatePlace place{s.program, out.file.get()};
    // Switched off, the step must not even contact the server, which the request count shows.
    AutoUpdate off{false, ""};
    EXPECT_EQ(auto_update_step(off, true, "0.2.42", place, out.file.get()), UpdateVerdict::Nothing);
    EXPECT_EQ(s.archive_requests(), 0u);

    AutoUpdate on{true, ""};
    // A call that does nothing because of its second argument must not mark the version as tried:
    // the next call, with true, still downloads it.
    EXPECT_EQ(auto_update_step(on, false, "0.2.42", place, out.file.get()), UpdateVerdict::Nothing);
    EXPECT_EQ(auto_update_step(on, true, "0.2.42", place, out.file.get()), UpdateVerdict::Failed);
    // The version was remembered although it failed. Without that the loop would fetch the same
    // release again on every pass.
    EXPECT_EQ(auto_update_step(on, true, "0.2.42", place, out.file.get()), UpdateVerdict::Nothing);
    EXPECT_EQ(s.archive_requests(), 1u);
    EXPECT_EQ(on.last_tried, "0.2.42");
    const std::string text = out.text();
    EXPECT_NE(text.find("⬆ v0.2.42 published — auto-update: pulling + building…\n"),
              std::string::npos);
    EXPECT_NE(text.find("✗ auto-update failed: the installed program says \"tandrelMiner 0.2.41\", "
                        "not newer than v0.2.41 — not relaunching — still mining on v0.2.41\n"),
              std::string::npos)
        << text;

    // After a relaunch the tried version comes from the environment.
    AutoUpdate relaunched{true, "0.2.42"};
    // The object is new but already carries the tried version, so a relaunched miner does not
    // begin again with a release that brought it no further.
    EXPECT_EQ(auto_update_step(relaunched, true, "0.2.42", place, out.file.get()),
              UpdateVerdict::Nothing);
    EXPECT_EQ(s.archive_requests(), 1u);
}

TEST(AutoUpdateStep, AFailedDownloadIsSaidOnceAndANewVersionIsTriedAgain) {
    // Published as 0.2.42 but answering 0.2.43. An automatic update asks only for something newer
    // than the running version, so this is accepted.
    StepSetup s("0.2.43");
    Capture out;
    const UpdatePlace place{s.program, out.file.get()};
    AutoUpdate on{true, ""};
    // The server has no release 0.2.50, so the download itself fails with 404, before any file is
    // exchanged.
    EXPECT_EQ(auto_update_step(on, true, "0.2.50", place, out.file.get()), UpdateVerdict::Failed);
    EXPECT_EQ(auto_update_step(on, true, "0.2.50", place, out.file.get()), UpdateVerdict::Nothing);
    EXPECT_NE(out.text().find("✗ auto-update failed: download failed: HTTP status 404 — still "
                              "mining on v0.2.41\n"),
              std::string::npos)
        << out.text();
    // Only the version that failed is held back; a different one is tried at once, even though its
    // number is lower than 0.2.50.
    EXPECT_EQ(auto_update_step(on, true, "0.2.42", place, out.file.get()), UpdateVerdict::Relaunch);
    // The step has put the new file in place but has not started it: relaunching is left to the
    // caller.
    EXPECT_EQ(installed_version_line(s.program), "tandrelMiner 0.2.43");
}

TEST(LeaveUpdateStep, InstallsOnlyANewerVersion) {
    {
        StepSetup s("0.2.42");
        Capture out, err;
        const UpdatePlace place{s.program, out.file.get()};
        // An older version than the running one is reported as being up to date, and no archive is
        // requested.
        EXPECT_EQ(leave_update_step("0.2.40", place, out.file.get(), err.file.get()),
                  UpdateVerdict::Nothing);
        EXPECT_EQ(out.text(), "you're on the latest version (v0.2.41)\n");
        EXPECT_EQ(s.archive_requests(), 0u);
        EXPECT_EQ(leave_update_step("0.2.42", place, out.file.get(), err.file.get()),
                  UpdateVerdict::Relaunch);
        // Only the end is compared, because the same capture still holds the text of the first
        // call.
        EXPECT_TRUE(out.text().ends_with("→ installing\n✓ updated — relaunching…\n")) << out.text();
        EXPECT_EQ(err.text(), "");
    }
    StepSetup s("0.2.42");
    Capture out, err;
    // Newer than the running version but not on the server. The reason and the way to update by
    // hand go to the error stream.
    EXPECT_EQ(leave_update_step("0.2.44", UpdatePlace{s.program, out.file.get()}, out.file.get(),
                                err.file.get()),
              UpdateVerdict::Failed);
    EXPECT_EQ(err.text(),
              "✗ update failed: download failed: HTTP status 404\n  update by hand: cd "
              "tandrel-miner && git pull && ./build.sh\n");
}

TEST(UpdateFlow, RefusedValuesAreShownQuotedAndEscaped) {
    EXPECT_EQ(quoted_value("1.2"), "\"1.2\"");
    EXPECT_EQ(quoted_value("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u{1}\"");
}

}  // namespace

}  // namespace tandrel
