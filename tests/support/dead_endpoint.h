// A loopback address where a connect never completes, as behind a firewall
// that drops packets: a listener with a backlog of 0 whose one place in the
// accept queue is taken by a connection of its own that is never accepted.
// The system then drops every further SYN, and a caller's connect runs into
// its own time-out. Each endpoint takes a host address of its own in
// 127.0.0.0/8, so tests that need a fixed port do not collide.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace support {

class DeadEndpoint {
  public:
    // `port` 0 lets the system choose one.
    explicit DeadEndpoint(std::uint16_t port = 0) {
        for (int attempt = 0; attempt < 64 && !ok_; ++attempt) {
            close_all();
            const unsigned pid = static_cast<unsigned>(::getpid());
            host_ = "127." + std::to_string(1 + (pid >> 8) % 250) + "." +
                    std::to_string(pid % 256) + "." + std::to_string(2 + attempt);
            ok_ = open(port);
        }
        if (!ok_) close_all();
    }
    ~DeadEndpoint() { close_all(); }
    DeadEndpoint(const DeadEndpoint&) = delete;
    DeadEndpoint& operator=(const DeadEndpoint&) = delete;

    // False when no address could be made to drop connects (see why()).
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return host_ + ":" + std::to_string(port_); }

    // Whether some socket of this machine is waiting for this endpoint to
    // answer its SYN right now (state SYN_SENT in /proc/net/tcp).
    bool connect_waiting() const {
        in_addr addr{};
        ::inet_pton(AF_INET, host_.c_str(), &addr);
        char remote[32];
        // The kernel prints the address as the number in memory order, then the port.
        std::snprintf(remote, sizeof remote, "%08X:%04X", addr.s_addr, port_);
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, rem, state;
            fields >> slot >> local >> rem >> state;
            if (rem == remote && state == "02") return true;
        }
        return false;
    }

  private:
    sockaddr_in address() const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        return a;
    }

    bool open(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 0) != 0) {
            why_ = "cannot listen on " + host_;
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        const sockaddr_in to = address();
        // The one connection that fills the queue: the handshake completes
        // while there is room, and nobody ever accepts it.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_ < 0 ||
            ::connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            why_ = "cannot fill the queue of " + url();
            return false;
        }
        // A probe must now stay unanswered.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (probe < 0) return false;
        const int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{probe, POLLOUT, 0};
        const bool answered = r == 0 || ::poll(&p, 1, 1500) != 0;
        ::close(probe);
        if (answered) why_ = "this system answers connects to a full queue";
        return !answered;
    }

    void close_all() {
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
        filler_ = listener_ = -1;
    }

    std::string host_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int filler_ = -1;
    bool ok_ = false;
    std::string why_;
};

}  // namespace support
