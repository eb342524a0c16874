// TCP client sockets: name resolution, connect with a time-out, and
// non-blocking sends and receives whose results say why nothing moved.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An open socket descriptor, closed when the record goes away. Move-only.
struct Socket {
    int fd = -1;

    Socket() = default;
    explicit Socket(int descriptor) : fd(descriptor) {}
    Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool valid() const { return fd >= 0; }
};

enum class IoStatus {
    Done,         // `bytes` moved (at least one)
    WouldBlock,   // nothing can move now; try again later
    Interrupted,  // a signal arrived first; try again at once
    Closed,       // the peer ended the connection (a receive of 0 bytes)
    Failed,       // any other error; `error` holds errno
};

struct IoResult {
    IoStatus status = IoStatus::Failed;
    std::size_t bytes = 0;
    int error = 0;
};

struct HostPort {
    std::string host;
    std::string port;
};

// "host:port" cut at its last colon; an IPv6 host may be written in brackets,
// "[::1]:3333". Nothing when the host or the port is empty or the port is not
// all digits.
std::optional<HostPort> split_host_port(std::string_view text);

// Resolves "host:port" and tries each address in the resolver's order, each
// for at most `timeout`; the first that accepts is kept. The socket is
// non-blocking and close-on-exec. Nothing when the name does not resolve or
// no address accepts.
std::optional<Socket> tcp_connect(std::string_view host_port, std::chrono::milliseconds timeout);

// One non-blocking send of as much of `bytes` as the socket takes now. Never
// raises SIGPIPE: a peer that has gone gives Failed (EPIPE).
IoResult send_some(const Socket& socket, std::string_view bytes);

// One non-blocking receive of at most `into.size()` bytes.
IoResult recv_some(const Socket& socket, std::span<char> into);

}  // namespace platform
