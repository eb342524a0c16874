/*
 * Runs the grinder process layer against real child processes: finding the GPU folder and program,
 * reading the lines of a short command, starting a daemon, talking to it, stopping and reaping it,
 * and cleaning its error text. Settings reach the code through environment variables, so an
 * EnvGuard has to be in force before the call it is meant for. The fake grinders come from one
 * tools folder, and each plays one kind of behaviour. Tests of failed starts note our children
 * beforehand and compare afterwards, so a process left behind fails them. Several checks read
 * /proc and therefore need Linux.
 */
#include "engine/grinder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::EnvGuard;

// TANDREL_TEST_TOOLS is a macro with no default here, and it has to expand to something a
// std::string can be built from.
const std::string kFakes = std::string(TANDREL_TEST_TOOLS) + "/fake_grinders";

std::string fake(const std::string& name) {
    return kFakes + "/" + name;
}

using support::children_of_ours;
using support::no_new_children;

// A killed child keeps its /proc entry as a zombie until somebody waits for it, so a missing entry
// shows that it was reaped and not merely killed.
bool gone(int pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

// Creates `entries` under `root`: a name ending in "/" is a folder, any
// other an empty file.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        if (e.ends_with('/')) {
            fs::create_directories(root / e);
        } else {
            // An ofstream does not create folders and fails without throwing, so the parent has to
            // exist before the file is opened.
            fs::create_directories((root / e).parent_path());
            // The temporary stream is closed at the end of this statement, so the file, one
            // newline long, is on disk before a test looks for it.
            std::ofstream(root / e).put('\n');
        }
    }
}

// Changes the working folder for one scope.
class CwdGuard {
  public:
    // The initialiser notes the old folder before the body leaves it. If the change throws, the
    // destructor does not run, and nothing needs restoring.
    explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~CwdGuard() { fs::current_path(old_); }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

  private:
    fs::path old_;
};

// The rows fix the search order: gpu beside the program, gpu two levels above it, the program's
// own folder, gpu in the working folder, and "." when none fits. A folder counts when it has an
// entry called blake2b.cl or blake2b.metal, even if that entry is itself a folder; kernel.cl,
// readme and blake2b.c do not count. Each row also fills later candidates, so a changed order
// shows up.
TEST(GpuDir, TakesTheFirstFolderThatHoldsTheKernel) {
    // The program lives in <root>/a/b/bin; the working folder is <root>/work.
    struct Case {
        std::vector<std::string> entries;
        std::string program;   // relative to root
        // Compared as text, not as a resolved path: "../.." has to stay in the result, and the
        // finds in the working folder stay relative.
        std::string expected;  // "<root>/" is replaced by the root
    } cases[] = {
        {{"a/b/bin/gpu/blake2b.cl", "a/b/bin/blake2b.cl", "a/gpu/blake2b.cl"},
         "a/b/bin/tandrelMiner",
         "<root>/a/b/bin/gpu"},
        {{"a/gpu/blake2b.metal", "a/b/bin/blake2b.cl", "work/gpu/blake2b.cl"},
         "a/b/bin/tandrelMiner",
         "<root>/a/b/bin/../../gpu"},
        {{"a/b/bin/blake2b.cl/", "work/gpu/blake2b.cl"}, "a/b/bin/tandrelMiner", "<root>/a/b/bin"},
        {{"a/b/bin/gpu/kernel.cl", "work/gpu/blake2b.metal"}, "a/b/bin/tandrelMiner", "gpu"},
        {{"a/b/bin/gpu/readme", "work/gpu/readme", "work/blake2b.c"}, "a/b/bin/tandrelMiner", "."},
        // No folder known for the program: only the working folder is tried.
        {{"work/gpu/blake2b.cl", "gpu/blake2b.cl"}, "", "gpu"},
    };
    for (const auto& c : cases) {
        TempDir root;
        make_tree(root.path(), c.entries);
        // Both folders are made for every row: CwdGuard needs work in order to enter it, and the
        // system resolves a/b/bin/../../gpu only when a/b/bin exists.
        fs::create_directories(root.path() / "work");
        fs::create_directories(root.path() / "a/b/bin");
        // Declared after the TempDir, so it is destroyed first and the process has left the folder
        // by the time the TempDir goes.
        CwdGuard cwd(root.path() / "work");
        const fs::path program =
            c.program.empty() ? fs::path("tandrelMiner") : root.path() / c.program;
        std::string expected = c.expected;
        if (expected.starts_with("<root>/")) {
            // Seven characters are "<root>/" with its slash. A slash left at the front would make
            // the rest an absolute path, and operator/ would then drop the root.
            expected = (root.path() / expected.substr(7)).string();
        }
        EXPECT_EQ(gpu_dir_from(program), expected) << c.entries.front();
    }
}

// The folder variable is returned even when nothing exists there. The program variable wins over
// the folder, as the last block shows: kFakes does hold a hashkiln, yet the relative path comes
// back untouched. Only without that variable is the folder searched, and the bare name is the last
// resort.
TEST(GpuDir, EnvironmentFolderAndProgramAreTakenAsGiven) {
    {
        EnvGuard dir("TANDREL_GPU_DIR", "/nonexistent/grinder folder");
        // nullopt means an unset variable, so a value from the developer's own shell cannot decide
        // the result.
        EnvGuard bin("TANDREL_GPU_BIN", std::nullopt);
        EXPECT_EQ(gpu_dir(), "/nonexistent/grinder folder");
        EXPECT_EQ(gpu_bin(), "hashkiln");  // not there: found on PATH when started
    }
    {
        EnvGuard dir("TANDREL_GPU_DIR", kFakes);
        EnvGuard bin("TANDREL_GPU_BIN", std::nullopt);
        EXPECT_EQ(gpu_bin(), kFakes + "/hashkiln");
    }
    {
        EnvGuard dir("TANDREL_GPU_DIR", kFakes);
        EnvGuard bin("TANDREL_GPU_BIN", "relative/kiln");
        EXPECT_EQ(gpu_bin(), "relative/kiln");
    }
}

// The whole text has to be a decimal number above zero, with an optional plus sign and leading
// zeros. Everything else gives 45: "1.5" does not become 1, and "0" does not mean no wait. The
// last row is larger than 32 bits can hold, so the value has to stay 64-bit all the way.
TEST(ReadyWait, ReadsTheVariableOrWaits45Seconds) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t secs;
    } cases[] = {
        {std::nullopt, 45}, {"0", 45},    {"abc", 45}, {"", 45},   {"-3", 45},
        {"1.5", 45},        {"120", 120}, {"+7", 7},   {"007", 7}, {"99999999999", 99999999999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ready_wait_secs(c.value), c.secs) << c.value.value_or("(unset)");
    }
}

TEST(RunLinesTimeout, GivesTheTrimmedNonEmptyLines) {
    // Names what a descriptor of this process leads to. The last row expects the child's
    // descriptor 0 to lead to the same place, which shows that standard input is inherited, while
    // standard error goes to /dev/null.
    const auto fd_target = [](int fd) {
        return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    };
    struct Case {
        // The backslashes are doubled so that the shell's printf makes the bytes. In the first row
        // "GPU A" loses its carriage return, the empty line and the one of spaces vanish, and
        // "last" counts although no newline ends it.
        std::string script;
        std::vector<std::string> lines;
    } cases[] = {
        {"printf 'GPU A\\r\\n\\n   \\n  GPU B  \\nlast'", {"GPU A", "GPU B", "last"}},
        {"echo only; echo noise >&2", {"only"}},
        {"printf 'ok\\n\\377\\n'", {}},  // not UTF-8: nothing usable
        {"true", {}},
        {"readlink /proc/$$/fd/2", {"/dev/null"}},
        {"readlink /proc/$$/fd/0", {fd_target(0)}},
    };
    for (const auto& c : cases) {
        const auto lines = run_lines_timeout("/bin/sh", {"-c", c.script}, std::nullopt);
        // Tests that there is a result, not that it has lines: a command that ran and printed
        // nothing gives an empty list, which differs from the nothing returned for a failed start.
        ASSERT_TRUE(lines) << c.script;
        EXPECT_EQ(*lines, c.lines) << c.script;
    }
}

TEST(RunLinesTimeout, RunsInTheGivenFolder) {
    TempDir dir;
    const auto lines = run_lines_timeout("/bin/sh", {"-c", "pwd"}, dir.path().string());
    ASSERT_TRUE(lines);
    // The inherited PWD names another folder, so the shell prints the resolved path. Without
    // canonical the test would fail wherever the temporary folder is reached through a symbolic
    // link.
    EXPECT_EQ(*lines, std::vector<std::string>{fs::canonical(dir.path()).string()});
}

TEST(RunLinesTimeout, NothingWhenItCannotStartOrTakesTooLong) {
    const auto before = children_of_ours();
    EXPECT_FALSE(run_lines_timeout("/nonexistent/hashkiln", {"list"}, std::nullopt));
    // The program exists and the folder does not. That has to count as a failed start; the command
    // must not run in some other folder instead.
    EXPECT_FALSE(run_lines_timeout("/bin/sh", {"-c", "pwd"}, "/nonexistent/folder"));
    // Holds its output open without writing: killed at the limit.
    EXPECT_FALSE(run_lines_timeout(fake("ignores_term"), {}, std::nullopt, 200ms));
    EXPECT_TRUE(no_new_children(before));
}

// The grinder's own list wins if at least one name survives the trimming. An empty list, a blank
// one, bytes that are not UTF-8 and a program that cannot start all lead on to nvidia-smi, and
// without that the list is empty.
TEST(GpuNames, FromTheGrinderElseNvidiaSmiElseNone) {
    TempDir empty_path;
    const std::vector<std::string> smi_names = {"Test Card 4090", "Test Card 3060"};
    struct Case {
        std::optional<std::string> bin;  // unset: hashkiln in the grinder folder
        std::string listed;              // what the fake grinder prints
        bool smi_on_path;
        std::vector<std::string> names;
    } cases[] = {
        {fake("hashkiln"), "GPU Alpha\\r\\n\\n  GPU Beta  \\n", true, {"GPU Alpha", "GPU Beta"}},
        {std::nullopt, "GPU Alpha\\n", true, {"GPU Alpha"}},
        {fake("hashkiln"), "", true, smi_names},
        {fake("hashkiln"), " \\r\\n\\n", true, smi_names},
        {fake("hashkiln"), "GPU \\377\\n", true, smi_names},
        {"/nonexistent/hashkiln", "", true, smi_names},
        {fake("hashkiln"), "", false, {}},
    };
    // Copied before the loop, because the guards below change PATH and a pointer from getenv may
    // not outlive that.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (const auto& c : cases) {
        EnvGuard dir("TANDREL_GPU_DIR", kFakes);
        EnvGuard bin("TANDREL_GPU_BIN", c.bin);
        EnvGuard list("FAKE_HASHKILN_LIST", c.listed);
        // The fake folder stands in front of the real PATH, so a real nvidia-smi on the machine is
        // not reached. The row without one searches an empty folder alone for the same reason.
        EnvGuard search("PATH",
                        c.smi_on_path ? kFakes + "/smi:" + path : empty_path.path().string());
        EXPECT_EQ(gpu_names(), c.names) << c.bin.value_or("(in folder)") << " " << c.listed;
    }
}

// Follows one daemon through its whole life: the fields after the start, a request and its answer,
// and an end brought about by closing its input. The second row has the grinder give no name after
// READY, so the label passed to spawn_daemon stays.
TEST(SpawnDaemon, StartsTheGrinderInItsFolderAndTalksToIt) {
    struct Case {
        std::string said_name;  // after "READY"
        std::string name;       // expected
    } cases[] = {{"Fake GPU 7", "Fake GPU 7"}, {"", "GPU 3"}};
    for (const auto& c : cases) {
        TempDir dir;
        EnvGuard gpu_dir("TANDREL_GPU_DIR", dir.path().string());
        EnvGuard bin("TANDREL_GPU_BIN", fake("ready_echo"));
        EnvGuard said("FAKE_GRINDER_NAME", c.said_name);
        const Instant before = std::chrono::steady_clock::now();
        SpawnResult r = spawn_daemon(3, "GPU 3");
        ASSERT_TRUE(r.ok()) << r.error;
        // Refers into r, so r has to live as long as d is used.
        Daemon& d = *r.value;

        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.device, 3u);
        EXPECT_EQ(d.ghs, 0.05);
        EXPECT_EQ(d.last_sweep, 0);
        EXPECT_EQ(d.respawn_delay, 10u);
        EXPECT_EQ(d.crashes + d.silences, 0u);
        EXPECT_FALSE(d.down || d.hung || d.stuck);
        EXPECT_FALSE(d.zero_since || d.respawn_rx);
        EXPECT_GE(d.started, before);
        // A daemon that is up still has a down_since, equal to its start; down tells whether it is
        // down.
        EXPECT_EQ(d.down_since, d.started);
        ASSERT_TRUE(d.stdin && d.child);

        // The device index reached the grinder, which says so before READY;
        // that line was read during the start and is not left over.
        EXPECT_EQ(d.stderr_rx.try_recv().status, platform::RecvStatus::TimedOut);
        ASSERT_TRUE(platform::write_all(*d.stdin, "pwd\n"));
        // The answer is the grinder's working folder, which proves that it was started there, and
        // then the END line. The folder is resolved first because a process sees its real path.
        for (const std::string& expected :
             std::vector<std::string>{fs::canonical(dir.path()).string(), "END 1.25"}) {
            auto got = d.stdout_rx.recv_for(10s);
            ASSERT_EQ(got.status, platform::RecvStatus::Got);
            EXPECT_EQ(*got.value, expected);
        }

        // Closing its input ends the grinder; its output channel closes.
        d.stdin.reset();
        // Closed and not TimedOut: the reader has seen the end of the output, which ten seconds of
        // silence would not show.
        EXPECT_EQ(d.stdout_rx.recv_for(10s).status, platform::RecvStatus::Closed);
        // Status 0 shows that the grinder left by itself and was not killed. This wait also reaps
        // it.
        EXPECT_EQ(platform::wait_child(*d.child), 0);
    }
}

// Each row fails at a different point: no READY in time, an exit, standard error closed, a program
// that is not there, and a folder that is not there. The grinder's last words are joined with " |
// ". With a missing folder the message names the program, since starting it is what failed.
TEST(SpawnDaemon, AFailedStartIsReapedAndToldAsText) {
    TempDir dir;
    struct Case {
        std::string bin;
        std::string folder;  // empty: a folder that exists
        // Only the grinder that never says READY needs a short limit; the other rows fail before
        // any limit matters.
        std::optional<std::string> ready_secs;
        std::string error;
    } cases[] = {
        {fake("never_ready"), "", "1",
         "no READY after 1s — it said: step 3 | step 4 | step 5 | step 6 | step 7 | step 8"},
        {fake("exits_early"), "", std::nullopt,
         "grinder exited during setup (exit status: 2) — it said: no OpenCL platform | "
         "ERR -1001 in clGetPlatformIDs | giving up"},
        {fake("closes_stderr"), "", std::nullopt, "grinder closed stderr during setup"},
        {"/nonexistent/hashkiln", "", std::nullopt,
         "can't run /nonexistent/hashkiln: No such file or directory"},
        {fake("ready_echo"), "/nonexistent/grinder folder", std::nullopt,
         "can't run " + fake("ready_echo") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        EnvGuard gpu_dir("TANDREL_GPU_DIR", c.folder.empty() ? dir.path().string() : c.folder);
        EnvGuard bin("TANDREL_GPU_BIN", c.bin);
        EnvGuard secs("TANDREL_GPU_READY_SECS", c.ready_secs);
        const auto before = children_of_ours();
        SpawnResult r = spawn_daemon(0, "GPU 0");
        ASSERT_FALSE(r.ok()) << c.bin;
        EXPECT_EQ(r.error, c.error);
        // A grinder that missed its time or closed standard error may still be running, so
        // spawn_daemon has to kill and reap it before it reports the failure.
        EXPECT_TRUE(no_new_children(before)) << c.bin;
    }
}

TEST(SpawnDaemon, AStopRequestEndsTheReadyWaitAndStopsTheGrinder) {
    TempDir dir;
    EnvGuard gpu_dir("TANDREL_GPU_DIR", dir.path().string());
    EnvGuard bin("TANDREL_GPU_BIN", fake("never_ready"));
    EnvGuard secs("TANDREL_GPU_READY_SECS", "3600");
    const auto before = children_of_ours();

    std::stop_source stopped;
    // Asked for before the call, so this half covers the check ahead of the start; the second half
    // covers a stop during the wait.
    stopped.request_stop();
    SpawnResult r = spawn_daemon(0, "GPU 0", stopped.get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(children_of_ours(), before) << "nothing is started once the stop was asked for";

    std::stop_source stop;
    // The pause gives spawn_daemon time to start the grinder and settle into its wait, so that the
    // request lands in the middle of it.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    r = spawn_daemon(0, "GPU 0", stop.get_token());
    // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
    // thread that is still joinable ends the program.
    stopper.join();
    // Only the stop can have ended an hour's wait for READY.
    ASSERT_FALSE(r.ok());
    // rfind from position 0 is a test for a prefix, so the message may go on after these words.
    EXPECT_EQ(r.error.rfind("the miner is stopping", 0), 0u) << r.error;
    EXPECT_TRUE(no_new_children(before)) << "the grinder was killed and reaped";
}

// "GPU 1" started from the fake grinder `name`, in a folder of its own.
struct FakeDaemon {
    explicit FakeDaemon(const std::string& name)
        : gpu_dir("TANDREL_GPU_DIR", dir.path().string()),
          bin("TANDREL_GPU_BIN", fake(name)),
          started(spawn_daemon(1, "GPU 1")) {}

    // Members are built in this order, whatever the initialiser list says. The folder and both
    // variables have to be in place before started runs spawn_daemon, so started stays last; it is
    // also destroyed first, before the folder goes.
    TempDir dir;
    EnvGuard gpu_dir;
    EnvGuard bin;
    SpawnResult started;
};

TEST(SpawnDaemon, OutputThatIsNotUtf8EndsTheOutputChannel) {
    FakeDaemon fake_daemon("garbage");
    SpawnResult& r = fake_daemon.started;
    ASSERT_TRUE(r.ok()) << r.error;
    Daemon& d = *r.value;
    EXPECT_EQ(d.name, "GPU 1");
    ASSERT_TRUE(platform::write_all(*d.stdin, "job\n"));
    auto first = d.stdout_rx.recv_for(10s);
    ASSERT_EQ(first.status, platform::RecvStatus::Got);
    EXPECT_EQ(*first.value, "0000abcd");
    // The bad line and everything after it, "END" included, never arrive.
    EXPECT_EQ(d.stdout_rx.recv_for(10s).status, platform::RecvStatus::Closed);
    // Closing the input gives a grinder that reads it the chance to end; kill_reap then makes sure
    // it is gone either way.
    d.stdin.reset();
    EXPECT_TRUE(kill_reap(*d.child, 10000));
}

TEST(SpawnDaemon, StandardErrorThatIsNotUtf8IsReadOnWithItsBytesReplaced) {
    // A driver's warning in Latin-1 is no reason to stop reading: the
    // grinder would find its standard error closed at the next one and die.
    FakeDaemon fake_daemon("latin1_warnings");
    SpawnResult& r = fake_daemon.started;
    ASSERT_TRUE(r.ok()) << r.error;
    Daemon& d = *r.value;
    // One round would not show that the reader survived the first bad line, so the same exchange
    // is made three times.
    for (int job = 0; job < 3; ++job) {
        ASSERT_TRUE(platform::write_all(*d.stdin, "job\n")) << "job " << job;
        auto end = d.stdout_rx.recv_for(10s);
        ASSERT_EQ(end.status, platform::RecvStatus::Got) << "job " << job;
        EXPECT_EQ(*end.value, "END 1.00");
        auto warning = d.stderr_rx.recv_for(10s);
        ASSERT_EQ(warning.status, platform::RecvStatus::Got) << "job " << job;
        // Each unreadable byte becomes one U+FFFD and the rest of the line is kept.
        EXPECT_EQ(*warning.value, "warning: p\uFFFDriph\uFFFDrique lent");
    }
    d.stdin.reset();
    EXPECT_TRUE(kill_reap(*d.child, 10000));
}

// The output never completes a second line, so a reader without a bound would gather bytes for
// ever and the channel would stay open. Closing it is how the engine learns of the fault.
TEST(SpawnDaemon, AnEndlessOutputLineEndsTheOutputChannel) {
    FakeDaemon fake_daemon("endless_output");
    SpawnResult& r = fake_daemon.started;
    ASSERT_TRUE(r.ok()) << r.error;
    Daemon& d = *r.value;
    ASSERT_TRUE(platform::write_all(*d.stdin, "job\n"));
    auto first = d.stdout_rx.recv_for(10s);
    ASSERT_EQ(first.status, platform::RecvStatus::Got);
    EXPECT_EQ(*first.value, "0000abcd");
    // No nonce is that long: the line is not waited for to its end, nor kept.
    EXPECT_EQ(d.stdout_rx.recv_for(10s).status, platform::RecvStatus::Closed);
    d.stdin.reset();
    EXPECT_TRUE(kill_reap(*d.child, 10000));
}

TEST(KillReap, KillsAChildThatIgnoresTerm) {
    platform::Command cmd;
    cmd.program = fake("ignores_term");
    auto started = platform::spawn(cmd);
    ASSERT_TRUE(started.ok());
    // This copy is the one to look at from here on: kill_reap writes the exit status into the
    // handle it is given.
    ChildHandle child = started.value->child;
    EXPECT_TRUE(kill_reap(child, 3000));
    ASSERT_TRUE(child.status);
    EXPECT_EQ(platform::describe_status(*child.status), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(gone(child.pid));
    // Already reaped: seen at once, and nothing else is signalled.
    EXPECT_TRUE(kill_reap(child, 0));
}

TEST(KillReap, FalseWhenTheExitIsNeverSeen) {
    // A grandchild can be killed but not waited for by us, which is how a
    // child stuck in a driver looks from here.
    platform::Command cmd;
    cmd.program = "/bin/sh";
    // The shell prints the pid of its background sleep and then waits for it, so the shell and not
    // this process is the one able to reap it.
    cmd.args = {"-c", "sleep 30 & echo $!; wait"};
    cmd.out = platform::Stdio::Piped;
    auto started = platform::spawn(cmd);
    ASSERT_TRUE(started.ok());
    auto& shell = *started.value;
    // Zeroed, and read with one byte to spare, so that atoi finds the end of the text.
    char buf[32] = {};
    ASSERT_GT(::read(shell.out->get(), buf, sizeof buf - 1), 0);
    ChildHandle grandchild;
    grandchild.pid = std::atoi(buf);
    // Has to hold before anything is signalled: atoi gives 0 for text that is no number, and kill
    // with pid 0 reaches our own process group, while 1 is init.
    ASSERT_GT(grandchild.pid, 1);
    EXPECT_FALSE(kill_reap(grandchild, 200));
    // Returns soon only because the sleep was killed; otherwise the shell would wait out its 30
    // seconds.
    EXPECT_TRUE(platform::wait_child(shell.child));  // its shell saw it die
}

}  // namespace

// Control characters are removed, not replaced: the tab leaves "tabhere", and of a colour code
// only the escape byte goes, so "[31m" remains. The C1 control U+0085 takes two bytes in UTF-8 and
// goes as one character, leaving both spaces around it. The cut at 200 comes after the removal and
// must not split a character.
TEST(GrinderText, CleansGrinderErrorLines) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"  ERR -5 in clFinish\r", "ERR -5 in clFinish"},
        {"\x1b[31mbuild failed\x1b[0m", "[31mbuild failed[0m"},
        {"tab\there\x7f", "tabhere"},
        {"c1 \xc2\x85 control", "c1  control"},
        {"   ", ""},
        {std::string(250, 'x'), std::string(200, 'x')},
        // 200 characters, not bytes: each "é" is two bytes.
        {std::string(199, 'a') + "\xc3\xa9\xc3\xa9", std::string(199, 'a') + "\xc3\xa9"},
        // Control characters do not count toward the 200.
        {std::string(10, '\x01') + std::string(200, 'b'), std::string(200, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_grinder_text(c.in), c.out) << c.in;
}

}  // namespace tandrel
