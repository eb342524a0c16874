// A fresh, empty configuration folder for one test: XDG_CONFIG_HOME points
// at a new temporary folder, which is removed (with its contents) afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/env_guard.h"

namespace support {

class TempConfigHome {
  public:
    TempConfigHome() : root_(make_root()), guard_("XDG_CONFIG_HOME", root_.string()) {}
    ~TempConfigHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path folder() const { return root_ / "tandrelminer"; }
    std::filesystem::path file(const std::string& name) const { return folder() / name; }
    // Points the configuration base elsewhere until the end of the test.
    void point_at(const std::filesystem::path& base) const {
        ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    }

  private:
    static std::filesystem::path make_root() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-cfg-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::filesystem::path root_;
    EnvGuard guard_;
};

}  // namespace support
