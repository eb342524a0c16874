// Key presses read from a terminal's byte stream. The decoder is a pure
// function of the bytes so far, of a bracketed paste still open and of
// whether the time-out has passed.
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
    Paste,  // a bracketed paste: its text, never keys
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
    std::string text;  // for KeyCode::Paste: whole UTF-8 characters, as pasted

    friend bool operator==(const Key&, const Key&) = default;
};

constexpr Key char_key(char32_t ch, std::uint8_t mods = kNoMods) {
    return Key{KeyCode::Char, ch, mods, {}};
}
constexpr Key code_key(KeyCode code, std::uint8_t mods = kNoMods) {
    return Key{code, 0, mods, {}};
}

// Appends the UTF-8 form of the code point `cp` (a typed character).
void append_utf8(std::string& out, char32_t cp);

// "Ctrl+c", "Alt+x", "é", "Space", "Shift+Up", "PageDown", "Paste(ab)", ...
std::string describe(const Key& key);

// A paste keeps its first this many bytes; the rest is read and dropped, so
// pasting a whole file cannot grow the memory without bound.
inline constexpr std::size_t kMaxPaste = 4096;

// A bracketed paste (Esc [ 200 ~ ... Esc [ 201 ~) that has begun and not
// ended: what the decoder carries from one read to the next besides the
// bytes it left unused.
struct PasteState {
    bool open = false;
    std::string text;  // the bytes so far, at most kMaxPaste
};

struct KeyParse {
    std::vector<Key> keys;
    std::size_t used = 0;  // bytes read; the rest may be the start of a key
};

// The keys at the front of `bytes`. Bytes that may begin a longer key (an
// Esc, part of an escape sequence or of a UTF-8 character) are left unused,
// unless `timed_out`: nothing more came within the time-out, so an Esc
// alone is the Esc key and an unfinished sequence is dropped. Bytes that
// make no key (not UTF-8, unknown or malformed sequences) are read and
// dropped, so the unused rest stays short whatever comes in.
//
// Between the start and the end of a bracketed paste every byte, Esc and
// line breaks included, is the paste's text, and the whole paste is one key
// of KeyCode::Paste; `paste` holds it while it is open across reads. Only
// what may begin the end marker is left unused. With `timed_out` an open
// paste ends as it stands: a terminal that never sends the end must not
// swallow the keys for good.
KeyParse parse_keys(std::string_view bytes, bool timed_out, PasteState& paste);

}  // namespace tk
