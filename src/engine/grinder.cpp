#include "engine/grinder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits>
#include <thread>
#include <utility>

#include "core/numbers.h"
#include "core/settings.h"
#include "core/text.h"
#include "gpu/line_words.h"
#include "platform/child_run.h"
#include "platform/exe_path.h"
#include "platform/thread_start.h"

namespace tandrel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The grinder program's file name on this system (no executable suffix).
constexpr const char* kGrinderProgram = "hashkiln";
// Wait for "READY" when TANDREL_GPU_READY_SECS does not say otherwise; a
// kernel build on a slow driver takes a while.
constexpr std::uint64_t kDefaultReadySecs = 45;
// How long a child that was killed may take to exit before a reaper thread
// takes it over.
constexpr std::uint64_t kKillWaitMs = 3000;
// How long a grinder that closed its standard error is given to exit, so its
// exit status can go into the message.
constexpr auto kExitPollTotal = 2s;
constexpr auto kPollStep = 50ms;
// How long a kill still waits for the child once the miner is stopping: a
// killed process is gone within moments, and waiting for it here means no
// grinder outlives the miner; one stuck in its driver is left to a reaper.
constexpr auto kStopReapGrace = 500ms;
// Standard-error lines of a failed start kept for its message.
constexpr std::size_t kTailLines = 6;
// Standard-error lines held unread during the READY wait, which reads them
// as they come: a bound for a grinder that writes faster than it is read.
constexpr std::size_t kReadyWaitLines = 256;

// A folder holds the kernel source when an entry of either name exists there.
bool holds_kernel(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "blake2b.cl", ec) || fs::exists(dir / "blake2b.metal", ec);
}

// The longest line read from a grinder: far more than a nonce, an "END"
// line, "READY" with a device name or a driver's warning. Whatever a grinder
// writes, one line never holds more, whether or not it ever ends.
constexpr std::size_t kMaxLineBytes = 4096;

// What a reader makes of a line it cannot pass on as it is.
enum class Stream {
    // Standard output, the protocol's words: a line longer than
    // kMaxLineBytes, or one that is not UTF-8, is garbage, and the reader
    // ends, which the engine takes as a crash.
    Words,
    // Standard error, what the grinder and its driver say: read to its end
    // whatever comes, a long line cut to its head (whole characters) and
    // stray bytes replaced, since a reader that stopped would close the pipe
    // under the grinder, whose next warning would then end it.
    Talk,
};

// The longest head of `text` of at most `bytes` bytes that does not end
// inside a UTF-8 sequence.
std::string_view whole_chars(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Back up over the continuation bytes of a character cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Reads a pipe line by line and sends each line without its ending. Ends at
// end of stream, on a read error, on a line `stream` does not take, or when
// nobody receives any more; the pipe and the channel close with it.
void read_lines(platform::Fd fd, platform::LineSender tx, Stream stream) {
    char buf[8192];
    std::string pending;    // the line so far, at most kMaxLineBytes + 1 bytes
    bool skipping = false;  // in the rest of a line whose head was sent
    const auto send_line = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_valid_utf8(line)) {
            if (stream == Stream::Words) return false;
            line = replace_invalid_utf8(line);
        }
        return tx.send(std::move(line));
    };
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        for (;;) {
            const std::size_t nl = chunk.find('\n');
            if (!skipping) {
                pending.append(chunk.substr(0, std::min(nl, kMaxLineBytes + 1 - pending.size())));
                if (pending.size() > kMaxLineBytes) {
                    if (stream == Stream::Words) return;
                    if (!send_line(std::string(whole_chars(pending, kMaxLineBytes)))) return;
                    pending.clear();
                    skipping = true;
                }
            }
            if (nl == std::string_view::npos) break;
            if (!skipping && !send_line(std::exchange(pending, {}))) return;
            skipping = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!skipping && !pending.empty()) send_line(std::move(pending));
}

// The channel of a pipe's lines, read on a thread of its own; the system's
// text when it refuses the thread.
Result<platform::LineReceiver> start_line_reader(platform::Fd fd, Stream stream) {
    auto [tx, rx] = platform::make_channel<std::string>();
    auto started = platform::start_detached(read_lines, std::move(fd), std::move(tx), stream);
    if (!started.ok()) return Result<platform::LineReceiver>::failed(started.error);
    return Result<platform::LineReceiver>::done(std::move(rx));
}

std::vector<std::string> nonblank_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string line = trim_unicode(text.substr(0, nl));
        if (!line.empty()) lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Stops a child that is being given up on, one way or the other.
void put_down(ChildHandle& child, std::stop_token stop) {
    if (!kill_reap(child, kKillWaitMs, stop)) platform::reap_later(child);
}

// Why a start was given up when the miner is stopping.
constexpr const char* kStopping = "the miner is stopping";

// Why a start was given up when no thread could be had to read the grinder.
std::string no_reader(std::string_view why) {
    return fmt::format("no thread to read the grinder ({})", why);
}

constexpr std::size_t kCleanChars = 200;

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte,
// which is then kept as it is.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string gpu_dir_from(const fs::path& program) {
    const fs::path dir = program.parent_path();
    if (!dir.empty()) {
        for (const fs::path& candidate : {dir / "gpu", dir / "../../gpu", dir}) {
            if (holds_kernel(candidate)) return candidate.string();
        }
    }
    if (holds_kernel("gpu")) return "gpu";
    return ".";
}

std::string gpu_dir() {
    if (auto dir = env_text("TANDREL_GPU_DIR")) return *dir;
    return gpu_dir_from(platform::exe_path());
}

std::string gpu_bin() {
    if (auto bin = env_text("TANDREL_GPU_BIN")) return *bin;
    const std::string beside = fmt::format("{}/{}", gpu_dir(), kGrinderProgram);
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    return kGrinderProgram;
}

std::optional<std::vector<std::string>> run_lines_timeout(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::optional<std::string>& cwd,
                                                          std::chrono::milliseconds limit,
                                                          std::stop_token stop) {
    platform::Command command;
    command.program = program;
    command.args = args;
    if (cwd) command.cwd = *cwd;
    command.in = platform::Stdio::Inherit;
    command.out = platform::Stdio::Piped;
    command.err = platform::Stdio::Null;
    const auto run = platform::run_bounded(std::move(command), limit, stop);
    if (!run.ok() || !run.value->finished()) return std::nullopt;
    if (!is_valid_utf8(run.value->out)) return std::vector<std::string>{};
    return nonblank_lines(run.value->out);
}

std::vector<std::string> gpu_names(std::stop_token stop) {
    auto listed = run_lines_timeout(gpu_bin(), {"list"}, gpu_dir(), kListLimit, stop);
    if (listed && !listed->empty()) return std::move(*listed);
    if (stop.stop_requested()) return {};
    auto smi = run_lines_timeout("nvidia-smi", {"--query-gpu=name", "--format=csv,noheader"}, ".",
                                 kListLimit, stop);
    if (smi) return std::move(*smi);
    return {};
}

std::uint64_t ready_wait_secs(const std::optional<std::string>& value) {
    if (!value) return kDefaultReadySecs;
    const auto secs = parse_unsigned(*value, std::numeric_limits<std::uint64_t>::max());
    if (!secs || *secs == 0) return kDefaultReadySecs;
    return *secs;
}

SpawnResult spawn_daemon(std::uint32_t device, const std::string& name, std::stop_token stop) {
    if (stop.stop_requested()) return SpawnResult::failed(kStopping);
    const std::string program = gpu_bin();
    platform::Command command;
    command.program = program;
    command.args = {"daemon", std::to_string(device)};
    command.cwd = gpu_dir();
    command.in = command.out = command.err = platform::Stdio::Piped;
    auto started = platform::spawn(command);
    if (!started.ok()) {
        return SpawnResult::failed(fmt::format("can't run {}: {}", program, started.error));
    }
    platform::Spawned& s = *started.value;
    if (!s.in || !s.out || !s.err) {
        put_down(s.child, stop);
        return SpawnResult::failed("no pipes to the grinder");
    }

    auto stderr_reader = start_line_reader(std::move(*s.err), Stream::Talk);
    if (!stderr_reader.ok()) {
        put_down(s.child, stop);
        return SpawnResult::failed(no_reader(stderr_reader.error));
    }
    platform::LineReceiver stderr_rx = std::move(*stderr_reader.value);
    stderr_rx.keep_newest(kReadyWaitLines);
    const std::uint64_t limit = ready_wait_secs(env_text("TANDREL_GPU_READY_SECS"));
    // A limit too large for the clock waits as long as the clock can count.
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::time_point::max() - now);
    const auto deadline =
        now + std::chrono::seconds(std::min<std::uint64_t>(limit, room.count() - 1));

    std::deque<std::string> tail;  // what it said before giving up, newest last
    std::string reason;
    std::optional<std::string> ready_name;
    constexpr std::string_view ready = kiln::kReadyWord;
    while (!ready_name && reason.empty()) {
        auto got = stderr_rx.recv_until(deadline, stop);
        if (got.status == platform::RecvStatus::Got) {
            const std::string line = trim_unicode(*got.value);
            if (line.starts_with(ready)) {
                std::string rest = trim_unicode(std::string_view(line).substr(ready.size()));
                ready_name = rest.empty() ? name : std::move(rest);
                continue;
            }
            std::string said = clean_grinder_text(*got.value);
            if (said.empty()) continue;
            tail.push_back(std::move(said));
            if (tail.size() > kTailLines) tail.pop_front();
        } else if (stop.stop_requested()) {
            reason = kStopping;
        } else if (got.status == platform::RecvStatus::TimedOut) {
            reason = fmt::format("no {} after {}s", ready, limit);
        } else {
            std::optional<int> status;
            const auto give_up = std::chrono::steady_clock::now() + kExitPollTotal;
            while (!(status = platform::try_wait_child(s.child)) &&
                   std::chrono::steady_clock::now() < give_up && !stop.stop_requested()) {
                std::this_thread::sleep_for(kPollStep);
            }
            reason = status ? fmt::format("grinder exited during setup ({})",
                                          platform::describe_status(*status))
                            : "grinder closed stderr during setup";
        }
    }

    if (!ready_name) {
        put_down(s.child, stop);
        if (tail.empty()) return SpawnResult::failed(reason);
        return SpawnResult::failed(fmt::format("{} — it said: {}", reason, fmt::join(tail, " | ")));
    }

    // A nonce or an "END" line is short: a grinder that writes an endless
    // line on its output is as broken as one that writes garbage.
    auto stdout_reader = start_line_reader(std::move(*s.out), Stream::Words);
    if (!stdout_reader.ok()) {
        put_down(s.child, stop);
        return SpawnResult::failed(no_reader(stdout_reader.error));
    }
    // From here on only what it said last is kept, for the message shown
    // when it goes down; it is read all the time, so it never waits on us.
    stderr_rx.keep_newest(kStderrTailLines);

    Daemon d;
    d.stdin = std::move(*s.in);
    d.child = s.child;
    d.stdout_rx = std::move(*stdout_reader.value);
    d.stderr_rx = std::move(stderr_rx);
    d.name = std::move(*ready_name);
    d.down_since = d.started = std::chrono::steady_clock::now();
    d.device = device;
    return SpawnResult::done(std::move(d));
}

bool kill_reap(ChildHandle& child, std::uint64_t ms, std::stop_token stop) {
    platform::kill_child(child);  // a child that is already gone is fine
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool stopping = false;
    for (;;) {
        if (platform::try_wait_child(child)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!stopping && stop.stop_requested()) {
            stopping = true;
            deadline = std::min(deadline, now + kStopReapGrace);
        }
        if (now >= deadline) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
    }
}

std::string clean_grinder_text(std::string_view line) {
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size() && chars < kCleanChars;) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const std::size_t len = std::min(utf8_length(lead), line.size() - i);
        const bool c0 = lead < 0x20 || lead == 0x7F;
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        const bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        if (!c0 && !c1) {
            kept.append(line.substr(i, len));
            ++chars;
        }
        i += len;
    }
    return trim_unicode(kept);
}

}  // namespace tandrel
