// The key decoder reads whatever a terminal (or a paste, or line noise)
// sends. However the bytes are cut into reads, it must hand out the same
// keys, never keep back more than the start of one key nor more of a paste
// than its limit, and take everything, an open paste too, once the time-out
// has passed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/tk/keys.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_tk_keys: %s\n", what);
    std::abort();
}

// Feeds `bytes` in reads of at most `step` bytes, as the back end does,
// ending with a time-out; the keys in order.
std::vector<tk::Key> decode(std::string_view bytes, std::size_t step) {
    std::vector<tk::Key> keys;
    std::string pending;
    tk::PasteState paste;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        pending.append(bytes.substr(at, step));
        const tk::KeyParse got = tk::parse_keys(pending, false, paste);
        require(got.used <= pending.size(), "used more bytes than there were");
        keys.insert(keys.end(), got.keys.begin(), got.keys.end());
        pending.erase(0, got.used);
        require(pending.size() < 64, "kept back more than the start of one key");
        require(paste.text.size() <= tk::kMaxPaste, "kept more of a paste than its limit");
    }
    const tk::KeyParse rest = tk::parse_keys(pending, true, paste);
    require(rest.used == pending.size(), "bytes left over after the time-out");
    require(!paste.open, "a paste left open after the time-out");
    keys.insert(keys.end(), rest.keys.begin(), rest.keys.end());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is cut into reads.
    const std::size_t step = 1 + data[0] % 7;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<tk::Key> whole = decode(bytes, bytes.size() + 1);
    require(decode(bytes, step) == whole, "the keys depend on how the bytes were read");
    return 0;
}
