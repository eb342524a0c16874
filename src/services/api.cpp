// The local API's server: one thread that polls the listener and the
// connections it holds, each with its own deadline, so that a client slow to
// send or to read holds up nobody else. Each reply is built from one copy of
// Stats taken in a short lock.
#include "services/api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/tcp.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// A request head larger than this is refused rather than judged in part: a
// long path must not push the Host line out of what is looked at.
constexpr std::size_t kMaxHead = 2048;
// Each connection's time to send its request head, counted from its accept.
constexpr auto kReadTime = 2s;
// A reply is a few kilobytes that the socket takes at once; a client that
// reads nothing of it must not hold a place for long.
constexpr auto kWriteTime = 2s;
constexpr auto kDrainTime = 500ms;
// How soon the loop sees a stop request while nothing happens.
constexpr auto kStopCheck = 200ms;
// After a failed accept (out of descriptors, say), so the loop does not spin.
constexpr auto kAcceptRetry = 100ms;

constexpr std::string_view kForbidden =
    "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// What came of reading a request: its head (the request line and headers,
// or whatever came before the client stopped sending) and whether it can be
// judged at all.
struct RequestHead {
    std::string text;
    bool judged = true;  // false: the head did not end within the size or time
};

// End of the head: the first empty line, with or without its "\r".
std::size_t head_end(std::string_view text) {
    const std::size_t lf = text.find("\n\n");
    const std::size_t crlf = text.find("\n\r\n");
    const std::size_t a = lf == std::string_view::npos ? lf : lf + 2;
    const std::size_t b = crlf == std::string_view::npos ? crlf : crlf + 3;
    return std::min(a, b);
}

// The head once the read is over: it ended, the size or the time ran out, or
// the client ended its side (`ended`: what it sent is the whole request).
// Nothing while more may come.
std::optional<RequestHead> finished_head(std::string_view got, bool ended, bool time_up) {
    if (const std::size_t end = head_end(got); end != std::string_view::npos) {
        return RequestHead{std::string(got.substr(0, end)), true};
    }
    if (got.size() >= kMaxHead) return RequestHead{std::string(), false};
    if (ended) return RequestHead{std::string(got), true};
    // A client that sent nothing at all still gets the document.
    if (time_up) return RequestHead{std::string(), got.empty()};
    return std::nullopt;
}

// Only names that point at this machine, so that a web page the user visits
// cannot read the API through a name of its own that resolves to 127.0.0.1.
// A request without a Host line is served. The bytes are compared as they
// came: a text that is not UTF-8 can only fail the comparison.
bool host_allowed(std::string_view head, std::uint16_t port) {
    while (!head.empty()) {
        const std::size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        head = lf == std::string_view::npos ? std::string_view() : head.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (upper_ascii(trim_unicode(line.substr(0, colon))) != "HOST") continue;
        // Compared in upper case: only ASCII case is ignored.
        std::string value = upper_ascii(trim_unicode(line.substr(colon + 1)));
        const std::string suffix = fmt::format(":{}", port);
        if (value.ends_with(suffix)) value.resize(value.size() - suffix.size());
        return value == "127.0.0.1" || value == "LOCALHOST" || value == "[::1]";
    }
    return true;
}

// The second word of the request line; "/" when there is none.
std::string_view request_path(std::string_view head) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    std::string_view rest = head;
    for (int word = 0; word < 2; ++word) {
        const std::size_t start = rest.find_first_not_of(kBlank);
        if (start == std::string_view::npos) return "/";
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(kBlank), rest.size());
        if (word == 1) return rest.substr(0, end);
        rest.remove_prefix(end);
    }
    return "/";
}

std::string reply_for(const Stats& copy, std::string_view path) {
    std::string body;
    std::string_view type;
    if (path.starts_with("/metrics")) {
        body = metrics_text(copy);
        type = "text/plain; version=0.0.4";
    } else {
        // Invalid UTF-8 in a worker or pool name is replaced rather than
        // thrown about.
        body = stats_json(copy).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        type = "application/json";
    }
    return fmt::format(
        "HTTP/1.0 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        type, body.size(), body);
}

std::string reply_to(const RequestHead& head, Locked<Stats>& stats, std::uint16_t port) {
    if (!head.judged || !host_allowed(head.text, port)) return std::string(kForbidden);
    return reply_for(snapshot(stats), request_path(head.text));
}

enum class Phase : std::uint8_t {
    Reading,   // the request head
    Writing,   // the reply; what the client still sends is dropped meanwhile
    Draining,  // the end of the stream sent; dropping until the client closes
};

struct Connection {
    platform::Socket socket;
    Phase phase = Phase::Reading;
    platform::Deadline deadline;  // the phase's
    std::string bytes;            // the head so far, then the reply
    std::size_t sent = 0;
    bool client_done = false;  // the client has ended its side: nothing more to read
};

// Receives and drops one piece of what the client still sends; false when
// the connection failed.
bool drop_some(Connection& c) {
    if (c.client_done) return true;
    std::array<char, 16384> sink;
    const platform::IoStatus got = platform::recv_some(c.socket, sink).status;
    c.client_done = got == platform::IoStatus::Closed;
    return got != platform::IoStatus::Failed;
}

// Moves a connection on as far as its socket allows now, never waiting;
// false once it is done with.
bool advance(Connection& c, Locked<Stats>& stats, std::uint16_t port, platform::Deadline now) {
    using platform::IoStatus;
    if (c.phase == Phase::Reading) {
        std::array<char, kMaxHead> buf;
        const platform::IoResult got =
            platform::recv_some(c.socket, std::span(buf).first(kMaxHead - c.bytes.size()));
        if (got.status == IoStatus::Done) c.bytes.append(buf.data(), got.bytes);
        c.client_done = got.status == IoStatus::Closed;
        const bool ended = c.client_done || got.status == IoStatus::Failed;
        const auto head = finished_head(c.bytes, ended, now >= c.deadline);
        if (!head) return true;
        c.bytes = reply_to(*head, stats, port);
        c.phase = Phase::Writing;
        c.deadline = now + kWriteTime;
    }
    if (c.phase == Phase::Writing) {
        // A client still sending its body must not fill both buffers and
        // stall its own reply.
        if (!drop_some(c)) return false;
        while (c.sent < c.bytes.size()) {
            const platform::IoResult put =
                platform::send_some(c.socket, std::string_view(c.bytes).substr(c.sent));
            if (put.status == IoStatus::Done) {
                c.sent += put.bytes;
            } else if (put.status == IoStatus::WouldBlock) {
                return now < c.deadline;
            } else if (put.status != IoStatus::Interrupted) {
                return false;
            }
        }
        // Closing with unread bytes would make the system reset the
        // connection, and a reset can destroy a reply not read yet.
        if (!platform::shutdown_send(c.socket)) return false;
        c.phase = Phase::Draining;
        c.deadline = now + kDrainTime;
        c.bytes.clear();
    }
    return drop_some(c) && !c.client_done && now < c.deadline;
}

// Moves every held connection on as far as its socket allows now, and lets
// go of those done with.
void advance_all(std::vector<Connection>& held, Locked<Stats>& stats, std::uint16_t port,
                 platform::Deadline now) {
    std::erase_if(held, [&](Connection& c) { return !advance(c, stats, port, now); });
}

// Which connection makes room for a new one at the cap: the oldest that has
// its whole reply and is only waiting for the client to close, else the
// oldest that is still waiting for its request, else the oldest. A scraper
// sends its request as soon as it connects, so the one that has waited
// longest is the least likely to be one, and refusing newcomers instead
// would let a few idle clients keep every scraper out.
std::size_t make_room(const std::vector<Connection>& held) {
    for (const Phase first : {Phase::Draining, Phase::Reading}) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (held[i].phase == first) return i;
        }
    }
    return 0;
}

}  // namespace

void api_server(std::stop_token stop, SharedStats stats, std::uint16_t port) {
    auto made = platform::tcp_listen_loopback(port);
    if (!made.ok()) {
        stats->lock()->logline(fmt::format("api: cannot bind 127.0.0.1:{} — {}", port, made.error));
        return;
    }
    const platform::Socket listener = std::move(*made.value);
    const std::uint16_t bound = platform::local_port(listener);
    stats->lock()->logline(
        fmt::format("api: http://127.0.0.1:{}/  (JSON)  ·  /metrics  (Prometheus)", bound));
    std::vector<Connection> held;
    std::vector<platform::Watch> watches;
    platform::Deadline accept_from{};
    while (!stop.stop_requested()) {
        const platform::Deadline start = std::chrono::steady_clock::now();
        platform::Deadline wake = start + kStopCheck;
        const bool accepting = start >= accept_from;
        watches.assign(1, {&listener, accepting, false, false});
        for (const auto& c : held) {
            watches.push_back({&c.socket, !c.client_done, c.phase == Phase::Writing, false});
            wake = std::min(wake, c.deadline);
        }
        platform::wait_any(watches, wake);

        const platform::Deadline now = std::chrono::steady_clock::now();
        advance_all(held, *stats, bound, now);
        if (!accepting || !watches.front().ready) continue;
        // Every connection waiting in the listener's queue comes in this
        // turn: taken one a turn, a burst of clients fills that queue, and
        // the system drops the connects it has no room for.
        for (;;) {
            platform::Accepted in = platform::accept_within(listener, std::chrono::milliseconds(0));
            if (in.status == platform::IoStatus::Failed) accept_from = now + kAcceptRetry;
            if (in.status != platform::IoStatus::Done) break;
            // The connections done since this turn began leave first, so
            // that only a place still in use is taken.
            if (held.size() >= kApiMaxConnections) advance_all(held, *stats, bound, now);
            if (held.size() >= kApiMaxConnections) {
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(make_room(held)));
            }
            Connection& c = held.emplace_back();
            c.socket = std::move(in.socket);
            c.deadline = now + kReadTime;
            if (!advance(c, *stats, bound, now)) held.pop_back();
        }
    }
}

}  // namespace tandrel
