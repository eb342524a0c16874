// The release's checksum list, SHA256SUMS.txt: one "<digest> <name>" entry a
// line, the name possibly after "*" (binary-mode marker).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The digest, in lower case, of the first line that names `name` with a
// digest of exactly 64 hexadecimal digits; nothing when no line does.
std::optional<std::string> listed_digest(std::string_view sums, std::string_view name);

}  // namespace tandrel
