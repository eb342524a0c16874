// Owned file descriptors and anonymous pipes, as the miner uses them to feed
// its child processes.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// An owned file descriptor, closed when its owner lets go of it.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor now.
    void reset();

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// A new pipe, both ends close-on-exec; nothing when the system refuses.
std::optional<Pipe> make_pipe();

// Writes all of `bytes`, going on after short writes and interruptions. False
// on any failure, including a reader that has gone away; that case never
// raises SIGPIPE in this process.
bool write_all(const Fd& fd, std::string_view bytes);

}  // namespace platform
