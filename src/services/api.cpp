// The local API's server: one connection at a time on 127.0.0.1, answered
// from one copy of Stats taken in a short lock.
#include "services/api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/stop_wait.h"
#include "core/text.h"
#include "platform/tcp.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// A request head larger than this is refused rather than judged in part: a
// long path must not push the Host line out of what is looked at.
constexpr std::size_t kMaxHead = 2048;
constexpr auto kReadTime = 2s;
// A reply is a few kilobytes that the socket takes at once; a client that
// reads nothing of it must not hold the server for long.
constexpr auto kWriteTime = 2s;
constexpr auto kDrainTime = 500ms;
// How soon the loop sees a stop request while nobody connects.
constexpr auto kAcceptWait = 200ms;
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

// Nothing when `stop` was requested while the client was still sending.
std::optional<RequestHead> read_head(const platform::Socket& socket, const std::stop_token& stop) {
    const platform::Deadline deadline = std::chrono::steady_clock::now() + kReadTime;
    std::array<char, kMaxHead> buf;
    std::size_t have = 0;
    while (have < buf.size()) {
        // Waits in short slices so that a slow client does not hold up a stop.
        const platform::Deadline slice =
            std::min(deadline, std::chrono::steady_clock::now() + kAcceptWait);
        const platform::IoResult got =
            platform::recv_within(socket, std::span(buf).subspan(have), slice);
        if (got.status == platform::IoStatus::WouldBlock) {
            if (stop.stop_requested()) return std::nullopt;
            if (std::chrono::steady_clock::now() < deadline) continue;
            // A client that sent nothing at all still gets the document.
            return RequestHead{std::string(), have == 0};
        }
        if (got.status != platform::IoStatus::Done) {
            // The client ended its side: what it sent is the whole request.
            return RequestHead{std::string(buf.data(), have), true};
        }
        // The end marker may straddle the previous piece.
        const std::size_t from = have >= 2 ? have - 2 : 0;
        have += got.bytes;
        const std::string_view text(buf.data(), have);
        const std::size_t end = head_end(text.substr(from));
        if (end != std::string_view::npos) {
            return RequestHead{std::string(text.substr(0, from + end)), true};
        }
    }
    return RequestHead{std::string(), false};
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

void serve(platform::Socket socket, Locked<Stats>& stats, std::uint16_t port,
           const std::stop_token& stop) {
    const std::optional<RequestHead> head = read_head(socket, stop);
    if (!head) return;
    std::string reply;
    if (!head->judged || !host_allowed(head->text, port)) {
        reply = kForbidden;
    } else {
        reply = reply_for(snapshot(stats), request_path(head->text));
    }
    // Write errors are nobody's business: the client has gone.
    platform::send_all_within(socket, reply, std::chrono::steady_clock::now() + kWriteTime);
    platform::close_after_drain(std::move(socket), std::chrono::steady_clock::now() + kDrainTime);
}

}  // namespace

void api_server(std::stop_token stop, SharedStats stats, std::uint16_t port) {
    auto made = platform::tcp_listen_loopback(port);
    if (auto* why = std::get_if<std::string>(&made)) {
        stats->lock()->logline(fmt::format("api: cannot bind 127.0.0.1:{} — {}", port, *why));
        return;
    }
    const platform::Socket listener = std::move(std::get<platform::Socket>(made));
    const std::uint16_t bound = platform::local_port(listener);
    stats->lock()->logline(
        fmt::format("api: http://127.0.0.1:{}/  (JSON)  ·  /metrics  (Prometheus)", bound));
    while (!stop.stop_requested()) {
        platform::Accepted in = platform::accept_within(listener, kAcceptWait);
        if (in.status == platform::IoStatus::Done) {
            serve(std::move(in.socket), *stats, bound, stop);
        } else if (in.status == platform::IoStatus::Failed) {
            if (!sleep_unless_stopped(stop, kAcceptRetry)) return;
        }
    }
}

}  // namespace tandrel
