// Key presses read from a terminal's byte stream. The decoder is a pure
// function of the bytes so far and of whether the Esc time-out has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

enum class KeyCode : std::uint8_t {
    Char,
    Enter,
    Tab,
    BackTab,
    Backspace,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Delete,
    Insert,
};

enum KeyMods : std::uint8_t {
    kNoMods = 0,
    kShift = 1,
    kAlt = 2,
    kCtrl = 4,
};

// A terminal without extended key reporting tells presses only, so every
// key is a press. Ctrl with a letter is that letter in lower case with kCtrl,
// never the bare letter.
struct Key {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;  // the character, for KeyCode::Char
    std::uint8_t mods = kNoMods;

    friend bool operator==(const Key&, const Key&) = default;
};

constexpr Key char_key(char32_t ch, std::uint8_t mods = kNoMods) {
    return Key{KeyCode::Char, ch, mods};
}
constexpr Key code_key(KeyCode code, std::uint8_t mods = kNoMods) {
    return Key{code, 0, mods};
}

// Appends the UTF-8 form of the code point `cp` (a typed character).
void append_utf8(std::string& out, char32_t cp);

// "Ctrl+c", "Alt+x", "é", "Space", "Shift+Up", "PageDown", ...
std::string describe(const Key& key);

struct KeyParse {
    std::vector<Key> keys;
    std::size_t used = 0;  // bytes read; the rest may be the start of a key
};

// The keys at the front of `bytes`. Bytes that may begin a longer key (an
// Esc, part of an escape sequence or of a UTF-8 character) are left unused,
// unless `timed_out`: nothing more came within the Esc time-out, so an Esc
// alone is the Esc key and an unfinished sequence is dropped. Bytes that
// make no key (not UTF-8, unknown or malformed sequences) are read and
// dropped, so the unused rest stays short whatever comes in.
KeyParse parse_keys(std::string_view bytes, bool timed_out);

}  // namespace tk
