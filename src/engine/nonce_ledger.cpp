#include "engine/nonce_ledger.h"

#include <fmt/format.h>

#include <algorithm>

namespace tandrel {

namespace {

// The extranonce the work root hashes is this long; what does not fit is cut.
constexpr std::size_t kExtranonceBytes = 12;
// Past this the counter has not come round within any job: see reachable_roots.
constexpr std::size_t kMaxRootBytes = 2;
// A pool that holds one prevhash for days with roots that keep coming round
// would grow the ledger without end; past these sizes it starts over, which at
// worst searches a few roots again.
constexpr std::size_t kMaxRoots = std::size_t{1} << 17;
constexpr std::size_t kMaxSubmitted = std::size_t{1} << 17;

std::string root_key(std::string_view ntime, std::string_view work_root) {
    return fmt::format("{} {}", ntime, work_root);
}

}  // namespace

std::uint64_t reachable_roots(std::size_t extranonce1_bytes, std::uint64_t extranonce2_size) {
    const std::size_t room = kExtranonceBytes - std::min(extranonce1_bytes, kExtranonceBytes);
    // A size of 0 still writes one byte, but always the same zero.
    const std::uint64_t counter_bytes = std::min<std::uint64_t>(extranonce2_size, 8);
    const std::uint64_t bytes = std::min<std::uint64_t>(counter_bytes, room);
    if (bytes > kMaxRootBytes) return 0;
    return std::uint64_t{1} << (8 * bytes);
}

void ledger_scope(NonceLedger& ledger, std::string_view prevhash, std::uint64_t epoch) {
    if (ledger.prevhash == prevhash && ledger.epoch == epoch) return;
    ledger = NonceLedger{std::string(prevhash), epoch, {}, {}};
}

std::uint64_t ledger_next(const NonceLedger& ledger, std::string_view ntime,
                          std::string_view work_root) {
    const auto it = ledger.next_nonce.find(root_key(ntime, work_root));
    return it == ledger.next_nonce.end() ? 0 : it->second;
}

void ledger_searched(NonceLedger& ledger, std::string_view ntime, std::string_view work_root,
                     std::uint64_t end) {
    std::string key = root_key(ntime, work_root);
    if (!ledger.next_nonce.contains(key) && ledger.next_nonce.size() >= kMaxRoots)
        ledger.next_nonce.clear();
    std::uint64_t& next = ledger.next_nonce[std::move(key)];
    next = std::max(next, std::min(end, kNonceSpace));
}

bool ledger_first_submit(NonceLedger& ledger, std::string_view ntime, std::string_view work_root,
                         std::string_view nonce) {
    const auto value = parse_hex_u32(nonce);
    std::string key = value ? fmt::format("{} {:08x}", root_key(ntime, work_root), *value)
                            : fmt::format("{} {}", root_key(ntime, work_root), nonce);
    if (ledger.submitted.contains(key)) return false;
    if (ledger.submitted.size() >= kMaxSubmitted) ledger.submitted.clear();
    ledger.submitted.insert(std::move(key));
    return true;
}

}  // namespace tandrel
