/*
 * Pins the exact bytes and numbers that turn a job's JSON parameter list into an 80-byte header, a
 * digest and a pass or fail against a target. build_work makes the hex work root from the
 * parameters, header_template and set_nonce place it in the header, and nonce_hash does the whole
 * step from texts to digest. A second group turns share difficulties and nbits into 32-byte
 * big-endian targets: share_bits feeds grinder_target, and cpu_target and grinder_top_word widen
 * that result when the difficulty is below 1. The tests share only constant texts and small
 * helpers, so they can run in any order, and many loop over a table that prints the failing row.
 */
#include "engine/work.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crypto/hex.h"

namespace tandrel {

// Expected digests below were computed offline with Python's
// hashlib.blake2b(..., digest_size=32) over the bytes written next to them.

namespace {

using nlohmann::json;

// A braced list of mixed values becomes a JSON array here, and each element keeps its own type, so
// a test can put a number or null where a text belongs. get throws if params is not an array.
std::vector<json> notify(json params) {
    return params.get<std::vector<json>>();
}

// Returns an all-zero target after a recorded failure, because the fatal ASSERT macros cannot be
// used in a function that returns a value. The length check guards the copy, which would otherwise
// run past the 32 bytes of t.
Target32 target_hex(std::string_view hex) {
    auto bytes = from_hex(hex);
    Target32 t{};
    EXPECT_TRUE(bytes && bytes->size() == 32) << hex;
    if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), t.begin());
    return t;
}

std::string hex32(const std::array<std::uint8_t, 32>& bytes) {
    return to_hex(bytes);
}

// The bytes of kPrev run from 10 to 2f and those of kRoot from a0 to bf, with no value repeated,
// so a shifted, swapped or reversed field shows up at once in the header hex. kNtime is exactly 8
// bytes and needs neither cutting nor filling.
const std::string kPrev = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
const std::string kRoot = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const std::string kNtime = "00000000655f1a2b";

// ---- build_work --------------------------------------------------------------

TEST(BuildWork, ExtranonceTwoBytesFollowTheCounterAndSize) {
    // The text is the counter's little-endian bytes, cut to size: 0x0102030405060708 at size 4
    // gives 08 07 06 05. Beyond 8 bytes zeros are appended, so size 10 ends in 0000. Size 0 still
    // gives the one-byte text "00", not an empty one.
    struct Case {
        std::uint64_t size;
        const char* extranonce2;
    };
    const Case cases[] = {
        {4, "08070605"},
        {0, "00"},
        {1, "08"},
        {8, "0807060504030201"},
        {10, "08070605040302010000"},
    };
    const auto params = notify({"job", kPrev, "", "", json::array(), "v5", "1d00ffff", kNtime});
    for (const Case& c : cases) {
        std::uint64_t en2 = 0x0102030405060708;
        Job job = build_work(en2, c.size, "aabbccdd", params);
        EXPECT_EQ(job.extranonce2, c.extranonce2) << c.size;
        // The counter is passed by reference and moves on by exactly one for each call, whatever
        // the size, even where the size leaves out its changing bytes.
        EXPECT_EQ(en2, 0x0102030405060709u) << c.size;
    }
}

// The counter's value before the call goes into the job, and the increment follows. Starting at
// the maximum, the first job therefore carries eight ff bytes, the counter wraps to 0 without an
// error, and the second job carries eight zero bytes. With the other inputs equal, the roots
// differ through extranonce2 alone.
TEST(BuildWork, CounterWrapsAndEveryCallGivesAFreshRoot) {
    const auto params = notify({"job", kPrev, "0102", "", json::array(), "", "", kNtime});
    std::uint64_t en2 = std::numeric_limits<std::uint64_t>::max();
    Job first = build_work(en2, 8, "aabbccdd", params);
    EXPECT_EQ(en2, 0u);
    EXPECT_EQ(first.extranonce2, "ffffffffffffffff");
    Job second = build_work(en2, 8, "aabbccdd", params);
    EXPECT_EQ(second.extranonce2, "0000000000000000");
    EXPECT_NE(first.work_root, second.work_root);
}

// The hashed bytes are one 00 byte, the decoded part, then extranonce1 and extranonce2 joined and
// cut or zero-filled to 12 bytes. With part 0102ff, aabbccdd and size 4 that is 1 + 3 + 12 = 16
// bytes. An undecodable part drops out whole, leaving 13 bytes, while an undecodable extranonce1
// leaves its room to extranonce2 and the zero fill.
TEST(BuildWork, WorkRootHashesZeroBytePartAndTwelveByteExtranonce) {
    struct Case {
        const char* what;
        json extranonce1;  // null: an invalid text
        std::uint64_t size;
        json part;  // params[2]
        // Shown only in the failure message; the check itself rests on root.
        const char* preimage;
        const char* root;
    };
    const Case cases[] = {
        {"4-byte extranonce1, 4-byte extranonce2, zero-filled", "aabbccdd", 4, "0102ff",
         "000102ffaabbccdd0807060500000000",
         "3330a99e5cbfd2e1fbd23c9bbecbc15e6f7cb260198b9e77cd98f3ae1d3fa198"},
        {"8-byte extranonce1 keeps only 4 extranonce2 bytes", "0011223344556677", 8, "0102ff",
         "000102ff001122334455667708070605",
         "c7bfd78e2b76cc463268caf96e2095e617ec10469170d86cea24438c1f539cba"},
        {"invalid part contributes nothing (13 bytes)", "aabbccdd", 4, "0102fg",
         "00aabbccdd0807060500000000",
         "ae04eb9f00ea1fce50d55034f6157cd8f91b53fd20179cacdca894080a0302f7"},
        {"part that is not a text contributes nothing", "aabbccdd", 4, 12345,
         "00aabbccdd0807060500000000",
         "ae04eb9f00ea1fce50d55034f6157cd8f91b53fd20179cacdca894080a0302f7"},
        {"upper-case part, empty extranonce1, size 0", "", 0,
         "DEADBEEFDEADBEEFDEADBEEFDEADBEEF"
         "DEADBEEFDEADBEEFDEADBEEFDEADBEEF"
         "DEADBEEFDEADBEEF",
         "00, the 40 part bytes, 12 zero bytes",
         "abae90f4761820f20c7f69816acb5007fce2d11696f5e66173a7023b6d3ea31e"},
        {"16-byte extranonce1 is cut to 12", "00112233445566778899aabbccddeeff", 8, "00",
         "000000112233445566778899aabb",
         "e0a597b6ca3e85c7e55fc9c7012b6cf35f81ea0ee130c74ddabf712c41d4258b"},
        {"invalid extranonce1 counts as empty", nullptr, 8, "c0ffee",
         "00c0ffee080706050403020100000000",
         "9c9f62bfc63dd3d326a1c8ddef53064f9edf90c2d518e10060e80aa5c6d0de90"},
    };
    for (const Case& c : cases) {
        const auto params = notify({"job", kPrev, c.part, "", json::array(), "", "", kNtime});
        // build_work takes extranonce1 as a text, so null in the table cannot be passed on and
        // stands for "xyz", which is not hex.
        const std::string extranonce1 =
            c.extranonce1.is_null() ? std::string("xyz") : c.extranonce1.get<std::string>();
        std::uint64_t en2 = 0x0102030405060708;
        Job job = build_work(en2, c.size, extranonce1, params);
        EXPECT_EQ(job.work_root, c.root) << c.what << " (preimage " << c.preimage << ")";
    }
}

// job_id, prevhash, param5 and ntime come from indexes 0, 1, 5 and 7 with their letter case kept.
// build_work does not check their length or content: the 3-byte prevhash here passes through, and
// it is header_template that insists on 32 bytes.
TEST(BuildWork, CopiesParameterTextsVerbatim) {
    const auto params = notify(
        {"Job-7", "ABCDEF", "00", "", json::array(), "20000000", "1d00ffff", "0000000065AB", true});
    std::uint64_t en2 = 0;
    Job job = build_work(en2, 4, "00", params);
    EXPECT_EQ(job.job_id, "Job-7");
    EXPECT_EQ(job.prevhash, "ABCDEF");
    EXPECT_EQ(job.param5, "20000000");
    EXPECT_EQ(job.ntime, "0000000065AB");
    EXPECT_EQ(job.work_root.size(), 64u);

    // A value of the wrong JSON type gives an empty text rather than an exception, so a malformed
    // list still produces a job.
    const auto odd = notify({7, nullptr, "00", "", json::array(), 1.5, "", json::array()});
    Job blank = build_work(en2, 4, "00", odd);
    EXPECT_EQ(blank.job_id, "");
    EXPECT_EQ(blank.prevhash, "");
    EXPECT_EQ(blank.param5, "");
    EXPECT_EQ(blank.ntime, "");
}

// ---- header and nonce_hash -------------------------------------------------

TEST(WorkHeader, LaysOutPrevhashNonceNtimeAndWorkRoot) {
    // The 80 bytes are prevhash at 0, the nonce field at 32, ntime at 40 and the work root at 48.
    // The nonce field is 8 bytes wide: the 32-bit nonce in little-endian order, so 0x1a2b3c4d
    // becomes 4d3c2b1a, then four zero bytes.
    auto header = header_template(kPrev, kNtime, kRoot);
    ASSERT_TRUE(header);
    set_nonce(*header, 0x1a2b3c4d);
    EXPECT_EQ(to_hex(*header), kPrev + "4d3c2b1a00000000" + kNtime + kRoot);
}

// Unlike the prevhash and root, ntime never makes the header fail here: a short one is filled with
// zeros on the right, a long one loses its tail, and an invalid one becomes eight zero bytes.
// "abc" is not read as far as possible; its odd length discards all of it.
TEST(WorkHeader, NtimeIsCutOrZeroFilledToEightBytes) {
    struct Case {
        const char* ntime;
        const char* bytes;
    };
    const Case cases[] = {
        {"abcd", "abcd000000000000"},
        {"", "0000000000000000"},
        {"xyz", "0000000000000000"},  // invalid: counts as empty
        {"abc", "0000000000000000"},  // odd length is invalid
        {"0102030405060708090a", "0102030405060708"},
    };
    for (const Case& c : cases) {
        auto header = header_template(kPrev, c.ntime, kRoot);
        ASSERT_TRUE(header) << c.ntime;
        EXPECT_EQ(to_hex(std::span(*header).subspan(40, 8)), c.bytes) << c.ntime;
    }
}

TEST(WorkHeader, NeedsThirtyTwoBytesOfPrevhashAndWorkRoot) {
    EXPECT_FALSE(header_template(kPrev.substr(2), kNtime, kRoot));
    EXPECT_FALSE(header_template(kPrev, kNtime, kRoot.substr(2)));
    EXPECT_FALSE(header_template(kPrev.substr(0, 63) + "g", kNtime, kRoot));
    // The extra digit makes the length odd and so the whole text invalid, even though its first 64
    // digits alone would be accepted.
    EXPECT_FALSE(header_template(kPrev, kNtime, kRoot + "0"));
    // Longer values give their first 32 bytes.
    auto header = header_template(kPrev + "ee", kNtime, kRoot + "ff");
    ASSERT_TRUE(header);
    // The template leaves the nonce field at zero until set_nonce fills it.
    EXPECT_EQ(to_hex(*header), kPrev + "0000000000000000" + kNtime + kRoot);
}

// The first three rows write the same nonce in different ways, with a plus sign, capitals or
// leading zeros, and must give one digest, since only the parsed 32-bit value enters the header.
TEST(NonceHash, HashesTheEightyByteHeader) {
    struct Case {
        const char* ntime;
        const char* nonce;
        const char* digest;
    };
    const Case cases[] = {
        {"00000000655f1a2b", "1a2b3c4d",
         "277f111791b1a90d72e527191c01e3b01708e598542055e9cee1fdf4bdb5232d"},
        {"00000000655f1a2b", "+1A2B3C4D",
         "277f111791b1a90d72e527191c01e3b01708e598542055e9cee1fdf4bdb5232d"},
        {"00000000655f1a2b", "00000001a2b3c4d",
         "277f111791b1a90d72e527191c01e3b01708e598542055e9cee1fdf4bdb5232d"},
        // FF FF FF FF 00 00 00 00 at offset 32.
        {"00000000655f1a2b", "ffffffff",
         "7bca3f88dc0b38cb875ce1034434fa47558b8f5dd83d2026b872956698271ff3"},
        {"00000000655f1a2b", "0",
         "dfa2b088c06c390e88962a3e3a5a6252a1e00216a5d2c7a7d0c4a1cb9f3b8631"},
        // ab cd then six zero bytes at offset 40.
        {"abcd", "0", "ddc5e2c06c4efb0bf1c705bd1abe2da70a1f567d5f5a9414d777a8566d132cdd"},
    };
    for (const Case& c : cases) {
        auto digest = nonce_hash(kPrev, c.ntime, kRoot, c.nonce);
        ASSERT_TRUE(digest) << c.nonce;
        EXPECT_EQ(to_hex(*digest), c.digest) << c.ntime << " " << c.nonce;
    }
}

// The nonce must be hex digits with at most one leading plus and a value that fits 32 bits; a
// minus sign, a space or an 0x prefix rejects it. An empty result means no digest was made, so
// callers must test it before use.
TEST(NonceHash, UnreadableTextsGiveNothing) {
    for (const char* nonce : {"100000000", "-1", "", "+", "++1", "1a2b3c4g", " 1", "0x1"}) {
        EXPECT_FALSE(nonce_hash(kPrev, kNtime, kRoot, nonce)) << nonce;
    }
    EXPECT_FALSE(nonce_hash("zz", kNtime, kRoot, "1"));
    EXPECT_FALSE(nonce_hash(kPrev, kNtime, kRoot.substr(4), "1"));
    // An unreadable ntime counts as empty and is zero-filled, so a digest still comes out, whereas
    // a bad prevhash or root stops it.
    EXPECT_TRUE(nonce_hash(kPrev, "not hex", kRoot, "1"));
}

// The limit is on the value, not on the number of digits: eighteen digits pass when the leading
// ones are zeros, while the nine digits of 100000000 mean 2^32 and overflow. The whole text must
// be consumed, so a trailing space fails.
TEST(ParseHexU32, AcceptsOptionalPlusAndLeadingZeros) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0u},
        {"1d00ffff", 0x1d00ffffu},
        {"1D00FFFF", 0x1d00ffffu},
        {"+ffffffff", 0xffffffffu},
        {"0000000000ffffffff", 0xffffffffu},
        {"100000000", std::nullopt},
        {"-0", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1 ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_u32(c.text), c.value) << c.text;
}

// ---- is_sha256_job -----------------------------------------------------------

TEST(IsSha256Job, RecognisesCoinbaseAndMerkleShapes) {
    // Any one of three signs is enough: a text of 130 characters at index 2, where 129 is too
    // short, a non-empty text at index 3, or a non-empty array at index 4. The type counts too, so
    // 5 at index 3 and the text "aa" at index 4 are no sign. Lists too short to have these indexes
    // give false.
    const std::string part130(130, 'a');
    const std::string part129(129, 'a');
    struct Case {
        json params;
        bool sha256;
    };
    const Case cases[] = {
        {{"id", kPrev, "00ff", "", json::array(), "20000000", "1d00ffff", kNtime, true}, false},
        {{"id", kPrev, part130, "", json::array(), "", "", kNtime}, true},
        {{"id", kPrev, part129, "", json::array(), "", "", kNtime}, false},
        {{"id", kPrev, "00", "ab", json::array(), "", "", kNtime}, true},
        {{"id", kPrev, "00", 5, json::array(), "", "", kNtime}, false},
        {{"id", kPrev, "00", "", json::array({"aa"}), "", "", kNtime}, true},
        {{"id", kPrev, "00", "", "aa", "", "", kNtime}, false},
        {{"id", kPrev, json::array({part130})}, false},
        {{"id"}, false},
        {json::array(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_sha256_job(notify(c.params)), c.sha256) << c.params.dump().substr(0, 80);
    }
}

// ---- targets and difficulty --------------------------------------------------

TEST(TargetF64, RoundsAtEachByte) {
    // The comparisons are exact on purpose of the rounding: a target of 2^224 - 1 or 2^256 - 1 has
    // more bits than a double holds and comes out as the full power of two. The difficulty-one
    // target, 0xffff * 2^208, needs only 16 significant bits and converts without loss.
    EXPECT_EQ(target_f64(Target32{}), 0.0);
    EXPECT_EQ(target_f64(target_hex("00000000ffff" + std::string(52, '0'))), kDiff1Target);
    EXPECT_EQ(kDiff1Target, 2.695953529101131e67);
    EXPECT_EQ(target_f64(target_hex("00000000ffff" + std::string(52, 'f'))), 2.695994666715064e+67);
    Target32 ones;
    ones.fill(0xFF);
    EXPECT_EQ(target_f64(ones), 1.157920892373162e77);
}

// The top byte is an exponent e and the low 23 bits a mantissa m, giving m * 256^(e - 3); bit 23
// is ignored, so 0x1d80ffff equals 0x1d00ffff. For 0x1b0404cb, e is 27 and 24 zero bytes follow
// 0404cb. Below 3 the low mantissa bytes drop off, and above 0x20 the high ones do, until nothing
// is left at 0x23.
TEST(NbitsToTarget, PlacesTheMantissaByExponent) {
    struct Case {
        std::uint32_t nbits;
        const char* target;
    };
    const Case cases[] = {
        {0x1d00ffff, "00000000ffff0000000000000000000000000000000000000000000000000000"},
        {0x1d80ffff, "00000000ffff0000000000000000000000000000000000000000000000000000"},
        {0x1b0404cb, "00000000000404cb000000000000000000000000000000000000000000000000"},
        {0x03123456, "0000000000000000000000000000000000000000000000000000000000123456"},
        {0x03923456, "0000000000000000000000000000000000000000000000000000000000123456"},
        {0x02123456, "0000000000000000000000000000000000000000000000000000000000001234"},
        {0x01123456, "0000000000000000000000000000000000000000000000000000000000000012"},
        {0x00123456, "0000000000000000000000000000000000000000000000000000000000000000"},
        {0x20123456, "1234560000000000000000000000000000000000000000000000000000000000"},
        {0x21123456, "3456000000000000000000000000000000000000000000000000000000000000"},
        {0x22123456, "5600000000000000000000000000000000000000000000000000000000000000"},
        {0x23123456, "0000000000000000000000000000000000000000000000000000000000000000"},
        {0xff7fffff, "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex32(nbits_to_target(c.nbits)), c.target) << std::hex << c.nbits;
    }
}

// At share difficulty 1019 the bar is 16304, which 16307.42 clears; at 1020 it is 16320, which it
// does not. A share difficulty below 1 does not lower the bar under 16, so 15.9998 fails even at
// 0.01. A zero target has no finite difficulty and must give false.
TEST(NbitsIsNetwork, ComparesWithSixteenTimesTheShareDifficulty) {
    struct Case {
        std::uint32_t nbits;
        double share_difficulty;
        bool network;
    };
    // Difficulty of 0x1b0404cb is 16307.42, of 0x1c0ff000 16.0625, of 0x1c0fffff 15.9998.
    const Case cases[] = {
        {0, 0.0, false},
        {0x1d00ffff, 0.0, false},
        {0x1d00ffff, 0.001, false},
        {0x1d00ffff, 1.0, false},
        {0x1d00ffff, 1e6, false},
        {0x1b0404cb, 1.0, true},
        {0x1b0404cb, 1019.0, true},
        {0x1b0404cb, 1020.0, false},
        {0x1c0ff000, 0.5, true},
        {0x1c0ff000, 1.0, true},
        {0x1c0ff000, 1.004, false},
        {0x1c0fffff, 0.01, false},
        {0x00123456, 1.0, false},  // zero target
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nbits_is_network(c.nbits, c.share_difficulty), c.network)
            << std::hex << c.nbits << " at " << c.share_difficulty;
    }
}

// The target is 0xffff * 2^208 divided by the difficulty: for 3, 0xffff / 3 is 0x5555. Zero,
// negative and tiny difficulties all give the target of 1e-9, which still fits in 256 bits, and
// infinity gives the zero target.
TEST(TargetFromDifficulty, DividesTheDifficultyOneTarget) {
    struct Case {
        double difficulty;
        const char* target;
    };
    // Values other than exact quotients were computed offline by the same
    // byte-by-byte float steps in Python; the low bytes are zero where a
    // double has no more precision.
    const Case cases[] = {
        {1, "00000000ffff0000000000000000000000000000000000000000000000000000"},
        {2, "000000007fff8000000000000000000000000000000000000000000000000000"},
        {3, "0000000055550000000000000000000000000000000000000000000000000000"},
        {65536, "000000000000ffff000000000000000000000000000000000000000000000000"},
        {1000, "00000000004188f5c28f5c280000000000000000000000000000000000000000"},
        {16384.5, "000000000003fff40017ffd00000000000000000000000000000000000000000"},
        {1e12, "00000000000000000119787e99468e3000000000000000000000000000000000"},
        {0.001, "000003e7fc180000000000000000000000000000000000000000000000000000"},
        {1e-9, "3b9a8e6535fffe00000000000000000000000000000000000000000000000000"},
        {0, "3b9a8e6535fffe00000000000000000000000000000000000000000000000000"},
        {-5, "3b9a8e6535fffe00000000000000000000000000000000000000000000000000"},
        {1e-15, "3b9a8e6535fffe00000000000000000000000000000000000000000000000000"},
        {std::numeric_limits<double>::infinity(),
         "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex32(target_from_difficulty(c.difficulty)), c.target) << c.difficulty;
    }
    // Both routes to the difficulty-one target must agree in every byte, not just approximately.
    EXPECT_EQ(target_from_difficulty(1), nbits_to_target(0x1d00ffff));
}

// The first 16 bytes are read as one big-endian integer. 2^96 - 1 rounds to 2^96 as a double,
// which is why the first rows give exactly 1.0, and a zero integer gives infinity. In the last row
// the integer is 2^127 + 2^74 + 1: 2^74 is half a double's step there, and only the final 1 tips
// it upwards, so converting the two 64-bit halves separately would lose it.
TEST(HashDiff, TwoToThe96OverTheFirstSixteenBytes) {
    struct Case {
        const char* first16;  // digest bytes 0-15
        std::uint8_t rest;    // bytes 16-31, which never count
        double difficulty;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"00000000ffffffffffffffffffffffff", 0x00, 1.0},
        {"00000000ffffffffffffffffffffffff", 0xff, 1.0},
        {"00000000000000000000000000000000", 0x00, inf},
        {"00000000000000000000000000000000", 0xff, inf},
        {"00000000000000000000000000000001", 0x00, 0x1p96},
        {"00000000000000010000000000000000", 0x00, 0x1p32},
        {"000000000000ffffffffffffffffffff", 0x00, 65536.0},
        {"80000000000000000000000000000000", 0x00, 0x1p-31},
        {"0000000000000000deadbeefcafebabe", 0x00, 4937659748.700307},
        // Rounded to nearest, not truncated, on the way to a double.
        {"80000000000004000000000000000001", 0x00, 4.6566128730773915e-10},
    };
    for (const Case& c : cases) {
        Digest32 digest;
        // The fill must come before the copy, which then overwrites bytes 0 to 15 and leaves rest
        // in the others.
        digest.fill(c.rest);
        auto first = from_hex(c.first16);
        ASSERT_TRUE(first && first->size() == 16) << c.first16;
        std::copy(first->begin(), first->end(), digest.begin());
        EXPECT_EQ(hash_diff(digest), c.difficulty) << c.first16;
    }
}

// The fraction goes first, so 1023.99 counts as 1023 and gives 9. Values under 1, negative values
// and NaN give 0, and the result stops at 63 from 2^63 upwards. These edges need care because
// casting NaN or a double beyond the range to an integer is undefined in C++.
TEST(ShareBits, FloorOfLog2OfTheTruncatedDifficulty) {
    struct Case {
        double difficulty;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {0.5, 0},
        {1, 0},
        {1.99, 0},
        {2, 1},
        {3.9, 1},
        {1023.99, 9},
        {1024, 10},
        {16384, 14},
        {0, 0},
        {-4, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {0x1p63, 63},
        {0x1p64, 63},
        {1e30, 63},
        {std::numeric_limits<double>::infinity(), 63},
    };
    for (const Case& c : cases) EXPECT_EQ(share_bits(c.difficulty), c.bits) << c.difficulty;
}

// Bit i (counted from the most significant) of (2^224 - 1) >> b is set
// exactly when 32 + b <= i.
TEST(GrinderTarget, ShiftsTwoTo224MinusOneRightByTheBits) {
    for (std::uint32_t b = 0; b <= 223; ++b) {
        const Target32 target = grinder_target(b);
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Bit 0 is the top bit of byte 0, so bit 32 is the top bit of byte 4, the first one
            // set when b is 0. At b = 223 only bit 255 remains.
            const bool set = (target[i / 8] >> (7 - i % 8)) & 1;
            ASSERT_EQ(set, i >= 32 + b) << "bits " << b << ", bit " << i;
        }
    }
    EXPECT_EQ(hex32(grinder_target(0)),
              "00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    EXPECT_EQ(hex32(grinder_target(10)),
              "00000000003fffffffffffffffffffffffffffffffffffffffffffffffffffff");
    // From 224 on every one bit has been shifted out. Counts far beyond the width must also give
    // zero, not wrap round.
    EXPECT_EQ(grinder_target(224), Target32{});
    EXPECT_EQ(grinder_target(4000), Target32{});
}

// Rounding the bits down keeps the target at least as wide as the share's own for difficulties
// from 1 up: 3.9 is treated like 2. At 0.5 the bits cannot go below 0, so this target is narrower
// than the share's, the case that cpu_target covers.
TEST(GrinderTarget, ShareDifficultyGivesTheCandidateTarget) {
    EXPECT_EQ(grinder_target(share_bits(0.5)), grinder_target(0));
    EXPECT_EQ(grinder_target(share_bits(3.9)), grinder_target(1));
    EXPECT_EQ(grinder_target(share_bits(1024)), grinder_target(10));
}

// Below difficulty 1 the result is the wider of the share target and the bits' target. From 1 up
// the bits alone decide, and so they do for NaN, which gives grinder_target(3) in the last row.
TEST(CpuTarget, BelowDifficultyOneTheShareTargetItselfElseTheGrinderTarget) {
    struct Case {
        const char* what;
        std::uint32_t bits;
        double difficulty;
        Target32 expected;
    } cases[] = {
        {"difficulty 0.01", 0, 0.01, target_from_difficulty(0.01)},
        {"difficulty 0.5", 0, 0.5, target_from_difficulty(0.5)},
        // 0xffff * 2^208 / 0.99999 still lies under 2^224 - 1.
        {"just below 1: the wider of the two", 0, 0.99999, grinder_target(0)},
        {"difficulty 1", 0, 1.0, grinder_target(0)},
        {"difficulty 1024", 10, 1024, grinder_target(10)},
        {"not a number", 3, std::nan(""), grinder_target(3)},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_target(c.bits, c.difficulty), c.expected) << c.what;
    // Arrays compare from byte 0 on, which for big-endian targets is numeric order, so greater
    // means easier to meet.
    EXPECT_GT(target_from_difficulty(0.01), grinder_target(0));
}

// Below difficulty 1 the grinders get the top word of the CPU's target: the
// target it begins, lower bits all ones, holds every share the CPU would find.
TEST(GrinderTopWord, BelowDifficultyOneTheTopOfTheCandidateTarget) {
    // The word is the first 8 bytes of the CPU target, read big-endian. At 0.5 the target is
    // 0x1fffe * 2^208, and dropping the low 192 bits leaves 0x1fffe << 16, or 0x1FFFE0000. No
    // value means that the bits already describe the target.
    struct Case {
        const char* what;
        std::uint32_t bits;
        double difficulty;
        std::optional<std::uint64_t> word;
    } cases[] = {
        {"difficulty 0.5", 0, 0.5, 0x00000001FFFE0000},
        {"difficulty 0.02", 0, 0.02, 0x00000031FFCE0000},
        {"difficulty 0.002", 0, 0.002, 0x000001F3FE0C0000},
        {"just below 1: the bits' target is the wider", 0, 0.99999, 0x00000000FFFFFFFF},
        {"difficulty 1: the bits say it", 0, 1.0, std::nullopt},
        {"difficulty 1024", 10, 1024, std::nullopt},
        {"not a number", 0, std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(grinder_top_word(c.bits, c.difficulty), c.word) << c.what;

    for (const double d : {0.9, 0.3, 0.02, 0.002, 1e-6, 1e-9}) {
        const Target32 cpu = cpu_target(0, d);
        Target32 grinder;
        // The 24 bytes below the word stay at ff, so the rebuilt target cannot be smaller than the
        // CPU's when the top 8 bytes agree. With zeros there, digests between the two would be
        // missed.
        grinder.fill(0xFF);
        const std::uint64_t word = grinder_top_word(0, d).value();
        for (std::size_t i = 0; i < 8; ++i)
            grinder[i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
        EXPECT_TRUE(std::equal(cpu.begin(), cpu.begin() + 8, grinder.begin())) << d;
        EXPECT_GE(grinder, cpu) << d;
    }
}

// Byte 4 of this target is 00 and byte 5 is 3f. The raised byte 4 must decide against the digest
// although its byte 31 is lower, so a comparison from the other end would fail here. Lowering byte
// 5 to 3e is enough to pass with the rest equal.
TEST(MeetsTarget, EqualPassesAndComparisonStartsAtByteZero) {
    const Target32 target = grinder_target(10);
    EXPECT_TRUE(meets_target(target, target));
    Digest32 above = target;
    above[4] = 0x40;
    above[31] = 0;
    EXPECT_FALSE(meets_target(above, target));
    Digest32 below = target;
    below[5] = 0x3e;
    EXPECT_TRUE(meets_target(below, target));
}

}  // namespace

}  // namespace tandrel
