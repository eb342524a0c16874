#include "platform/tcp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* info) const {
        if (info) freeaddrinfo(info);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

IoResult from_errno(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK) return {IoStatus::WouldBlock, 0, err};
    if (err == EINTR) return {IoStatus::Interrupted, 0, err};
    return {IoStatus::Failed, 0, err};
}

// Waits until a non-blocking connect has finished or `deadline` has passed;
// true when the connection stands.
bool finish_connect(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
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
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
        return err == 0;
    }
}

std::optional<Socket> connect_one(const addrinfo& addr, std::chrono::milliseconds timeout) {
    Socket socket(::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           addr.ai_protocol));
    if (!socket.valid()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (::connect(socket.fd, addr.ai_addr, addr.ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
    if (!finish_connect(socket.fd, deadline)) return std::nullopt;
    return socket;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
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
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found) != 0) {
        return std::nullopt;
    }
    const AddrList list(found);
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
    const ssize_t n = ::recv(socket.fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n < 0) return from_errno(errno);
    if (n == 0) return {IoStatus::Closed, 0, 0};
    return {IoStatus::Done, static_cast<std::size_t>(n), 0};
}

}  // namespace platform
