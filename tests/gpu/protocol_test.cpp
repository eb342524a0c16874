/*
 * Checks the text side of the program: hex decoding, the job line in both directions, and the
 * messages shown to the user. A job line carries three hex fields, then bits, start and span in
 * decimal, and optionally a top word of 16 hex digits. The tests follow it from text through
 * parse_job_line to the 80-byte header and, through job_target, to the target the search will use.
 * Refused lines are tested as closely as accepted ones, because a number that wrapped silently
 * would start the wrong search.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "line_words.h"
#include "test_hex.h"

using namespace kiln;

namespace {

// The second half is in upper case on purpose: decoding must take both cases, while bytes_hex
// gives lower case, so comparisons lower this text first.
const std::string kPrev = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const std::string kTime = "0102030405060708";
const std::string kRoot = "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f";

TEST(Hexbin, LengthsAndDigits) {
    struct Case {
        std::string text;
        std::size_t n;
        int result;
    };
    // Success needs exactly 2 * n hex digits. For n = 8 that is 16 characters, so 14 and 18 are
    // refused, and so is a 16-character text with a blank or a g in it.
    const Case cases[] = {
        {kTime, 8, 0},
        {kPrev, 32, 0},
        {"ABCDEFabcdef0189", 8, 0},
        {kTime.substr(0, 14), 8, -1},
        {kTime + "00", 8, -1},
        {kPrev.substr(0, 63), 32, -1},
        {kPrev + "0", 32, -1},
        {"0102030405060g08", 8, -1},
        {"01020304 5060708", 8, -1},
        {"", 8, -1},
    };
    for (const auto& c : cases) {
        // Sized for the largest n in the table, 32 bytes; the 8-byte cases fill just the front.
        std::uint8_t out[32] = {};
        EXPECT_EQ(hexbin(c.text.c_str(), out, c.n), c.result) << '"' << c.text << '"';
        if (c.result == 0) {
            EXPECT_EQ(bytes_hex(out, c.n), [&] {
                std::string lower = c.text;
                for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
                return lower;
            }());
        }
    }
}

// The line the miner writes is the line the daemon reads: every field comes
// back as it went out, the top word only when one was sent.
TEST(JobLine, AWrittenLineReadsBackFieldForField) {
    // Zero is a top word in its own right and must come back as 0, not as an absent field.
    const std::optional<std::uint64_t> tops[] = {std::nullopt, 0x00000031ffce0000ULL,
                                                 0xffffffffffffffffULL, 0};
    for (const auto& top : tops) {
        // Start and span add up to 4,294,967,296, so this range ends exactly at 2^32, and its
        // start does not fit a signed 32-bit integer.
        const std::string line =
            job_line(kPrev, kTime, kRoot, 23, 4'000'000'000ULL, 294'967'296ULL, top);
        const auto job = parse_job_line(line.c_str());
        ASSERT_TRUE(job.has_value()) << line;
        EXPECT_EQ(job->bits, 23u) << line;
        EXPECT_EQ(job->start, 4'000'000'000ULL) << line;
        EXPECT_EQ(job->span, 294'967'296ULL) << line;
        EXPECT_EQ(job->top_word, top) << line;
        std::uint8_t p[32], t[8], w[32];
        // The results are OR-ed together, so one -1 is enough to make the value nonzero and stop
        // the test before unset bytes are compared.
        ASSERT_EQ(hexbin(kPrev.c_str(), p, 32) | hexbin(kTime.c_str(), t, 8) |
                      hexbin(kRoot.c_str(), w, 32),
                  0);
        EXPECT_EQ(job->header, build_header(p, t, w)) << line;
    }
}

TEST(JobLine, ValidLineBuildsTheHeader) {
    // Written out by hand instead of with job_line, so that a mistake shared by writer and parser
    // would still show. This range runs past 2^32, yet the parser must return the span uncut;
    // plan_launches does the cutting.
    const std::string line = kPrev + " " + kTime + " " + kRoot + " 17 4000000000 300000000\n";
    const auto job = parse_job_line(line.c_str());
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->bits, 17u);
    EXPECT_EQ(job->start, 4'000'000'000ULL);
    EXPECT_EQ(job->span, 300'000'000ULL);
    std::string lower_prev = kPrev;
    for (char& ch : lower_prev) ch = static_cast<char>(std::tolower(ch));
    // The header layout in bytes: previous hash at 0 to 31, eight zero bytes for the nonce at 32
    // to 39, time at 40 to 47, root at 48 to 79.
    EXPECT_EQ(bytes_hex(job->header.data(), 80), lower_prev + "0000000000000000" + kTime + kRoot);
}

// Takes the hex fields apart from the rest, so that a case can damage one field and leave the
// others valid.
std::string job(const std::string& prev, const std::string& ntime, const std::string& root,
                const std::string& rest) {
    return prev + " " + ntime + " " + root + " " + rest + "\n";
}

// Compares the byte form and the four words, since a target holds its value in both and a mismatch
// in either would count.
bool same_target(const Target& a, const Target& b) {
    return a.bytes == b.bytes && a.t0 == b.t0 && a.t1 == b.t1 && a.t2 == b.t2 && a.t3 == b.t3;
}

// Lines as the miner writes them, old and new: six fields mean the bits'
// target as they always did; a seventh, the top word sent below difficulty 1,
// replaces it; what comes after the seventh is ignored, as an older grinder
// ignores the seventh.
TEST(JobLine, TheTopWordIsOptionalAndDecidesTheTarget) {
    struct Case {
        const char* what;
        std::string rest;
        unsigned bits;
        std::optional<std::uint64_t> top_word;
        Target target;
    };
    // Trailing blanks must not count as a seventh field. In the case with bits 9 the parsed bits
    // are still 9, but the target comes from the top word.
    const Case cases[] = {
        {"six fields: the bits", "17 0 100", 17, std::nullopt, build_target(17)},
        {"six fields and blanks", "0 0 100   ", 0, std::nullopt, build_target(0)},
        {"difficulty 0.02", "0 0 100 00000031ffce0000", 0, 0x00000031FFCE0000ULL,
         top_word_target(0x00000031FFCE0000ULL)},
        {"upper case", "0 0 100 00000031FFCE0000", 0, 0x00000031FFCE0000ULL,
         top_word_target(0x00000031FFCE0000ULL)},
        {"the word wins over the bits", "9 0 100 ffffffffffffffff", 9, ~std::uint64_t{0},
         top_word_target(~std::uint64_t{0})},
        {"a word of zero", "0 0 100 0000000000000000", 0, 0, top_word_target(0)},
        {"an eighth field is ignored", "0 0 100 00000001fffe0000 later", 0, 0x00000001FFFE0000ULL,
         top_word_target(0x00000001FFFE0000ULL)},
    };
    for (const auto& c : cases) {
        const auto got = parse_job_line(job(kPrev, kTime, kRoot, c.rest).c_str());
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(got->bits, c.bits) << c.what;
        EXPECT_EQ(got->top_word, c.top_word) << c.what;
        EXPECT_TRUE(same_target(job_target(*got), c.target)) << c.what;
    }
}

TEST(JobLine, MalformedLinesAreRefused) {
    struct Case {
        const char* what;
        std::string line;
    };
    // The upper limit for bits follows from the target: it has 32 + bits leading zero bits, so 224
    // would clear all 256 and leave zero. The wrapping values are picked to look valid after
    // truncation: 4294967328 is 2^32 + 32 and would pass as 32, and 18446744073709551616 is 2^64
    // and would pass as a span of 0.
    const Case cases[] = {
        {"empty line", "\n"},
        {"nothing at all", ""},
        {"bits 224", job(kPrev, kTime, kRoot, "224 0 100")},
        {"negative bits", job(kPrev, kTime, kRoot, "-1 0 100")},
        {"bits not a number", job(kPrev, kTime, kRoot, "x 0 100")},
        {"five fields", job(kPrev, kTime, kRoot, "0 0")},
        {"14-digit ntime", job(kPrev, kTime.substr(0, 14), kRoot, "0 0 100")},
        {"63-digit prevhash", job(kPrev.substr(0, 63), kTime, kRoot, "0 0 100")},
        {"non-hex work root", job(kPrev, kTime, kRoot.substr(0, 63) + "x", "0 0 100")},
        // Found by fuzzing: scanf wrapped numbers too large for their field.
        {"bits past 32 bits that wrap to 32", job(kPrev, kTime, kRoot, "4294967328 0 100")},
        {"bits that wrap to 0", job(kPrev, kTime, kRoot, "4294967296 0 100")},
        {"a negative start", job(kPrev, kTime, kRoot, "0 -1 100")},
        {"a span past 64 bits", job(kPrev, kTime, kRoot, "0 0 18446744073709551616")},
        {"a signed bits field", job(kPrev, kTime, kRoot, "+5 0 100")},
        {"text after the number", job(kPrev, kTime, kRoot, "5x 0 100")},
        // A top word that is there must be one: a broken one is no bits' job.
        {"top word of 15 digits", job(kPrev, kTime, kRoot, "0 0 100 00000031ffce000")},
        {"top word of 17 digits", job(kPrev, kTime, kRoot, "0 0 100 00000031ffce00000")},
        {"top word not hex", job(kPrev, kTime, kRoot, "0 0 100 00000031ffce000g")},
        {"top word with a sign", job(kPrev, kTime, kRoot, "0 0 100 +0000031ffce0000")},
        {"a decimal top word", job(kPrev, kTime, kRoot, "0 0 100 214745907200")},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_job_line(c.line.c_str())) << c.what;
    // The edge values that are still valid.
    EXPECT_TRUE(parse_job_line(job(kPrev, kTime, kRoot, "223 0 0").c_str()));
    // The largest 64-bit start is a valid number even though start + span wraps to 0 here. The
    // parser checks the form of the fields; a start at or past 2^32 simply yields no launches
    // later.
    EXPECT_TRUE(parse_job_line(job(kPrev, kTime, kRoot, "0 18446744073709551615 1").c_str()));
}

TEST(Protocol, IterReportLine) {
    struct Case {
        const char* value;
        const char* verdict;
    };
    // Text that is no number gets the same verdict as a number outside 16 to 4096, and both limits
    // themselves are accepted.
    const Case cases[] = {
        {"8", "out of range, using 512"},
        {"zz", "out of range, using 512"},
        {"4097", "out of range, using 512"},
        {"16", "custom"},
        {"4096", "custom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iter_report_line(c.value), std::string("hashkiln: TANDREL_GPU_ITER=") + c.value +
                                                 " → " + c.verdict + " nonces per launch\n");
    }
}

// The whole text is compared, so a change to an argument's name or order, or to the line breaks,
// has to be made here too.
TEST(Protocol, UsageNamesTheProgramTwice) {
    EXPECT_EQ(usage_text("./hk"),
              "usage: ./hk <prevhash64> <ntime8_16> <work_root64> <bits> [device] [nonce_start] "
              "[span]\n   or: ./hk daemon <device>\n");
}

}  // namespace
