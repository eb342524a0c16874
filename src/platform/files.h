// Files that only their owner may read or write (mode 0600), the folders that
// hold them (mode 0700) and the log that only its owner may write.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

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

// Creates `folder` and whatever parents it lacks, each at mode 0700 whatever
// the umask: nobody but their owner may put files there or take them away. A
// folder that is already there keeps its mode. Says why when one could not
// be made.
Result<> make_private_folders(const std::filesystem::path& folder);

// Opens `path` for appending, creating it when missing, writable by its owner
// alone whatever the umask (0644 at most; a file that is there keeps its
// mode). Null when it cannot be opened.
std::FILE* open_for_append(const std::filesystem::path& path);

}  // namespace platform
