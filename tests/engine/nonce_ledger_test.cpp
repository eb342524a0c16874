// The record of what a connection has searched and sent of its current work.
#include "engine/nonce_ledger.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

namespace {

const std::string kPrevA(64, 'a');
const std::string kPrevB(64, 'b');
const std::string kNtime = "00000000665f1a2b";
const std::string kRoot(64, '1');
const std::string kOtherRoot(64, '2');

}  // namespace

// Both extranonces share 12 bytes, so extranonce2 reaches the root with the smaller of its own
// size and the room left. With 10 bytes of extranonce1 and a size of 8, two bytes count: 256 * 256
// = 65536. No such byte means one root, and 0 stands for three or more, too many to keep track of.
TEST(ReachableRoots, CountsTheExtranonce2BytesThatReachTheWorkRoot) {
    struct Case {
        const char* what;
        std::size_t extranonce1_bytes;
        std::uint64_t extranonce2_size;
        std::uint64_t roots;
    } cases[] = {
        {"extranonce1 fills the 12 bytes", 12, 4, 1},
        {"extranonce1 longer than 12 bytes", 16, 8, 1},
        {"extranonce2 of size 0: one zero byte", 4, 0, 1},
        {"one byte of extranonce2", 4, 1, 256},
        {"one byte of room", 11, 4, 256},
        {"two bytes of room", 10, 8, 65536},
        {"three bytes: too many to come round", 9, 4, 0},
        {"the usual 4 + 4", 4, 4, 0},
        {"nothing from the pool", 0, 8, 0},
        {"bytes past the counter's eight are zero", 0, 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reachable_roots(c.extranonce1_bytes, c.extranonce2_size), c.roots) << c.what;
    }
}

// The ledger keeps, for each pair of ntime and root, the end of the furthest search. A later
// report of 1000 does not pull 104,000,000 back, and one beyond the nonce space is cut to
// kNonceSpace.
TEST(NonceLedger, SearchesGoOnNeverBackAndEndAtTheNonceSpace) {
    NonceLedger ledger;
    ledger_scope(ledger, kPrevA, 0);
    EXPECT_EQ(ledger_next(ledger, kNtime, kRoot), 0u);
    ledger_searched(ledger, kNtime, kRoot, 104'000'000);
    EXPECT_EQ(ledger_next(ledger, kNtime, kRoot), 104'000'000u);
    ledger_searched(ledger, kNtime, kRoot, 1000);
    EXPECT_EQ(ledger_next(ledger, kNtime, kRoot), 104'000'000u);
    EXPECT_EQ(ledger_next(ledger, kNtime, kOtherRoot), 0u);
    EXPECT_EQ(ledger_next(ledger, "00000000665f1a2c", kRoot), 0u) << "another ntime is other work";
    ledger_searched(ledger, kNtime, kRoot, kNonceSpace + 12);
    EXPECT_EQ(ledger_next(ledger, kNtime, kRoot), kNonceSpace);
}

TEST(NonceLedger, ANewPrevhashOrJobEpochStartsItAfresh) {
    NonceLedger ledger;
    ledger_scope(ledger, kPrevA, 0);
    ledger_searched(ledger, kNtime, kRoot, 500);
    ASSERT_TRUE(ledger_first_submit(ledger, kNtime, kRoot, "00000007"));

    ledger_scope(ledger, kPrevA, 0);
    EXPECT_EQ(ledger_next(ledger, kNtime, kRoot), 500u) << "the same work keeps its record";
    EXPECT_FALSE(ledger_first_submit(ledger, kNtime, kRoot, "00000007"));

    // Each pair changes one thing against the scope before it: first the epoch alone, then the
    // prevhash alone.
    for (const auto& [prevhash, epoch] : {std::pair{kPrevA, 1}, std::pair{kPrevB, 1}}) {
        ledger_scope(ledger, prevhash, epoch);
        EXPECT_EQ(ledger.prevhash, prevhash);
        EXPECT_EQ(ledger_next(ledger, kNtime, kRoot), 0u);
        EXPECT_TRUE(ledger_first_submit(ledger, kNtime, kRoot, "00000007"));
    }
}

TEST(NonceLedger, AShareIsOfferedOnceWhateverItsNonceLooksLike) {
    NonceLedger ledger;
    EXPECT_TRUE(ledger_first_submit(ledger, kNtime, kRoot, "00004754"));
    // A readable nonce is compared as a hexadecimal number, so missing zeros or a plus sign make
    // no new share. "0000475400" is 0x475400, not 0x4754, and is therefore accepted.
    for (const char* same : {"00004754", "4754", "+4754", "0000475400"}) {
        // The last is another number altogether.
        const bool again = std::string(same) == "0000475400";
        EXPECT_EQ(ledger_first_submit(ledger, kNtime, kRoot, same), again) << same;
    }
    EXPECT_TRUE(ledger_first_submit(ledger, kNtime, kOtherRoot, "00004754")) << "another header";
    EXPECT_TRUE(ledger_first_submit(ledger, kNtime, kRoot, "zz"));
    EXPECT_FALSE(ledger_first_submit(ledger, kNtime, kRoot, "zz")) << "unreadable, by its text";
}

}  // namespace tandrel
