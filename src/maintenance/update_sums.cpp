/*
 * Hashes bytes to hex text, and scans a checksum list line by line for one name's digest, both in
 * lower case so they compare as plain strings.
 */
#include "maintenance/update_sums.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/text.h"
#include "crypto/digests.h"
#include "crypto/hex.h"

namespace tandrel {

std::string sha256_hex(std::string_view bytes) {
    return to_hex(sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

std::optional<std::string> listed_digest(std::string_view sums, std::string_view name) {
    while (!sums.empty()) {
        const auto end = sums.find('\n');
        std::string_view line = sums.substr(0, end);
        // The line is cut off before any check, so each continue below moves on; a last line
        // without a newline empties the list.
        sums.remove_prefix(end == std::string_view::npos ? sums.size() : end + 1);
        line = trim_ascii(line);
        const auto gap = std::find_if(line.begin(), line.end(), is_ascii_blank);
        if (gap == line.end()) continue;
        const std::string_view digest = line.substr(0, gap - line.begin());
        // Only the ends are trimmed, so a name with blanks inside stays whole.
        std::string_view rest = trim_ascii(line.substr(gap - line.begin()));
        while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
        if (rest != name || digest.size() != 64) continue;
        if (!is_hex(digest)) continue;
        return lower_ascii(digest);
    }
    return std::nullopt;
}

}  // namespace tandrel
