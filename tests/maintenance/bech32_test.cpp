/*
 * Checks the Bech32 and Bech32m codec and the segwit address layer built on it. The first two
 * tests work on raw strings, where the decoder reports which of the two checksums matched. The
 * others go through segwit_decode and segwit_encode, which add rules on witness version, program
 * length and padding. Valid addresses are compared as output scripts and encoded again, while
 * invalid ones only have to yield no value.
 */
#include "maintenance/bech32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.h"

namespace tandrel {

namespace {

// Encoding gives lower case, while some vectors are in upper case, so expected texts pass through
// here before they are compared. Only ASCII letters change, and the locale plays no part.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// For a valid string, kind is the checksum the decoder must report. For an invalid one, it is the
// checksum the string must not pass.
struct ChecksumCase {
    std::string_view text;
    Bech32Kind kind;
};

const ChecksumCase kValidChecksums[] = {
    {"A12UEL5L", Bech32Kind::Bech32},
    {"a12uel5l", Bech32Kind::Bech32},
    {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
     Bech32Kind::Bech32},
    {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", Bech32Kind::Bech32},
    {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
     Bech32Kind::Bech32},
    {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", Bech32Kind::Bech32},
    {"?1ezyfcl", Bech32Kind::Bech32},
    {"A1LQFN3A", Bech32Kind::Bech32m},
    {"a1lqfn3a", Bech32Kind::Bech32m},
    {"an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
     Bech32Kind::Bech32m},
    {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", Bech32Kind::Bech32m},
    {"11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
     Bech32Kind::Bech32m},
    {"split1checkupstagehandshakeupstreamerranterredcaperredlc445v", Bech32Kind::Bech32m},
    {"?1v759aa", Bech32Kind::Bech32m},
};

TEST(Bech32, ValidChecksumsDecodeAndReencode) {
    for (const ChecksumCase& c : kValidChecksums) {
        auto decoded = bech32_decode(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(decoded->kind, c.kind) << c.text;
        // The decoded parts go back in unchanged, so this also shows that the checksum is not left
        // among the values: otherwise the new text would be longer than the old one.
        EXPECT_EQ(bech32_encode(decoded->hrp, decoded->values, decoded->kind), lower(c.text));

        // One flipped bit in the first data character breaks the checksum.
        std::string broken(c.text);
        // The separator is the last '1', because the prefix may contain that character while the
        // data alphabet does not. In the vector that starts with "11", the prefix is itself "1". A
        // string without data, such as "A12UEL5L", has its checksum right after the separator, so
        // the flip lands there.
        std::size_t at = broken.rfind('1') + 1;
        // In "A12UEL5L" this turns '2' (0x32) into '3' (0x33), which is still in the alphabet, so
        // only the checksum can give it away. In the "split1c" strings 'c' becomes 'b', which the
        // alphabet lacks. Either way the text must match neither kind of checksum.
        broken[at] = static_cast<char>(broken[at] ^ 1);
        EXPECT_FALSE(bech32_decode(broken)) << broken;
    }
}

TEST(Bech32, InvalidChecksumsAreRefused) {
    // The literals with \x7f and \x80 are split because a hex escape takes in as many hex digits
    // as follow it. Joined up, "\x7f1axkwrx" would be read as the escape \x7f1a, not as the byte
    // 0x7f followed by '1' and 'a'.
    const ChecksumCase cases[] = {
        {" 1nwldj5", Bech32Kind::Bech32},
        {"\x7f"
         "1axkwrx",
         Bech32Kind::Bech32},
        {"\x80"
         "1eym55h",
         Bech32Kind::Bech32},
        {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569p"
         "vx",
         Bech32Kind::Bech32},
        {"pzry9x0s0muk", Bech32Kind::Bech32},
        {"1pzry9x0s0muk", Bech32Kind::Bech32},
        {"x1b4n0q5v", Bech32Kind::Bech32},
        {"li1dgmt3", Bech32Kind::Bech32},
        {"de1lg7wt\xff", Bech32Kind::Bech32},
        {"A1G7SGD8", Bech32Kind::Bech32},
        {"10a06t8", Bech32Kind::Bech32},
        {"1qzzfhee", Bech32Kind::Bech32},
        {" 1xj0phk", Bech32Kind::Bech32m},
        {"\x7f"
         "1g6xzxy",
         Bech32Kind::Bech32m},
        {"\x80"
         "1vctc34",
         Bech32Kind::Bech32m},
        {"an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pt"
         "s4",
         Bech32Kind::Bech32m},
        {"qyrz8wqd2c9m", Bech32Kind::Bech32m},
        {"1qyrz8wqd2c9m", Bech32Kind::Bech32m},
        {"y1b0jsk6g", Bech32Kind::Bech32m},
        {"lt1igcx5c0", Bech32Kind::Bech32m},
        {"in1muywd", Bech32Kind::Bech32m},
        {"mm1crxm3i", Bech32Kind::Bech32m},
        {"au1s5cgom", Bech32Kind::Bech32m},
        {"M1VUXWEZ", Bech32Kind::Bech32m},
        {"16plkw9", Bech32Kind::Bech32m},
        {"1p2gdwpf", Bech32Kind::Bech32m},
    };
    for (const ChecksumCase& c : cases) {
        auto decoded = bech32_decode(c.text);
        // The decoder is not told which kind to expect, so a string that fails as one kind could
        // still decode as the other. Such a result passes here; only a decode with the listed kind
        // is a failure.
        EXPECT_TRUE(!decoded || decoded->kind != c.kind) << c.text;
    }
}

// witness version byte (OP_n), program length, program: the output script.
std::string script_hex(const WitnessProgram& wp) {
    std::vector<std::uint8_t> script;
    // Version 0 is the opcode 0x00 and does not follow the 0x50 + n pattern of versions 1 to 16,
    // which give 0x51 to 0x60. The version 16 address with the two-byte program 751e therefore
    // becomes 6002751e.
    script.push_back(wp.version == 0 ? 0 : static_cast<std::uint8_t>(0x50 + wp.version));
    // One byte is enough for the length, because a witness program has at most 40 bytes. A push
    // that short also needs no separate push opcode: the length byte is the opcode.
    script.push_back(static_cast<std::uint8_t>(wp.program.size()));
    script.insert(script.end(), wp.program.begin(), wp.program.end());
    return to_hex(script);
}

TEST(Bech32, ValidSegwitAddresses) {
    struct Case {
        std::string_view address;
        std::string_view hrp;
        std::string_view script;
    };
    // The rows cover program lengths of 2, 16, 20, 32 and 40 bytes and versions 0, 1, 2 and 16.
    // Version 0 allows only 20 and 32 bytes, so the other lengths appear with higher versions.
    const Case cases[] = {
        {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "bc",
         "0014751e76e8199196d454941c45d1b3a323f1433bd6"},
        {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "tb",
         "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"},
        {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", "bc",
         "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6"},
        {"BC1SW50QGDZ25J", "bc", "6002751e"},
        {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", "bc", "5210751e76e8199196d454941c45d1b3a323"},
        {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy", "tb",
         "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
        {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", "tb",
         "5120000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
        {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", "bc",
         "512079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
        {"bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080", "bcrt",
         "0014751e76e8199196d454941c45d1b3a323f1433bd6"},
    };
    for (const Case& c : cases) {
        auto wp = segwit_decode(c.address);
        ASSERT_TRUE(wp) << c.address;
        EXPECT_EQ(wp->hrp, c.hrp);
        EXPECT_EQ(script_hex(*wp), c.script) << c.address;
        // segwit_encode is given no checksum kind, so it has to derive it from the version: Bech32
        // for version 0 and Bech32m for the rest. A wrong choice would change the last six
        // characters.
        EXPECT_EQ(segwit_encode(wp->hrp, wp->version, wp->program), lower(c.address));
    }
}

TEST(Bech32, InvalidSegwitAddresses) {
    // Padding arises because characters carry 5 bits and bytes 8. A 32-byte program has 256 bits
    // and needs 52 characters, or 260 bits, which leaves 4 padding bits that must be zero. A 53rd
    // character would leave 9, more than the 4 allowed.
    const std::string_view cases[] = {
        // Bech32 where Bech32m belongs and the reverse
        "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd",
        "tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf",
        "BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL",
        "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh",
        "tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47",
        // character outside the alphabet in the checksum
        "bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4",
        // witness version 17
        "BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R",
        // program of 1 and of 41 bytes
        "bc1pw5dgrnzv",
        "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav",
        // version 0 program of 16 bytes
        "BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P",
        // mixed case
        "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq",
        // more than 4 padding bits, non-zero padding
        "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf",
        "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j",
        // empty data
        "bc1gmk9yu",
        // the same failures in their older Bech32-only forms
        "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5",
        "BC13W508D6QEJXTDG4Y5R3ZARVARY0C5XW7KN40WF2",
        "bc1rw5uspcuh",
        "bc10w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kw5rljs90",
        "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sL5k7",
        "bc1zw508d6qejxtdg4y5r3zarvaryvqyzf3du",
        "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3pjxtptv",
        // versions 1 to 16 once written with Bech32, now refused
        "bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7k7grplx",
        "BC1SW50QA3JX3S",
        "bc1zw508d6qejxtdg4y5r3zarvaryvg6kdaj",
    };
    for (std::string_view address : cases) {
        EXPECT_FALSE(segwit_decode(address)) << address;
    }
}

// The same address appears in the addr_ok table of keys_test.cpp, where it is refused for each
// network tried. Tying a prefix to a network happens there, not in the decoder.
TEST(Bech32, UnknownHumanReadablePartsStillDecode) {
    // Which parts are acceptable is the caller's decision.
    auto wp = segwit_decode("tc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq5zuyut");
    ASSERT_TRUE(wp);
    EXPECT_EQ(wp->hrp, "tc");
    EXPECT_EQ(wp->version, 1);
}

TEST(Bech32, EncodingRefusesImpossibleAddresses) {
    struct Case {
        std::string_view hrp;
        int version;
        std::size_t size;
    };
    // Each row breaks one rule: an upper-case prefix, a version 0 program that is neither 20 nor
    // 32 bytes, a version above 16, a program under 2 bytes, one over 40 bytes, and a negative
    // version.
    const Case cases[] = {
        {"BC", 0, 20}, {"bc", 0, 21}, {"bc", 17, 32}, {"bc", 1, 1}, {"bc", 16, 41}, {"bc", -1, 20},
    };
    for (const Case& c : cases) {
        // Only the length matters for these refusals, so zero bytes will do as the program.
        std::vector<std::uint8_t> program(c.size, 0);
        EXPECT_FALSE(segwit_encode(c.hrp, c.version, program))
            << c.hrp << " v" << c.version << " " << c.size;
    }
}

}  // namespace

}  // namespace tandrel
