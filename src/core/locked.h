// A record shared between threads behind its own mutex.
#pragma once

#include <memory>
#include <mutex>

namespace tandrel {

// A record whose holders leave slow work behind (a file to write, a thread
// to start) says so with take_deferred(), which hands that work over while
// the lock is held; the guard runs it once the lock is let go, so no other
// thread waits on it.
template <class T>
concept DefersWork = requires(T& value) {
    value.take_deferred().run();
};

template <class T>
class Locked {
  public:
    class Guard {
      public:
        explicit Guard(Locked& owner) : lock_(owner.mu_), value_(&owner.value_) {}
        ~Guard() {
            if constexpr (DefersWork<T>) {
                auto work = value_->take_deferred();
                lock_.unlock();
                work.run();
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    // Hold the guard briefly: copy in or out, then let it go.
    Guard lock() { return Guard(*this); }

  private:
    std::mutex mu_;
    T value_;
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T>
Shared<T> make_shared_locked(T value = T{}) {
    return std::make_shared<Locked<T>>(std::move(value));
}

}  // namespace tandrel
