// Files that only their owner may read or write (mode 0600).
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Creates or truncates `path` as an owner-only file, writes `text` and, when
// `sync` is set, flushes it to the disk. False on any failure.
bool write_owner_only(const std::filesystem::path& path, std::string_view text, bool sync);

// Appends `text` to `path`, creating it owner-only when missing. False on failure.
bool append_owner_only(const std::filesystem::path& path, std::string_view text);

}  // namespace platform
