// Points the configuration folder at a fresh temporary folder for one test and
// puts the environment back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

class TempConfigHome {
  public:
    TempConfigHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-cfg-XXXXXX");
        if (char* made = ::mkdtemp(pattern.data())) root_ = made;
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
        point_at(root_);
    }
    ~TempConfigHome() {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The folder that config.json, and so keys.txt, lives in.
    std::filesystem::path folder() const { return root_ / "tandrelminer"; }
    void point_at(const std::filesystem::path& base) {
        ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    }

  private:
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};
