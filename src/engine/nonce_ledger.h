// What a connection has already searched and sent of its current work. When
// the pool's extranonce leaves extranonce2 little or no room (an extranonce1
// of 12 bytes or more, a one-byte extranonce2), sweeps come back to work
// roots they have hashed before; the ledger lets such a root be searched on
// from where its last sweep ended, and keeps a share from being sent twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "engine/work.h"

namespace tandrel {

struct NonceLedger {
    // The work it speaks of: a new prevhash or a notify that voids the earlier
    // jobs starts it afresh.
    std::string prevhash;
    std::uint64_t epoch = 0;
    // ntime and work root -> the first nonce not yet searched.
    std::map<std::string, std::uint64_t> next_nonce;
    // ntime, work root and nonce value of every share sent.
    std::set<std::string> submitted;
};

// How many work roots extranonce2 can tell apart: 256^k, k the extranonce2
// bytes that reach the 12-byte extranonce (at most the 8 counter bytes).
// 0 when that is more than 2^16: a counter that steps once per sweep then
// takes hours to come round, and roots are not worth remembering.
std::uint64_t reachable_roots(std::size_t extranonce1_bytes, std::uint64_t extranonce2_size);

// Starts the ledger afresh unless it already speaks of this prevhash and
// job epoch.
void ledger_scope(NonceLedger& ledger, std::string_view prevhash, std::uint64_t epoch);

// Where the search of a root goes on: 0 for a root never searched,
// kNonceSpace for a spent one.
std::uint64_t ledger_next(const NonceLedger& ledger, std::string_view ntime,
                          std::string_view work_root);

// Notes that a root has been searched up to `end` (exclusive; capped at
// kNonceSpace). A search never moves backwards.
void ledger_searched(NonceLedger& ledger, std::string_view ntime, std::string_view work_root,
                     std::uint64_t end);

// True the first time a share (the header of this ntime, root and nonce) is
// offered; false when it was sent before. A nonce is compared by its value,
// so "4754" and "00004754" are one share.
bool ledger_first_submit(NonceLedger& ledger, std::string_view ntime, std::string_view work_root,
                         std::string_view nonce);

}  // namespace tandrel
