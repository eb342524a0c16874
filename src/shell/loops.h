// The main thread's loops after start-up, relaunch and the fatal-error hook.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/state.h"
#include "engine/stall.h"
#include "maintenance/update.h"

namespace tandrel {

// "tandrelMiner (headless) · network=… · pool=… · addr=… · donate=…%".
std::string headless_header(const std::string& network, const std::string& pool,
                            const std::string& addr, double donate_pct);

// One pass after the 5 s sleep: new log lines, pending bells, the status line.
void headless_pass(Locked<Stats>& stats, std::uint64_t& cursor, std::FILE* out);

// What an update step of a loop came to.
enum class UpdateVerdict : std::uint8_t {
    Nothing,   // nothing to do, or nothing newer
    Failed,    // said why on the console
    Relaunch,  // a newer program is installed: start it
};

// The automatic update of the headless loop, each announced version tried
// once. `last_tried` starts from kTriedVersionVar, which the relaunch carries,
// so a release that turns out no newer is not installed again and again.
struct AutoUpdate {
    bool enabled = false;  // Config.auto_update
    std::string last_tried;
};

// One pass's check: when enabled and a newer version is announced that was
// not tried yet, installs it at `place` and relaunches only when the program
// installed there says a newer version than this one. A failure is printed
// on `out` and mining goes on.
UpdateVerdict auto_update_step(AutoUpdate& state, bool available, const std::string& latest,
                               const UpdatePlace& place, std::FILE* out);

// Leaving the UI with an update asked for: installs `latest` when it is still
// newer than this program (else says the installed one is the latest), and
// relaunches when the program installed says a newer version.
UpdateVerdict leave_update_step(const std::string& latest, const UpdatePlace& place, std::FILE* out,
                                std::FILE* err);

// Prints the header, then a pass every 5 s until SIGINT or SIGTERM comes
// (blocked beforehand with platform::block_stop_signals); with auto-update on
// a newer release is installed and started in this process's place. Then
// `stop` ends the threads that must finish, one last pass prints what they
// logged, and the signal's number comes back.
int headless_loop(const App& app, const SharedStats& stats, const SharedTarget& target,
                  double donate_pct, const std::function<void()>& stop,
                  const std::vector<std::string>& argv);

// Whether a pending settings change is due: strictly more than 1.5 s after
// the last edit, so typing does not restart the sessions on every key.
bool apply_due(const App& app, Instant now);

// The terminal UI until the user leaves: a frame from one snapshot every
// pass, one pending bell per pass, keys to the key handler. Left with an
// update asked for, the update runs on the normal screen and a newer program
// is started in this process's place. Then `stop` ends the threads that must
// finish, and the exit code comes back (1 when the terminal cannot be used or
// the update failed, with the reason on standard error). SIGINT or SIGTERM
// leaves the same way, then ends the process by that signal.
int tui_loop(App& app, const SharedStats& stats, const SharedTarget& target,
             const std::function<void()>& stop, const std::vector<std::string>& argv);

// Ends the process with `code` once what is buffered is flushed, without the
// static destructors that detached threads could still be using.
[[noreturn]] void end_process(int code);

// The arguments to start again with: all but the program name and "--update".
std::vector<std::string> relaunch_args(const std::vector<std::string>& argv);

// Replaces this process with the program at exe_path() and relaunch_args,
// telling it through kTriedVersionVar which version was just tried; ends
// with 1 when it cannot be started.
[[noreturn]] void relaunch(const std::vector<std::string>& argv, const std::string& tried);

// On a fatal error in UI mode the terminal is given back before the report.
void install_fatal_hook();

// Says why the process ends: the log line (taking the Stats lock), the
// terminal given back when the UI runs, then one line on `err`.
void announce_stall_exit(Locked<Stats>& stats, const StallExit& exit, bool tui, std::FILE* err);

// The body of the stall watchdog thread: checks every 5 s (engine/stall) and
// ends the process with the code of the first trouble found. Started only when
// `minutes` is not 0; `tui` when the terminal UI runs.
[[noreturn]] void stall_exit(SharedStats stats, std::uint32_t minutes, bool tui);

}  // namespace tandrel
