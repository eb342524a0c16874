// Sets the process's umask until the end of a scope: what the program makes
// under a umask that takes nothing away shows the modes it asks for itself.
#pragma once

#include <sys/stat.h>

namespace support {

class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

  private:
    mode_t old_;
};

}  // namespace support
