// Unpacking a release archive (tar.gz, tar or zip) in process, refusing
// anything that could land outside the folder or be more than plain files
// and folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace tandrel {

// What an archive may unpack to, all files together.
constexpr std::uint64_t kMaxUnpackedBytes = 300'000'000;

// Unpacks `archive` into the existing folder `dir`, entries in sorted path
// order. Refused whole, before anything is written: an absolute path, a ".."
// part, a link, a device or other special entry, two entries of one path, or
// more than `max_bytes` of file contents. Files get 0755 when the archive
// marks them executable, else 0644, folders 0755 (never setuid or setgid);
// the owners stay the caller's.
Result<> unpack_release(std::string_view archive, const std::filesystem::path& dir,
                        std::uint64_t max_bytes = kMaxUnpackedBytes);

}  // namespace tandrel
