// Decoding the terminal's byte stream into key presses.
#include "ui/tk/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tk {
namespace {

std::string joined(const std::vector<Key>& keys) {
    std::string out;
    for (const Key& k : keys) {
        if (!out.empty()) out += ' ';
        out += describe(k);
    }
    return out;
}

// One read with no paste open before it.
KeyParse parse(std::string_view bytes, bool timed_out) {
    PasteState paste;
    return parse_keys(bytes, timed_out, paste);
}

// As the back end reads: chunk by chunk, keeping what may begin a key and
// an open paste, and at the end the time-out passing.
std::string fed(const std::vector<std::string>& chunks, bool then_time_out = true) {
    std::string pending;
    PasteState paste;
    std::vector<Key> keys;
    for (const std::string& chunk : chunks) {
        pending += chunk;
        const KeyParse p = parse_keys(pending, false, paste);
        keys.insert(keys.end(), p.keys.begin(), p.keys.end());
        pending.erase(0, p.used);
    }
    if (then_time_out) {
        const KeyParse p = parse_keys(pending, true, paste);
        keys.insert(keys.end(), p.keys.begin(), p.keys.end());
    }
    return joined(keys);
}

std::vector<std::string> pieces(const std::string& bytes, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < bytes.size(); i += size) out.push_back(bytes.substr(i, size));
    return out;
}

struct Case {
    std::string bytes;
    std::string keys;
};

// Every form of every key, each complete in one read.
const std::vector<Case>& every_key() {
    static const std::vector<Case> cases = {
        {"a", "a"},
        {"Z", "Z"},
        {"é中\U0001F600", "é 中 \U0001F600"},
        {" ", "Space"},
        {"\r", "Enter"},
        {"\n", "Enter"},
        {"\t", "Tab"},
        {"\x7f", "Backspace"},
        {"\x08", "Backspace"},
        {"\x03", "Ctrl+c"},
        {"\x01", "Ctrl+a"},
        {"\x1a", "Ctrl+z"},
        {std::string(1, '\0'), "Ctrl+Space"},
        {"\x1c", "Ctrl+\\"},
        {"\x1f", "Ctrl+_"},
        {"\x1b[A", "Up"},
        {"\x1b[B", "Down"},
        {"\x1b[C", "Right"},
        {"\x1b[D", "Left"},
        {"\x1bOA", "Up"},
        {"\x1bOB", "Down"},
        {"\x1bOC", "Right"},
        {"\x1bOD", "Left"},
        {"\x1b[H", "Home"},
        {"\x1bOH", "Home"},
        {"\x1b[1~", "Home"},
        {"\x1b[7~", "Home"},
        {"\x1b[F", "End"},
        {"\x1bOF", "End"},
        {"\x1b[4~", "End"},
        {"\x1b[8~", "End"},
        {"\x1b[5~", "PageUp"},
        {"\x1b[6~", "PageDown"},
        {"\x1b[3~", "Delete"},
        {"\x1b[2~", "Insert"},
        {"\x1b[Z", "BackTab"},
        {"\x1b[1;5A", "Ctrl+Up"},
        {"\x1b[1;2D", "Shift+Left"},
        {"\x1b[1;6C", "Ctrl+Shift+Right"},
        {"\x1b[3;3~", "Alt+Delete"},
        {"\x1b[5;5~", "Ctrl+PageUp"},
        {"\x1bx", "Alt+x"},
        {"\x1b\x03", "Ctrl+Alt+c"},
        {"\x1b\x7f", "Alt+Backspace"},
        {"\x1b\r", "Alt+Enter"},
        {"\x1bé", "Alt+é"},
        {"\x1b\x1b[A", "Esc Up"},
    };
    return cases;
}

TEST(Keys, DecodesEveryKeyForm) {
    for (const Case& c : every_key()) {
        const KeyParse p = parse(c.bytes, false);
        EXPECT_EQ(joined(p.keys), c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(p.used, c.bytes.size()) << testing::PrintToString(c.bytes);
    }
}

TEST(Keys, CtrlLettersAreNeverTheBareLetter) {
    const KeyParse ctrl_c = parse("\x03", false);
    const KeyParse c = parse("c", false);
    ASSERT_EQ(ctrl_c.keys.size(), 1u);
    ASSERT_EQ(c.keys.size(), 1u);
    EXPECT_EQ(ctrl_c.keys[0], char_key(U'c', kCtrl));
    EXPECT_EQ(c.keys[0], char_key(U'c'));
    EXPECT_NE(ctrl_c.keys[0], c.keys[0]);
}

TEST(Keys, WhatMakesNoKeyIsReadAndDropped) {
    const Case cases[] = {
        {"\x1b[15~x", "x"},        // a function key
        {"\x1b[?1;2cx", "x"},      // a device report
        {"\x1b[<0;3;4Mx", "x"},    // a mouse report
        {"\x1b[1 qx", "x"},        // intermediates
        {"\x1bOPx", "x"},          // SS3 function key
        {"\x1b[1\x03", "Ctrl+c"},  // cut short by a control byte, which counts
        {"\x1b[1;2;3;4Ax", "x"},   // too many parameters
        {"\x1b[99999999999~x", "x"},
        {"a\xff"
         "b",
         "a b"},
        {"\xe2\x82"
         "a",
         "a"},                     // cut short by another character
        {"\xc0\xaf", ""},          // overlong
        {"\xed\xa0\x80", ""},      // a surrogate
        {"\xf4\x90\x80\x80", ""},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        const KeyParse p = parse(c.bytes, false);
        EXPECT_EQ(joined(p.keys), c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(p.used, c.bytes.size()) << testing::PrintToString(c.bytes);
    }
}

TEST(Keys, WhatMayBeginAKeyWaitsUntilTheTimeOut) {
    struct Wait {
        std::string bytes;
        std::size_t used;       // without the time-out
        std::string then_keys;  // once it passed
    };
    const Wait cases[] = {
        {"\x1b", 0, "Esc"},  {"\x1b[", 0, "Alt+["},  {"\x1bO", 0, "Alt+O"},
        {"\x1b[1;5", 0, ""}, {"a\x1b", 1, "a Esc"},  {"\x1b\x1b", 1, "Esc Esc"},
        {"\xe4\xb8", 0, ""}, {"\x1b\xc3", 0, "Esc"}, {"ab", 2, "a b"},
    };
    for (const Wait& c : cases) {
        const KeyParse waiting = parse(c.bytes, false);
        EXPECT_EQ(waiting.used, c.used) << testing::PrintToString(c.bytes);
        const KeyParse done = parse(c.bytes, true);
        EXPECT_EQ(joined(done.keys), c.then_keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(done.used, c.bytes.size()) << "nothing is left after the time-out";
    }
}

TEST(Keys, LoneEscAgainstAnAltSequence) {
    EXPECT_EQ(fed({"\x1b", "x"}), "Alt+x") << "x came before the time-out";
    EXPECT_EQ(fed({"\x1b"}, true) + " " + fed({"x"}), "Esc x") << "x came after it";
    EXPECT_EQ(fed({"\x1b", "[", "A"}), "Up");
    EXPECT_EQ(fed({"\x1b["}, true), "Alt+[");
}

TEST(Keys, SequencesSplitAcrossReadsDecodeAsWhole) {
    std::string all;
    std::string want;
    for (const Case& c : every_key()) {
        all += c.bytes;
        if (!want.empty()) want += ' ';
        want += c.keys;
    }
    std::vector<std::string> bytes;
    for (char b : all) bytes.emplace_back(1, b);
    EXPECT_EQ(fed(bytes), want) << "one byte per read";
    std::vector<std::string> threes;
    for (std::size_t i = 0; i < all.size(); i += 3) threes.push_back(all.substr(i, 3));
    EXPECT_EQ(fed(threes), want) << "three bytes per read";
    EXPECT_EQ(fed({"\x1b[1;", "5A", "\xe4", "\xb8\xad"}), "Ctrl+Up 中");
}

// A run of parameter and intermediate bytes too long to be any key is cut at
// the same byte whether it arrives at once or a byte at a time; what follows
// is read as keys in both cases.
TEST(Keys, AnOverlongSequenceIsCutAtTheSameByteHoweverItIsRead) {
    const std::string bytes = "\x1b[1" + std::string(40, '(') + "xy";
    std::vector<std::string> ones;
    for (char b : bytes) ones.emplace_back(1, b);
    EXPECT_EQ(fed({bytes}), fed(ones));
    EXPECT_TRUE(fed({bytes}).ends_with("x y")) << fed({bytes});
}

// A bracketed paste is one key carrying its text: line breaks, letters that
// are keys elsewhere, Esc and sequences inside it are text, whole in one read
// and cut into any reads.
TEST(Keys, APasteIsOneKeyWithItsText) {
    const Case cases[] = {
        {"\x1b[200~ab\x1b[201~", "Paste(ab)"},
        {"x\x1b[200~name,127.0.0.1:8,regtest\rd\x1b[201~y",
         "x Paste(name,127.0.0.1:8,regtest\rd) y"},
        {"\x1b[200~q\x1b[201~", "Paste(q)"},
        {"\x1b[200~\x1b[201~", "Paste()"},
        {"\x1b[200~a\x1b\x1b[Ab\x1b[201~", "Paste(a\x1b\x1b[Ab)"},              // Esc inside
        {"\x1b[200~\x1b[200~a\x1b[201~", "Paste(\x1b[200~a)"},                  // a start inside
        {"\x1b[200~a\x1b[201\x1b[201x\x1b[201~", "Paste(a\x1b[201\x1b[201x)"},  // end look-alikes
        {"\x1b[200~é中\xff\xe4!\x1b[201~", "Paste(é中!)"},  // what is not UTF-8 is dropped
        {"\x1b[200~a\x1b[201~\x1b[200~b\x1b[201~", "Paste(a) Paste(b)"},
        {"\x1b[201~x", "x"},  // an end with no paste open is no key
    };
    for (const Case& c : cases) {
        const KeyParse p = parse(c.bytes, false);
        EXPECT_EQ(joined(p.keys), c.keys) << testing::PrintToString(c.bytes);
        EXPECT_EQ(p.used, c.bytes.size()) << testing::PrintToString(c.bytes);
        for (std::size_t size : {1, 2, 3, 5}) {
            EXPECT_EQ(fed(pieces(c.bytes, size)), c.keys)
                << testing::PrintToString(c.bytes) << " in reads of " << size;
        }
    }
}

TEST(Keys, AnUnterminatedPasteEndsAsItStandsAtTheTimeOut) {
    PasteState paste;
    const std::string bytes = "\x1b[200~abc\r\x1b[20";
    const KeyParse waiting = parse_keys(bytes, false, paste);
    EXPECT_TRUE(waiting.keys.empty()) << joined(waiting.keys);
    EXPECT_TRUE(paste.open);
    EXPECT_EQ(waiting.used, bytes.size() - 4) << "only what may begin the end is left unused";
    EXPECT_EQ(paste.text, "abc\r");

    const KeyParse done = parse_keys(bytes.substr(waiting.used), true, paste);
    EXPECT_EQ(joined(done.keys), "Paste(abc\r\x1b[20)");
    EXPECT_EQ(done.used, 4u);
    EXPECT_FALSE(paste.open);
    EXPECT_EQ(joined(parse_keys("q", false, paste).keys), "q") << "keys are keys again";
}

// However long the paste, memory holds its first kMaxPaste bytes and a few
// unread ones; the cut never leaves half a character, and the keys after
// the paste still come.
TEST(Keys, AHugePasteKeepsItsFirstBytesOnly) {
    const std::string head(kMaxPaste - 1, 'a');
    const std::string bytes = "\x1b[200~" + head + "é" + std::string(1 << 20, 'b') + "\x1b[201~q";
    std::string pending;
    PasteState paste;
    std::vector<Key> keys;
    for (const std::string& chunk : pieces(bytes, 4096)) {
        pending += chunk;
        const KeyParse p = parse_keys(pending, false, paste);
        keys.insert(keys.end(), p.keys.begin(), p.keys.end());
        pending.erase(0, p.used);
        ASSERT_LE(pending.size(), 5u);
        ASSERT_LE(paste.text.size(), kMaxPaste);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].code, KeyCode::Paste);
    EXPECT_EQ(keys[0].text, head) << "é was cut in two at the limit";
    EXPECT_EQ(keys[1], char_key(U'q'));
}

TEST(Keys, RandomBytesNeverLeaveMuchUnread) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(0, 24);
    std::string pending;
    PasteState paste;
    for (int i = 0; i < 20000; ++i) {
        std::string chunk;
        const int n = len(rng);
        for (int k = 0; k < n; ++k) {
            // Mostly Esc, "[", digits and ";" so that sequences get long.
            const int b = byte(rng);
            chunk += b < 64    ? '\x1b'
                     : b < 128 ? '['
                     : b < 192 ? static_cast<char>('0' + b % 10)
                               : static_cast<char>(byte(rng));
        }
        pending += chunk;
        const KeyParse p = parse_keys(pending, false, paste);
        ASSERT_LE(p.used, pending.size());
        pending.erase(0, p.used);
        ASSERT_LE(pending.size(), 40u) << "bytes held back stay few";
        if (i % 7 == 0) {
            EXPECT_EQ(parse_keys(pending, true, paste).used, pending.size());
            EXPECT_FALSE(paste.open) << "the time-out ends a paste";
            pending.clear();
        }
    }
}

TEST(Keys, TypedCharactersEncodeBackToTheBytesTheyCameFrom) {
    for (std::string bytes : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        const KeyParse parsed = parse(bytes, true);
        ASSERT_EQ(parsed.keys.size(), 1u) << bytes;
        ASSERT_EQ(parsed.keys[0].code, KeyCode::Char) << bytes;
        std::string out = "x";
        append_utf8(out, parsed.keys[0].ch);
        EXPECT_EQ(out, "x" + bytes);
    }
    std::string all;
    for (char32_t cp :
         {U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'})
        append_utf8(all, cp);
    EXPECT_EQ(all, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace tk
