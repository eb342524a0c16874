// A one-way channel between two threads: a queue behind a mutex and a
// condition variable, with a sending end and a receiving end. Either end
// going away (or the sender closing) is seen by the other: the receiver gets
// "closed" once the queue is drained, the sender's next send fails. The queue
// is unbounded unless the receiver asks it to keep only the newest items.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace platform {

template <class T>
struct ChannelState {
    std::mutex mu;
    // The _any kind, so a receiver can also wake for a stop request.
    std::condition_variable_any cv;
    std::deque<T> queue;
    // The most items the queue holds; a send to a full one drops the oldest.
    std::size_t keep = std::numeric_limits<std::size_t>::max();
    bool sender_gone = false;
    bool receiver_gone = false;
};

enum class RecvStatus {
    Got,       // `value` holds the next item
    TimedOut,  // nothing arrived in time; the sender is still there
    Closed,    // the sender is gone and every item has been taken
};

template <class T>
struct Received {
    RecvStatus status = RecvStatus::Closed;
    std::optional<T> value;
};

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Queues one item, dropping the oldest when the queue is full; false (and
    // the item dropped) when the receiving end is gone or this end was closed.
    bool send(T item) {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mu);
            if (state_->receiver_gone) return false;
            state_->queue.push_back(std::move(item));
            if (state_->queue.size() > state_->keep) state_->queue.pop_front();
        }
        state_->cv.notify_one();
        return true;
    }

    // No more items: the receiver reads what is queued, then sees Closed.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mu);
            state_->sender_gone = true;
        }
        state_->cv.notify_all();
        state_.reset();
    }

  private:
    std::shared_ptr<ChannelState<T>> state_;
};

// A default-constructed receiver belongs to no channel and is closed from the
// start: the form a channel takes for a worker that never came up.
template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits until `deadline` for the next item. A queued item is returned even
    // when the deadline has already passed.
    Received<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        if (!state_) return {};
        std::unique_lock lock(state_->mu);
        state_->cv.wait_until(lock, deadline,
                              [&] { return !state_->queue.empty() || state_->sender_gone; });
        return take(lock);
    }

    // As above, but also gives up as soon as `stop` is requested: TimedOut
    // then, unless an item is already queued.
    Received<T> recv_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
        if (!state_) return {};
        std::unique_lock lock(state_->mu);
        state_->cv.wait_until(lock, stop, deadline,
                              [&] { return !state_->queue.empty() || state_->sender_gone; });
        return take(lock);
    }

    template <class Rep, class Period>
    Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }

    // Waits as long as it takes: Got or Closed.
    Received<T> recv() {
        if (!state_) return {};
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->sender_gone; });
        return take(lock);
    }

    // From now on the channel holds only the newest `n` items: older ones
    // are dropped, those queued now included. For a sender that must never
    // wait and a receiver that wants only the last of what was said.
    void keep_newest(std::size_t n) {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        state_->keep = n;
        while (state_->queue.size() > n) state_->queue.pop_front();
    }

    // Never waits: TimedOut stands for "nothing queued yet".
    Received<T> try_recv() {
        if (!state_) return {};
        std::unique_lock lock(state_->mu);
        return take(lock);
    }

  private:
    Received<T> take(std::unique_lock<std::mutex>&) {
        if (!state_->queue.empty()) {
            Received<T> got{RecvStatus::Got, std::move(state_->queue.front())};
            state_->queue.pop_front();
            return got;
        }
        return {state_->sender_gone ? RecvStatus::Closed : RecvStatus::TimedOut, std::nullopt};
    }

    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        state_->receiver_gone = true;
        state_->queue.clear();
        // state_ itself is dropped by the caller (move-assign or destructor).
    }

    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// The channels that carry a child's output, one text line per item (without
// its line ending).
using LineSender = Sender<std::string>;
using LineReceiver = Receiver<std::string>;

}  // namespace platform
