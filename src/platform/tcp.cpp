/*
 * Wraps non-blocking sockets so that callers get a status back and can put a time limit on each
 * wait. The one-shot calls try once and turn errno into an IoStatus; the calls bounded in time
 * loop over them, with poll waiting in between for the socket to turn ready. Deadlines are points
 * on the steady clock, so a wait restarted after a signal does not begin its time anew. A
 * descriptor belongs to one Socket from the moment it is made, so an early return closes it.
 */
#include "platform/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

// Connections the system completes for a listener before it accepts them. A
// connect that finds the queue full is dropped and tried again only a second
// later, so it holds a whole burst of local clients, more than the server
// keeps at once.
constexpr int kListenQueue = 128;

// Frees the whole chain getaddrinfo returned, so it must hold the head and never an entry reached
// through ai_next.
struct AddrInfoFree {
    void operator()(addrinfo* info) const {
        if (info) freeaddrinfo(info);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Expects errno as the failed call left it; anything that may change errno must come after it is
// read. The number is kept in `error` even for the two outcomes worth a retry.
IoResult from_errno(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK) return {IoStatus::WouldBlock, 0, err};
    if (err == EINTR) return {IoStatus::Interrupted, 0, err};
    return {IoStatus::Failed, 0, err};
}

// Waits until a non-blocking connect has finished or `deadline` has passed;
// true when the connection stands.
bool finish_connect(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so a signal that cuts poll short does not lengthen the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // Round up so a wait of less than a millisecond still waits.
        const int n =
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) continue;  // the loop head decides whether time is up
        // POLLOUT also comes when the connect has failed. SO_ERROR tells the two apart: 0 means
        // connected, anything else is the reason it failed.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
        return err == 0;
    }
}

// Milliseconds from now to `deadline` for poll, rounded up so a wait of less
// than a millisecond still waits; 0 once it has passed.
int poll_ms_until(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return 0;
    // With 250.7 ms left the count is cut to 250 and poll gets 251, so it wakes just after the
    // deadline rather than just before it. The cap of 2^30 ms, about 12 days, keeps a far deadline
    // within an int.
    return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

// Waits for `events` on the socket until `deadline`; true when the socket is
// ready (an error or hang-up counts: the next call on it says which).
bool wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        // The poll comes before the look at the clock, so a deadline already passed still gets one
        // check of the socket.
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, poll_ms_until(deadline));
        if (n > 0) return true;
        // A poll that fails for another reason than a signal counts as ready, which leaves it to
        // the caller's next socket call to report the error.
        if (n < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

std::optional<Socket> connect_one(const addrinfo& addr, std::chrono::milliseconds timeout) {
    Socket socket(::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           addr.ai_protocol));
    if (!socket.valid()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (::connect(socket.fd, addr.ai_addr, addr.ai_addrlen) == 0) return socket;
    // A connect interrupted by a signal goes on in the background just like one in progress, so
    // both are waited for in the same way.
    if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
    if (!finish_connect(socket.fd, deadline)) return std::nullopt;
    return socket;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken. Without the
        // self-check, a move onto itself would close the socket and leave -1.
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (fd >= 0) ::close(fd);
}

std::optional<HostPort> split_host_port(std::string_view text) {
    // The last colon is the cut, so "::1:3333" gives host "::1" and port "3333" even without
    // brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || port.empty()) return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return HostPort{std::string(host), std::string(port)};
}

std::optional<Socket> tcp_connect(std::string_view host_port, std::chrono::milliseconds timeout) {
    const auto parts = split_host_port(host_port);
    if (!parts) return std::nullopt;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found) != 0) {
        return std::nullopt;
    }
    const AddrList list(found);
    // Each address gets the full `timeout`: three silent ones at 5 s take up to 15 s, and the name
    // lookup before them is not counted.
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        if (auto socket = connect_one(*a, timeout)) return socket;
    }
    return std::nullopt;
}

IoResult send_some(const Socket& socket, std::string_view bytes) {
    const ssize_t n = ::send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return from_errno(errno);
    if (n == 0) return {IoStatus::Closed, 0, 0};
    return {IoStatus::Done, static_cast<std::size_t>(n), 0};
}

IoResult recv_some(const Socket& socket, std::span<char> into) {
    // `into` must have room: a receive of zero length also returns 0 and would be taken for the
    // peer's close.
    const ssize_t n = ::recv(socket.fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n < 0) return from_errno(errno);
    if (n == 0) return {IoStatus::Closed, 0, 0};
    return {IoStatus::Done, static_cast<std::size_t>(n), 0};
}

Result<Socket> tcp_listen_loopback(std::uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return Result<Socket>::failed(std::strerror(errno));
    // A restarted miner must get its port back while the last run's
    // connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(socket.fd, kListenQueue) != 0) {
        // The error text is made before `socket` is destroyed, so the close cannot overwrite errno
        // first.
        return Result<Socket>::failed(std::strerror(errno));
    }
    return Result<Socket>::done(std::move(socket));
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.sin_family != AF_INET) return 0;
    return ntohs(addr.sin_port);
}

Accepted accept_within(const Socket& listener, std::chrono::milliseconds wait) {
    if (!wait_ready(listener.fd, POLLIN, std::chrono::steady_clock::now() + wait)) {
        return {IoStatus::WouldBlock, Socket(), 0};
    }
    // The client may have gone between the poll and this call. The listener is non-blocking, so
    // accept4 then returns an error instead of waiting for the next client.
    Socket socket(::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.valid()) return {IoStatus::Done, std::move(socket), 0};
    const IoResult why = from_errno(errno);
    return {why.status, Socket(), why.error};
}

IoResult recv_within(const Socket& socket, std::span<char> into, Deadline deadline) {
    for (;;) {
        if (!wait_ready(socket.fd, POLLIN, deadline)) return {IoStatus::WouldBlock, 0, 0};
        const IoResult got = recv_some(socket, into);
        // Readiness is only a hint: a receive that still finds nothing goes back to waiting under
        // the same deadline.
        if (got.status != IoStatus::WouldBlock && got.status != IoStatus::Interrupted) return got;
    }
}

IoResult send_all_within(const Socket& socket, std::string_view bytes, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Sending comes first and waiting only when nothing moved, so a socket with room costs no
        // poll. Empty `bytes` skip the loop and give Done with 0.
        const IoResult put = send_some(socket, bytes.substr(sent));
        if (put.status == IoStatus::Done) {
            sent += put.bytes;
            continue;
        }
        if (put.status != IoStatus::WouldBlock && put.status != IoStatus::Interrupted) {
            return {put.status, sent, put.error};
        }
        if (!wait_ready(socket.fd, POLLOUT, deadline)) return {IoStatus::WouldBlock, sent, 0};
    }
    return {IoStatus::Done, sent, 0};
}

void wait_any(std::span<Watch> watches, Deadline deadline) {
    std::vector<pollfd> fds;
    fds.reserve(watches.size());
    for (auto& w : watches) {
        w.ready = false;
        const short events = static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0));
        // One entry for each watch, in the same order, so the index matches below. Poll skips an
        // fd of -1, and with no events asked for it still reports errors and hang-ups.
        fds.push_back({w.socket ? w.socket->fd : -1, events, 0});
    }
    if (::poll(fds.data(), fds.size(), poll_ms_until(deadline)) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) watches[i].ready = fds[i].revents != 0;
}

bool shutdown_send(const Socket& socket) {
    return socket.valid() && ::shutdown(socket.fd, SHUT_WR) == 0;
}

// Takes the socket by value, so it is closed on return whichever way the drain ends.
void close_after_drain(Socket socket, Deadline deadline) {
    if (!shutdown_send(socket)) return;
    std::array<char, 4096> sink;
    for (;;) {
        const IoResult got = recv_within(socket, sink, deadline);
        if (got.status != IoStatus::Done) return;
    }
}

}  // namespace platform
