/*
 * Checks how keys become addresses and WIF texts, which addresses are accepted for a network, and
 * how keys are stored. Fixed secrets go through key_from_secret and are compared with known texts,
 * while keys from gen_address are taken apart again through their WIF. The save_wif tests work on
 * real files below a temporary XDG_CONFIG_HOME. That folder object must exist before the first
 * save and outlive the checks, because its destructor restores the variable and deletes the files.
 */
#include "maintenance/keys.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "maintenance/base58.h"
#include "support/file_checks.h"
#include "support/temp_config_home.h"

namespace tandrel {

using support::TempConfigHome;

namespace {

// The key is a big-endian number, so byte 31 is the lowest: secret_of(1) is the number 1 and
// secret_of(0) is zero. The empty braces clear the other 31 bytes.
SecretKey secret_of(std::uint8_t last) {
    SecretKey key{};
    key[31] = last;
    return key;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller. Binary mode keeps the bytes exactly as stored.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Keys, SecretOneGivesItsKnownAddressAndWif) {
    struct Case {
        std::string_view network;
        std::string_view address;
        std::string_view wif;
    };
    // The testnet4 and regtest rows share one WIF because both use the same version byte; only the
    // address prefix tells them apart. An unknown or differently spelled name does not fail but
    // gives main network results.
    const Case cases[] = {
        {"mainnet", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
         "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
        {"testnet4", "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx",
         "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA"},
        {"regtest", "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080",
         "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA"},
        // Only the exact test network names select a test network.
        {"testnet", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
         "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
        {"Testnet4", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
         "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
    };
    for (const Case& c : cases) {
        auto key = key_from_secret(c.network, secret_of(1));
        ASSERT_TRUE(key) << c.network;
        EXPECT_EQ(key->address, c.address) << c.network;
        EXPECT_EQ(key->wif, c.wif) << c.network;
    }
}

TEST(Keys, SecretsOutsideTheCurveOrderAreRefused) {
    SecretKey order = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                       0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    // Valid secrets run from 1 to the curve order minus 1, so zero and the order itself are the
    // nearest values outside the range on either side.
    EXPECT_FALSE(key_from_secret("mainnet", secret_of(0)));
    EXPECT_FALSE(key_from_secret("mainnet", order));
    order[31] = 0x40;  // order - 1 is the largest valid key
    EXPECT_TRUE(key_from_secret("mainnet", order));
}

TEST(Keys, GeneratedKeysRoundTripThroughTheirWif) {
    struct Case {
        std::string_view network;
        std::string_view prefix;
        std::size_t length;
        std::uint8_t wif_version;
    };
    // The lengths follow from the parts: the prefix with its separator and version character, 32
    // characters for the 160-bit key hash, and 6 for the checksum. That is 4 + 32 + 6 = 42 for
    // "bc1q" and 6 + 32 + 6 = 44 for "bcrt1q".
    const Case cases[] = {
        {"mainnet", "bc1q", 42, 0x80},
        {"testnet4", "tb1q", 42, 0xEF},
        {"regtest", "bcrt1q", 44, 0xEF},
    };
    for (const Case& c : cases) {
        auto key = gen_address(c.network);
        ASSERT_TRUE(key) << c.network;
        EXPECT_EQ(key->address.size(), c.length);
        // With a start position of 0, rfind can only match at the very beginning, so this is a
        // prefix test.
        EXPECT_EQ(key->address.rfind(c.prefix, 0), 0u) << key->address;
        EXPECT_TRUE(addr_ok(c.network, key->address));

        auto payload = base58check_decode(key->wif);
        ASSERT_TRUE(payload) << key->wif;
        // 34 bytes are the version, the 32-byte secret and the 0x01 that marks a compressed key.
        // It has to be an ASSERT, because the lines below index up to byte 33 and copy from the
        // payload.
        ASSERT_EQ(payload->size(), 34u);
        EXPECT_EQ((*payload)[0], c.wif_version);
        EXPECT_EQ((*payload)[33], 0x01);
        SecretKey secret{};
        // Bytes 1 to 32 are the secret, without the version in front and the mark behind. Building
        // the key again from them shows that the WIF holds the very secret the address was made
        // from.
        std::copy(payload->begin() + 1, payload->begin() + 33, secret.begin());
        auto again = key_from_secret(c.network, secret);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->address, key->address);
        EXPECT_EQ(again->wif, key->wif);
    }
    auto mainnet = gen_address("mainnet");
    ASSERT_TRUE(mainnet);
    EXPECT_EQ(mainnet->wif.size(), 52u);
    EXPECT_TRUE(mainnet->wif[0] == 'K' || mainnet->wif[0] == 'L') << mainnet->wif;
    // A second call must give another address, so a fixed or reused secret would fail here.
    EXPECT_NE(gen_address("mainnet")->address, mainnet->address);
}

TEST(Keys, AddrOkPerNetwork) {
    struct Case {
        std::string address;
        bool mainnet;
        bool testnet4;
        bool regtest;
    };
    // Segwit prefixes tell testnet4 ("tb") from regtest ("bcrt"), so those rows accept one network
    // at most. Base58Check version bytes are the same on both, so the "m" and "2" addresses pass
    // on either. Upper case is fine throughout, but one capital in a lower-case address makes it
    // invalid.
    const Case cases[] = {
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", true, false, false},
        {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", true, false, false},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kV8f3t4", false, false, false},
        {"tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", false, true, false},
        {"bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080", false, false, true},
        // P2WSH, and version 1 with its Bech32m checksum
        {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", true, false, false},
        {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", true, false, false},
        // version 1 with a Bech32 checksum, version 0 with a Bech32m checksum
        {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd", false, false, false},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", false, false, false},
        // a well-formed segwit address of no known network
        {"tc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq5zuyut", false, false, false},
        // Base58Check key hash and script hash, both kinds
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", true, false, false},
        {"3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", true, false, false},
        {"mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", false, true, true},
        {"2MzQwSSnBHWHqSAqtTVQ6v47XtaisrJa1Vc", false, true, true},
        // a WIF is Base58Check too, but neither 21 bytes nor an address version
        {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn", false, false, false},
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMJ", false, false, false},
        {"", false, false, false},
        {std::string(91, 'q'), false, false, false},
        {" bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addr_ok("mainnet", c.address), c.mainnet) << c.address;
        EXPECT_EQ(addr_ok("testnet4", c.address), c.testnet4) << c.address;
        EXPECT_EQ(addr_ok("regtest", c.address), c.regtest) << c.address;
        // Any other network text is the main network.
        EXPECT_EQ(addr_ok("Testnet4", c.address), c.mainnet) << c.address;
    }
}

TEST(Keys, AddrOkRefusesOverlongSegwitText) {
    // 91 bytes with a valid-looking shape is refused before any decoding.
    std::string address = "bc1q" + std::string(87, 'q');
    // 4 + 87 = 91 characters, one more than the 90 a Bech32 string may have.
    EXPECT_FALSE(addr_ok("mainnet", address));
}

TEST(Keys, SaveWifAppendsOwnerOnlyLines) {
    TempConfigHome home;
    // The temporary home creates only its root, so save_wif has to make the folder inside it
    // before it can write the file.
    auto first = save_wif("mainnet", "bc1qfirst", "Kfirst");
    ASSERT_TRUE(first);
    std::filesystem::path file = home.folder() / "keys.txt";
    EXPECT_EQ(std::filesystem::path(*first), file);

    // The texts are stored as given: neither the unknown network name nor the made-up address and
    // key are refused. Callers have to check them beforehand.
    auto second = save_wif("not-a-network", "addr2", "wif2");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(read_file(file), "mainnet\tbc1qfirst\tKfirst\nnot-a-network\taddr2\twif2\n");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Keys, SaveWifKeepsWhatTheFileHeld) {
    TempConfigHome home;
    std::filesystem::create_directories(home.folder());
    std::filesystem::path file = home.folder() / "keys.txt";
    {
        // The inner block closes the stream, so the old line is on disk before save_wif opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        out << "regtest\told\tkey\n";
    }
    ASSERT_TRUE(save_wif("regtest", "new", "key2"));
    EXPECT_EQ(read_file(file), "regtest\told\tkey\nregtest\tnew\tkey2\n");
}

// Private keys: a key added to a file that others could read leaves it
// readable by its owner only.
TEST(Keys, SaveWifLeavesTheKeyFileOwnerOnlyWhateverItsModeWas) {
    // The mode is set with chmod after the file is made, because the mode of a new file depends on
    // the umask. The 0600 row shows that a file already private stays so.
    for (const unsigned mode : {0600u, 0644u, 0666u}) {
        TempConfigHome home;
        std::filesystem::create_directories(home.folder());
        std::filesystem::path file = home.folder() / "keys.txt";
        { std::ofstream(file, std::ios::binary) << "regtest\told\tkey\n"; }
        ::chmod(file.c_str(), mode);

        ASSERT_TRUE(save_wif("regtest", "new", "key2")) << std::oct << mode;
        EXPECT_EQ(support::mode_of(file), 0600u) << "was " << std::oct << mode;
        EXPECT_EQ(read_file(file), "regtest\told\tkey\nregtest\tnew\tkey2\n");
    }
}

TEST(Keys, SaveWifFailsWhenTheFolderCannotBeMade) {
    TempConfigHome home;
    // A regular file where the configuration base should be a folder.
    std::filesystem::path blocker = home.root() / "blocker";
    { std::ofstream(blocker) << "x"; }
    // A folder cannot be made below a regular file, whoever runs the test. Taking away write
    // permission would not stop root.
    home.point_at(blocker);
    EXPECT_FALSE(save_wif("mainnet", "addr", "wif"));
}

}  // namespace

}  // namespace tandrel
