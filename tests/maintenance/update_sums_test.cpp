/*
 * Checks the two halves of verifying a download: sha256_hex computes a digest, and listed_digest
 * finds the expected one for a file name in a checksum list. The list cases form a table, each
 * giving the list's text and the digest wanted, or nullopt when no line fits.
 */
#include "maintenance/update_sums.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel {

namespace {

// The digest of "abc"; it also serves as the valid entry in the list cases.
const std::string kDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(UpdateSums, Sha256HexIsTheFipsDigestInLowerCase) {
    EXPECT_EQ(sha256_hex("abc"), kDigest);
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(UpdateSums, ListedDigestReadsTheLineOfTheName) {
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    // A well-formed digest unlike kDigest, so the result tells which line was chosen.
    const std::string other(64, 'c');
    struct Case {
        const char* what;
        std::string sums;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"plain line", kDigest + "  pkg.tar.gz\n", kDigest},
        {"binary marker", kDigest + " *pkg.tar.gz\n", kDigest},
        {"several markers and tabs", kDigest + "\t**pkg.tar.gz", kDigest},
        {"capitals made lower", upper + "  pkg.tar.gz\n", kDigest},
        {"crlf lines", other + "  a.zip\r\n" + kDigest + "  pkg.tar.gz\r\n", kDigest},
        {"blank and indented lines", "\n   \n  " + kDigest + "  pkg.tar.gz  \n", kDigest},
        {"first good line wins", kDigest + "  pkg.tar.gz\n" + other + "  pkg.tar.gz\n", kDigest},
        {"63 digits are not a digest", kDigest.substr(1) + "  pkg.tar.gz\n", std::nullopt},
        {"a bad line is passed over", kDigest.substr(1) + "  pkg.tar.gz\n" + other + "  pkg.tar.gz",
         other},
        {"not hexadecimal", std::string(64, 'g') + "  pkg.tar.gz\n", std::nullopt},
        {"another name", kDigest + "  pkg.tar.gz.sig\n", std::nullopt},
        {"a line without blanks", kDigest + "pkg.tar.gz\n", std::nullopt},
        {"empty list", "", std::nullopt},
    };
    // The name must match as a whole: "pkg.tar.gz.sig" begins with it and still gives nothing.
    for (const auto& c : cases) EXPECT_EQ(listed_digest(c.sums, "pkg.tar.gz"), c.want) << c.what;
}

}  // namespace

}  // namespace tandrel
