/*
 * Checks Base58 and Base58Check conversion against fixed vectors. The table tests turn hex into
 * bytes, encode them, then decode the expected text rather than the encoder's output, so a fault
 * in one direction cannot hide a matching fault in the other. The refusal tests feed texts for
 * which the decoders must return no value.
 */
#include "maintenance/base58.h"

#include <gtest/gtest.h>

#include <string_view>

#include "crypto/hex.h"

namespace tandrel {

namespace {

TEST(Base58, EncodeDecodeVectors) {
    struct Case {
        std::string_view hex;
        std::string_view text;
    };
    // Each leading zero byte becomes one leading '1', which is why ten zero bytes give ten '1'
    // characters. The rest is one big number in base 58: 0x61 is 97 = 1 * 58 + 39, and digits 1
    // and 39 are '2' and 'g'.
    const Case cases[] = {
        {"", ""},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647",
         "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
         "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
    };
    for (const Case& c : cases) {
        auto bytes = from_hex(c.hex);
        // This tests that a value is there, not that it holds bytes, so the empty row needs a
        // present but empty result from both from_hex and base58_decode.
        ASSERT_TRUE(bytes);
        EXPECT_EQ(base58_encode(*bytes), c.text);
        auto back = base58_decode(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(to_hex(*back), c.hex);
    }
}

TEST(Base58, CharactersOutsideTheAlphabetAreRefused) {
    for (std::string_view text : {"0", "O", "I", "l", "3EF U7m", "3EFU7m\n", "+"}) {
        EXPECT_FALSE(base58_decode(text)) << text;
    }
}

TEST(Base58Check, KnownAddressesAndKeys) {
    struct Case {
        std::string_view payload_hex;
        std::string_view text;
    };
    // The payload is the version byte and the data, without the four checksum bytes that encoding
    // appends and decoding strips. A key hash payload is 1 + 20 = 21 bytes; a WIF payload is 1 +
    // 32 = 33, or 34 with the trailing 01 that marks a compressed key.
    const Case cases[] = {
        // P2PKH of the compressed key of secret 1, main and test network
        {"00751e76e8199196d454941c45d1b3a323f1433bd6", "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"},
        {"6f751e76e8199196d454941c45d1b3a323f1433bd6", "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"},
        // secret 1 as a compressed-key WIF, main and test network
        {"80000000000000000000000000000000000000000000000000000000000000000101",
         "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
        {"ef000000000000000000000000000000000000000000000000000000000000000101",
         "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA"},
        // secret 1 as an uncompressed-key WIF
        {"800000000000000000000000000000000000000000000000000000000000000001",
         "5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuDf"},
    };
    for (const Case& c : cases) {
        auto payload = from_hex(c.payload_hex);
        ASSERT_TRUE(payload);
        EXPECT_EQ(base58check_encode(*payload), c.text);
        auto back = base58check_decode(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(to_hex(*back), c.payload_hex);
    }
}

TEST(Base58Check, BadChecksumsAndShortTextsAreRefused) {
    // The empty text is valid plain Base58, as the first test shows, but it is refused here
    // because it has no room for a checksum.
    const std::string_view cases[] = {
        "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMJ",  // last character changed
        "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM",   // one character short
        "",                                    // no checksum at all
        "111",                                 // three bytes, shorter than a checksum
        "0BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH",  // not Base58
    };
    for (std::string_view text : cases) {
        EXPECT_FALSE(base58check_decode(text)) << text;
    }
}

}  // namespace

}  // namespace tandrel
