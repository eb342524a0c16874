/*
 * Runs the miner's main thread once start-up is done, either as a console loop printing a status
 * pass or as a terminal UI loop drawing frames and taking keys. Both loops copy what they show out
 * of the shared Stats under a short lock and print, draw or update after giving it back. Both call
 * the caller's `stop` before relaunch replaces the process, so the worker threads end in order. A
 * watchdog on its own thread can end the process past these loops through end_process, and a
 * fatal-error hook gives the terminal back first when the UI crashes.
 */
#include "shell/loops.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "core/assign.h"
#include "core/format.h"
#include "core/settings.h"
#include "core/version.h"
#include "platform/exe_path.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "ui/frame.h"
#include "ui/keys.h"
#include "ui/tk/terminal.h"

namespace tandrel {

namespace {

// Flushes on each call, so a message is visible before the slow build or the process replacement
// that may follow it.
void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

// `donate_pct` is already in percent: 1.0 prints as "1.0%", not "100.0%".
std::string headless_header(const std::string& network, const std::string& pool,
                            const std::string& addr, double donate_pct) {
    return fmt::format(
        "tandrelMiner (headless) · network={} · pool={} · addr={} · donate={:.1f}%\n", network,
        pool, addr, donate_pct);
}

void headless_pass(Locked<Stats>& stats, std::uint64_t& cursor, std::FILE* out) {
    // One copy, and the bells it rings taken in the same lock.
    Stats s;
    {
        // The copy comes before the reset, so `s` still holds the count to ring while the shared
        // one starts again from 0.
        auto live = stats.lock();
        s = *live;
        live->bell_pending = 0;
    }
    std::string text;
    for (const auto& line : s.log_since(cursor)) text += fmt::format("  · {}\n", line);
    // All pending bells ring in this pass: a count of 3 appends three BEL characters.
    text.append(s.bell_pending, '\a');
    text += fmt::format(
        "{} · {} · {:.1f} GH/s ({}w) · blocks {} · {} acc (rej {}) · net_h {} · best {}\n",
        s.network, s.connected ? "LIVE" : "waiting", s.hashrate_ghs, s.worker_ghs.size(), s.blocks,
        s.shares_accepted, s.shares_rejected, s.net_height, fmt_diff(s.best_share_diff));
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

UpdateVerdict auto_update_step(AutoUpdate& state, bool available, const std::string& latest,
                               const UpdatePlace& place, std::FILE* out) {
    // The same announcement comes back on each pass, so comparing with the last version tried is
    // what keeps a failed build from running every few seconds.
    if (!state.enabled || !available || latest == state.last_tried) return UpdateVerdict::Nothing;
    // Remembered before trying: a version that fails is not tried again.
    state.last_tried = latest;
    put(out, fmt::format("⬆ v{} published — auto-update: pulling + building…\n", latest));
    // Only a program that answers a newer version stays installed.
    auto updated = run_update(place, latest, UpdateWant::Newer);
    // Only the verdict is returned here; the caller has to stop its threads before it relaunches.
    if (updated.ok()) return UpdateVerdict::Relaunch;
    put(out, fmt::format("✗ auto-update failed: {} — still mining on v{}\n", updated.error,
                         running_version()));
    return UpdateVerdict::Failed;
}

UpdateVerdict leave_update_step(const std::string& latest, const UpdatePlace& place, std::FILE* out,
                                std::FILE* err) {
    // The announcement may have changed since the key was pressed.
    if (!valid_ver(latest) || !is_newer(latest, running_version())) {
        put(out, fmt::format("you're on the latest version (v{})\n", running_version()));
        return UpdateVerdict::Nothing;
    }
    auto updated = run_update(place, latest, UpdateWant::Newer);
    if (updated.ok()) {
        put(out, "✓ updated — relaunching…\n");
        return UpdateVerdict::Relaunch;
    }
    put(err,
        fmt::format(
            "✗ update failed: {}\n  update by hand: cd tandrel-miner && git pull && ./build.sh\n",
            updated.error));
    return UpdateVerdict::Failed;
}

int headless_loop(const App& app, const SharedStats& stats, const SharedTarget& target,
                  double donate_pct, const std::function<void()>& stop,
                  const std::vector<std::string>& argv) {
    // Copied out under the lock, which ends with this statement, so the header is printed without
    // holding Target.
    const std::string url = target->lock()->url;
    std::fputs(headless_header(app.network(), url, app.addr(), donate_pct).c_str(), stdout);
    std::fflush(stdout);
    std::uint64_t cursor = 0;
    AutoUpdate updates{app.config.auto_update, env_text(kTriedVersionVar).value_or("")};
    for (;;) {
        // This wait is also the pause between passes, and a stop signal cuts it short.
        const auto sig = platform::wait_stop_signal(std::chrono::seconds(5));
        if (sig) {
            stop();
            // The lines of the last few seconds, and what the end itself said.
            headless_pass(*stats, cursor, stdout);
            return *sig;
        }
        headless_pass(*stats, cursor, stdout);
        bool available = false;
        std::string latest;
        {
            // The lock must not last into the update step, whose pull and build would hold up each
            // thread that needs Stats.
            auto s = stats->lock();
            available = s->update_available;
            latest = s->latest_version;
        }
        if (auto_update_step(updates, available, latest, running_place(), stdout) ==
            UpdateVerdict::Relaunch) {
            stop();
            relaunch(argv, latest);
        }
    }
}

void end_process(int code) {
    // The other threads keep running to the end: no static destructors may
    // pull shared state from under them, so flush what is buffered and leave.
    std::fflush(nullptr);
    std::_Exit(code);
}

// Starts at 1 because relaunch passes the program path separately; {"miner", "--addr", "X",
// "--update"} becomes {"--addr", "X"}, and an empty argv gives an empty list.
std::vector<std::string> relaunch_args(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] != "--update") out.push_back(argv[i]);
    }
    return out;
}

void relaunch(const std::vector<std::string>& argv, const std::string& tried) {
    const auto& path = platform::exe_path();
    put(stdout, fmt::format("→ relaunching {}\n", path.string()));
    // Replacing the process discards whatever is still in the stdio buffers, so they are written
    // out first.
    std::fflush(nullptr);
    const std::string why = platform::exec_replace(path, relaunch_args(argv),
                                                   {fmt::format("{}={}", kTriedVersionVar, tried)});
    // Reached only when the replacement failed. The callers have already stopped the mining
    // threads, so there is no run to go back to.
    put(stderr, fmt::format("✗ could not start {}: {}\n", path.string(), why));
    end_process(1);
}

namespace {

// Set by install_fatal_hook, which must run only once: a second call would store
// restore_then_terminate here and make it call itself without end.
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void restore_then_terminate() {
    tk::restore_terminal();
    if (previous_terminate) previous_terminate();
    // Covers a missing previous handler. The SIGABRT raised here passes through
    // restore_then_reraise too, so the terminal may be restored twice.
    std::abort();
}

// The default action is put back before raising, so the process dies of the original signal, with
// its usual exit status or core dump, instead of entering this handler again.
void restore_then_reraise(int sig) {
    tk::restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

// The first test guards the dereference. With the last edit at 10.0 s, 11.5 s is not yet due and
// 11.6 s is.
bool apply_due(const App& app, Instant now) {
    return app.apply_pending && secs_between(*app.apply_pending, now) > 1.5;
}

int tui_loop(App& app, const SharedStats& stats, const SharedTarget& target,
             const std::function<void()>& stop, const std::vector<std::string>& argv) {
    install_fatal_hook();
    tk::Screen screen;
    if (const Result<> entered = tk::enter_terminal(screen); !entered.ok()) {
        std::fputs(
            fmt::format("tandrelMiner: cannot start the terminal UI — {}\n", entered.error).c_str(),
            stderr);
        // The worker threads are already running at this point, so they are ended even though the
        // UI never started.
        stop();
        return 1;
    }
    // Entering the terminal let SIGINT and SIGTERM end the process at once,
    // grinders and all; held back again, they are taken below and end the
    // run in order, as q does, so no grinder outlives the miner.
    platform::block_stop_signals();
    std::optional<int> ended_by;
    for (;;) {
        // A zero timeout only polls; the pause of each pass is in next_event below.
        ended_by = platform::wait_stop_signal(std::chrono::milliseconds(0));
        if (ended_by) break;
        const Instant now = std::chrono::steady_clock::now();
        if (apply_due(app, now)) {
            // Cleared before applying, so one edit is applied once and not again on each later
            // frame.
            app.apply_pending.reset();
            apply_target(app, *target, *stats);
        }
        // One copy and one bell taken in one lock; the frame is drawn and
        // written with no lock held, so a stalled terminal holds up nobody.
        Stats view;
        bool bell = false;
        {
            auto live = stats->lock();
            view = *live;
            // Unlike the headless pass, this takes a single bell: 3 pending ring over three
            // passes.
            if (live->bell_pending > 0) {
                --live->bell_pending;
                bell = true;
            }
        }
        tk::Buffer frame = tk::new_frame(screen);
        ui(frame, app, view, now);
        tk::show_frame(screen, std::move(frame));
        if (bell) {
            std::fputc('\a', stdout);
            std::fflush(stdout);
        }
        // Waits up to 150 ms for a key, so an idle UI still redraws several times a second and
        // notices signals and due changes.
        const tk::Event event = tk::next_event(screen, std::chrono::milliseconds(150));
        if (event.kind == tk::EventKind::Closed) break;
        if (event.kind != tk::EventKind::Key) continue;
        if (handle_key(app, event.key, *target, *stats) != KeyOutcome::Stay) break;
    }
    // Comes before any of the endings below, whose messages would otherwise land on the UI's
    // screen.
    tk::restore_terminal();
    if (ended_by) {
        stop();
        // Ended by the signal itself, as the headless run is.
        std::fflush(nullptr);
        platform::end_by_signal(*ended_by);
    }
    if (!app.update_requested) {
        stop();
        return 0;
    }
    const std::string latest = stats->lock()->latest_version;
    // Runs before `stop`, so the worker threads go on during the build and end only once the
    // outcome is known.
    const UpdateVerdict verdict = leave_update_step(latest, running_place(), stdout, stderr);
    stop();
    if (verdict == UpdateVerdict::Relaunch) relaunch(argv, latest);
    // Nothing newer to install counts as a normal exit with 0.
    return verdict == UpdateVerdict::Failed ? 1 : 0;
}

void install_fatal_hook() {
    previous_terminate = std::set_terminate(restore_then_terminate);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, restore_then_reraise);
}

void announce_stall_exit(Locked<Stats>& stats, const StallExit& exit, bool tui, std::FILE* err) {
    // The lock lasts only for this statement, so the terminal and `err` are written without it.
    stats.lock()->logline(
        fmt::format("✗ --exit-if-no-share: {} — exiting (code {})", exit.reason, exit.code));
    // The message below must land on a normal screen, not the UI's.
    if (tui) tk::restore_terminal();
    const std::string line =
        fmt::format("tandrelMiner: {} — exiting (code {})\n", exit.reason, exit.code);
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

void stall_exit(SharedStats stats, std::uint32_t minutes, bool tui) {
    // The watch is carried from check to check, and its clock starts with this thread, not with
    // the first share.
    StallWatch watch = new_stall_watch(std::chrono::steady_clock::now());
    for (;;) {
        std::this_thread::sleep_for(kStallCheckEvery);
        const Instant now = std::chrono::steady_clock::now();
        std::optional<StallExit> exit;
        {
            // This scope gives the lock back before announce_stall_exit takes it again.
            auto s = stats->lock();
            exit = stall_check(watch, *s, minutes, now);
        }
        if (!exit) continue;
        announce_stall_exit(*stats, *exit, tui, stderr);
        // Ends the process directly from this thread; the main loop is not asked to leave and
        // `stop` is not called.
        end_process(exit->code);
    }
}

}  // namespace tandrel
