#include "ui/tk/keys.h"

#include <algorithm>
#include <optional>

namespace tk {
namespace {

// An escape sequence longer than this without its final byte is garbage.
constexpr std::size_t kMaxSequence = 32;

constexpr std::string_view kPasteEnd = "\x1b[201~";

struct Read {
    enum class What : std::uint8_t { Key, Nothing, Incomplete, PasteStart };
    What what = What::Nothing;
    Key key;
    std::size_t len = 1;  // bytes read, for Key and Nothing
};

Read got(Key key, std::size_t len) {
    return Read{Read::What::Key, key, len};
}
Read nothing(std::size_t len) {
    return Read{Read::What::Nothing, {}, len};
}
Read incomplete() {
    return Read{Read::What::Incomplete, {}, 0};
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// One UTF-8 character: strict (no overlong forms, no surrogates, nothing
// past U+10FFFF); a byte that cannot start one is read alone and dropped.
Read read_utf8(std::string_view b, std::size_t i) {
    const auto c = static_cast<unsigned char>(b[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, least = 0x10000;
    } else {
        return nothing(1);
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= b.size()) return incomplete();
        const auto d = static_cast<unsigned char>(b[i + k]);
        if (!is_continuation(d)) return nothing(k);
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return nothing(len);
    return got(char_key(cp), len);
}

// A key of one byte below 0x20 or 0x7f, Esc aside.
Key control_key(unsigned char c) {
    switch (c) {
        case '\r':
        case '\n':
            return code_key(KeyCode::Enter);
        case '\t':
            return code_key(KeyCode::Tab);
        case 0x7f:
        case 0x08:
            return code_key(KeyCode::Backspace);
        case 0x00:
            return char_key(U' ', kCtrl);
        default:
            break;
    }
    if (c <= 0x1a) return char_key(static_cast<char32_t>(c + 0x60), kCtrl);  // Ctrl-A..Z
    return char_key(static_cast<char32_t>(c + 0x40), kCtrl);                 // Ctrl-\ ] ^ _
}

// A key that does not begin with Esc.
Read read_plain(std::string_view b, std::size_t i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x20 || c == 0x7f) return got(control_key(c), 1);
    if (c < 0x80) return got(char_key(c), 1);
    return read_utf8(b, i);
}

std::uint8_t mods_of(int param) {
    if (param < 2) return kNoMods;
    const int bits = param - 1;
    std::uint8_t mods = kNoMods;
    if (bits & 1) mods |= kShift;
    if (bits & 2) mods |= kAlt;
    if (bits & 4) mods |= kCtrl;
    return mods;
}

std::optional<KeyCode> letter_key(char final) {
    switch (final) {
        case 'A':
            return KeyCode::Up;
        case 'B':
            return KeyCode::Down;
        case 'C':
            return KeyCode::Right;
        case 'D':
            return KeyCode::Left;
        case 'H':
            return KeyCode::Home;
        case 'F':
            return KeyCode::End;
        default:
            return std::nullopt;
    }
}

std::optional<KeyCode> tilde_key(int param) {
    switch (param) {
        case 1:
        case 7:
            return KeyCode::Home;
        case 2:
            return KeyCode::Insert;
        case 3:
            return KeyCode::Delete;
        case 4:
        case 8:
            return KeyCode::End;
        case 5:
            return KeyCode::PageUp;
        case 6:
            return KeyCode::PageDown;
        default:
            return std::nullopt;
    }
}

// The key of a complete CSI sequence: parameters (digits and ";" only; any
// other parameter byte marks a report or a private sequence, not a key) and
// its final byte.
std::optional<Key> csi_key(std::string_view params, char final) {
    int values[2] = {0, 0};
    std::size_t count = 0;
    for (char c : params) {
        if (c == ';') {
            if (++count >= 2) return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            if (values[count] < 10000) values[count] = values[count] * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (final == 'Z') return code_key(KeyCode::BackTab);
    if (final == '~') {
        const auto code = tilde_key(values[0]);
        if (!code) return std::nullopt;
        return code_key(*code, mods_of(values[1]));
    }
    const auto code = letter_key(final);
    if (!code) return std::nullopt;
    return code_key(*code, mods_of(values[1]));
}

// "Esc [" at i, and what follows.
Read read_csi(std::string_view b, std::size_t i, bool timed_out) {
    const std::size_t params = i + 2;
    // The scan stops one byte past the longest sequence, so an overlong one
    // is cut at the same byte whether it came in one read or in many.
    const std::size_t cap = std::min(b.size(), i + kMaxSequence + 1);
    std::size_t k = params;
    while (k < cap && b[k] >= 0x30 && b[k] <= 0x3F) ++k;
    const std::size_t params_end = k;
    while (k < cap && b[k] >= 0x20 && b[k] <= 0x2F) ++k;
    if (k - i > kMaxSequence) return nothing(k - i);
    if (k == b.size()) {
        if (!timed_out) return incomplete();
        if (k == params) return got(char_key(U'[', kAlt), 2);
        return nothing(k - i);
    }
    const auto final = static_cast<unsigned char>(b[k]);
    // A byte that cannot end a sequence cuts it short; it is read afresh.
    if (final < 0x40 || final > 0x7E) return nothing(k - i);
    if (params_end != k) return nothing(k + 1 - i);  // intermediates: not a key
    const std::string_view param_text = b.substr(params, params_end - params);
    if (final == '~' && param_text == "200") return Read{Read::What::PasteStart, {}, k + 1 - i};
    const auto key = csi_key(param_text, static_cast<char>(final));
    if (!key) return nothing(k + 1 - i);
    return got(*key, k + 1 - i);
}

// "Esc O" at i, and what follows.
Read read_ss3(std::string_view b, std::size_t i, bool timed_out) {
    if (i + 2 >= b.size()) {
        if (!timed_out) return incomplete();
        return got(char_key(U'O', kAlt), 2);
    }
    const auto final = static_cast<unsigned char>(b[i + 2]);
    if (final < 0x40 || final > 0x7E) return got(char_key(U'O', kAlt), 2);
    const auto code = letter_key(static_cast<char>(final));
    if (!code) return nothing(3);
    return got(code_key(*code), 3);
}

Read read_escape(std::string_view b, std::size_t i, bool timed_out) {
    if (i + 1 == b.size()) {
        if (!timed_out) return incomplete();
        return got(code_key(KeyCode::Esc), 1);
    }
    const char next = b[i + 1];
    if (next == '[') return read_csi(b, i, timed_out);
    if (next == 'O') return read_ss3(b, i, timed_out);
    if (next == '\x1b') return got(code_key(KeyCode::Esc), 1);
    // Esc before a key is that key with Alt, the way terminals send Alt.
    Read after = read_plain(b, i + 1);
    if (after.what == Read::What::Incomplete && !timed_out) return after;
    if (after.what != Read::What::Key) return got(code_key(KeyCode::Esc), 1);
    after.key.mods |= kAlt;
    after.len += 1;
    return after;
}

constexpr const char* kCodeNames[] = {
    "Char",  "Enter", "Tab", "BackTab", "Backspace", "Esc",    "Up",     "Down",  "Left",
    "Right", "Home",  "End", "PageUp",  "PageDown",  "Delete", "Insert", "Paste",
};

// The whole UTF-8 characters of `raw`, in order; a byte that is not part of
// one (or of a character cut off at kMaxPaste) is dropped.
std::string whole_characters(std::string_view raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        if (static_cast<unsigned char>(raw[i]) < 0x80) {
            out += raw[i++];
            continue;
        }
        const Read r = read_utf8(raw, i);
        if (r.what == Read::What::Incomplete) break;
        if (r.what == Read::What::Key) out.append(raw.substr(i, r.len));
        i += r.len;
    }
    return out;
}

void keep_pasted(PasteState& paste, std::string_view bytes) {
    const std::size_t room = kMaxPaste - std::min(kMaxPaste, paste.text.size());
    paste.text.append(bytes.substr(0, room));
}

void end_paste(PasteState& paste, std::vector<Key>& keys) {
    Key key = code_key(KeyCode::Paste);
    key.text = whole_characters(paste.text);
    keys.push_back(std::move(key));
    paste = PasteState{};
}

// The bytes of the open paste at the front of `rest`; how many were read.
// The paste ends at its end marker, or with the time-out as it stands.
std::size_t read_paste(std::string_view rest, bool timed_out, PasteState& paste,
                       std::vector<Key>& keys) {
    const std::size_t end = rest.find(kPasteEnd);
    if (end != std::string_view::npos) {
        keep_pasted(paste, rest.substr(0, end));
        end_paste(paste, keys);
        return end + kPasteEnd.size();
    }
    if (timed_out) {
        keep_pasted(paste, rest);
        end_paste(paste, keys);
        return rest.size();
    }
    // What may be the start of the end marker waits for the next read.
    std::size_t held = std::min(rest.size(), kPasteEnd.size() - 1);
    while (held > 0 && !kPasteEnd.starts_with(rest.substr(rest.size() - held))) --held;
    keep_pasted(paste, rest.substr(0, rest.size() - held));
    return rest.size() - held;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string describe(const Key& key) {
    std::string out;
    if (key.mods & kCtrl) out += "Ctrl+";
    if (key.mods & kAlt) out += "Alt+";
    if (key.mods & kShift) out += "Shift+";
    if (key.code == KeyCode::Paste) return out + "Paste(" + key.text + ")";
    if (key.code != KeyCode::Char) return out + kCodeNames[static_cast<int>(key.code)];
    if (key.ch == U' ') return out + "Space";
    append_utf8(out, key.ch);
    return out;
}

KeyParse parse_keys(std::string_view bytes, bool timed_out, PasteState& paste) {
    KeyParse out;
    std::size_t i = 0;
    for (;;) {
        if (paste.open) {
            i += read_paste(bytes.substr(i), timed_out, paste, out.keys);
            if (paste.open) break;
            continue;
        }
        if (i >= bytes.size()) break;
        const Read r = bytes[i] == '\x1b' ? read_escape(bytes, i, timed_out) : read_plain(bytes, i);
        if (r.what == Read::What::Incomplete) {
            if (!timed_out) break;
            i = bytes.size();  // a character cut short that will never be finished
            break;
        }
        if (r.what == Read::What::Key) out.keys.push_back(r.key);
        if (r.what == Read::What::PasteStart) paste.open = true;
        i += r.len;
    }
    out.used = i;
    return out;
}

}  // namespace tk
