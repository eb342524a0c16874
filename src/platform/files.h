// Files that only their owner may read or write (mode 0600).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// How a write of an owner-only file ended. It worked when `error` is empty.
// `not_private`: the file was there but could not be made owner-only (it
// belongs to someone else, say), so nothing was written to it.
struct OwnerOnlyWrite {
    std::string error;  // the system's words; empty when written
    int code = 0;       // the system's error number; 0 when written
    bool not_private = false;

    explicit operator bool() const { return error.empty(); }
};

// Creates or truncates `path`, writes `text` and, when `sync` is set, flushes
// it to the disk. The file ends at mode 0600 also when it existed with a wider
// mode.
OwnerOnlyWrite write_owner_only(const std::filesystem::path& path, std::string_view text,
                                bool sync);

// Appends `text` to `path`, creating it when missing; the file ends at mode
// 0600 also when it existed with a wider mode.
OwnerOnlyWrite append_owner_only(const std::filesystem::path& path, std::string_view text);

}  // namespace platform
