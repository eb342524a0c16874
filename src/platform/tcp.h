// TCP sockets: name resolution, connect with a time-out, and non-blocking
// sends and receives whose results say why nothing moved; a listener on the
// loopback interface with accepts, receives and sends bounded in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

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

using Deadline = std::chrono::steady_clock::time_point;

// A listening socket on 127.0.0.1 only, non-blocking and close-on-exec; port
// 0 lets the system pick one (see local_port). The system's error text when
// it cannot be bound, e.g. "Address already in use".
Result<Socket> tcp_listen_loopback(std::uint16_t port);

// The port a socket is bound to; 0 when the system cannot tell.
std::uint16_t local_port(const Socket& socket);

struct Accepted {
    IoStatus status = IoStatus::Failed;  // Done, WouldBlock (no one came in time),
                                         // Interrupted or Failed
    Socket socket;                       // non-blocking and close-on-exec when Done
    int error = 0;                       // errno when Failed
};

// Waits at most `wait` for a connection on a listener and accepts it.
Accepted accept_within(const Socket& listener, std::chrono::milliseconds wait);

// Waits until the socket has bytes, the peer has closed or `deadline` has
// passed, then receives once. WouldBlock when the deadline passed first.
IoResult recv_within(const Socket& socket, std::span<char> into, Deadline deadline);

// Sends all of `bytes`, waiting for room in the socket as long as `deadline`
// allows. Done with every byte sent; otherwise why it stopped, with the count
// sent so far.
IoResult send_all_within(const Socket& socket, std::string_view bytes, Deadline deadline);

// What to wait for on one socket, and whether it came.
struct Watch {
    const Socket* socket = nullptr;
    bool read = false;   // bytes to receive, or the peer's end
    bool write = false;  // room to send
    bool ready = false;  // set by wait_any: one of them came, or the socket failed
};

// Waits until at least one watched socket is ready or `deadline` has passed
// (then none is), and marks the ready ones. A signal ends the wait early.
void wait_any(std::span<Watch> watches, Deadline deadline);

// Sends the end of the stream after what was written; false when the
// socket refused it (the peer has gone).
bool shutdown_send(const Socket& socket);

// Ends a server's side of a connection gently: sends the end of the stream
// after what was written, then reads and drops what the peer still sends,
// until it closes too or `deadline` passes, and closes the socket. Closing
// with unread bytes would make the system reset the connection, and a reset
// can destroy a reply the peer has not read yet.
void close_after_drain(Socket socket, Deadline deadline);

}  // namespace platform
