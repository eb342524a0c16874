// Sets or clears one environment variable for the life of a test and puts
// the previous value back afterwards, so tests never leak into each other.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Test-only helpers live in their own namespace so they
// never collide with the names under test.
namespace support {

class EnvGuard {
  public:
    // nullopt clears the variable.
    EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~EnvGuard() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace support
