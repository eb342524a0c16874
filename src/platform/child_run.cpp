#include "platform/child_run.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/thread_start.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a killed group's leader may take to exit before a reaper takes it
// over: SIGKILL ends a process within moments unless it is stuck in the
// kernel, and the caller must not be stuck with it.
constexpr auto kKillGrace = 500ms;
// Where the system gives no descriptor to wait on (no pidfd, no wake-up
// pipe), the wait looks again this often.
constexpr auto kStep = 20ms;

// A descriptor that becomes readable when the child has exited, so its end
// is waited for in poll instead of by looking again and again; nothing on a
// system without pidfd_open.
std::optional<Fd> exit_fd(const Child& child) {
    const long fd = ::syscall(SYS_pidfd_open, child.pid, 0);
    if (fd < 0) return std::nullopt;
    return Fd(static_cast<int>(fd));
}

int poll_ms(Clock::duration left, bool stepping) {
    if (stepping) left = std::min<Clock::duration>(left, kStep);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60'000));
}

// Waits for whichever of `fds` becomes readable, at most until `deadline`.
void wait_readable(std::vector<pollfd>& fds, Clock::time_point deadline, bool stepping) {
    for (auto& p : fds) p.revents = 0;
    const int r = ::poll(fds.data(), fds.size(), poll_ms(deadline - Clock::now(), stepping));
    if (r < 0 && errno != EINTR) std::this_thread::sleep_for(kStep);
}

// Ends a run cut short: the whole group is killed, and the leader reaped
// within the grace or handed to a reaper.
void put_down(Child& child, const std::optional<Fd>& exited) {
    kill_group(child);
    const auto deadline = Clock::now() + kKillGrace;
    while (!try_wait_child(child)) {
        if (Clock::now() >= deadline) {
            reap_later(child);
            return;
        }
        std::vector<pollfd> fds;
        if (exited) fds.push_back({exited->get(), POLLIN, 0});
        wait_readable(fds, deadline, !exited);
    }
}

}  // namespace

Result<ChildRun> run_bounded(Command command, std::chrono::milliseconds limit,
                             std::stop_token stop) {
    ChildRun run;
    if (stop.stop_requested()) {
        run.stopped = true;
        return Result<ChildRun>::done(std::move(run));
    }
    command.own_group = true;
    auto started = spawn(command);
    if (!started.ok()) return Result<ChildRun>::failed(started.error);
    Spawned& s = *started.value;
    const auto deadline = Clock::now() + limit;

    // A stop request writes to this pipe, so the wait below wakes for it at
    // once; without the pipe the wait looks at the request every step.
    std::optional<Pipe> wake = make_pipe();
    std::stop_callback on_stop(stop, [&wake] {
        if (!wake) return;
        const ssize_t n = ::write(wake->write.get(), "", 1);
        (void)n;  // a full pipe is already awake
    });
    const std::optional<Fd> exited = exit_fd(s.child);

    // First the output to its end, then the exit: while the child has not
    // been reaped, its id still names its group, which a kill may then reach.
    std::optional<Fd> out = std::move(s.out);
    char buf[8192];
    for (;;) {
        if (stop.stop_requested() || Clock::now() >= deadline) break;
        if (!out && try_wait_child(s.child)) break;
        std::vector<pollfd> fds;
        if (out) fds.push_back({out->get(), POLLIN, 0});
        if (!out && exited) fds.push_back({exited->get(), POLLIN, 0});
        if (wake) fds.push_back({wake->read.get(), POLLIN, 0});
        wait_readable(fds, deadline, !wake || (!out && !exited));
        if (!out || fds.front().revents == 0) continue;
        const ssize_t n = ::read(out->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.reset();
            continue;
        }
        const std::size_t room = kMaxRunOutput - std::min(kMaxRunOutput, run.out.size());
        run.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }

    if (s.child.status) {
        run.status = s.child.status;
        return Result<ChildRun>::done(std::move(run));
    }
    out.reset();
    run.stopped = stop.stop_requested();
    run.timed_out = !run.stopped;
    put_down(s.child, exited);
    return Result<ChildRun>::done(std::move(run));
}

void reap_later(Child child) {
    // No thread to be had: waiting here is slower for the caller but leaves
    // no zombie behind.
    if (!start_detached([child]() mutable { wait_child(child); }).ok()) wait_child(child);
}

}  // namespace platform
