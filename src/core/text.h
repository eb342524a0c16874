// Unicode-aware text helpers shared by the command line, the settings and the UI.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Removes Unicode white space from both ends.
std::string trim_unicode(std::string_view text);
// Lower case by Unicode rules; invalid UTF-8 is returned unchanged.
std::string lower_unicode(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text as valid UTF-8: each ill-formed part (the longest start of a
// sequence) becomes U+FFFD, so a remote or device name can be shown or sent
// without spoiling what it is written into.
std::string replace_invalid_utf8(std::string_view text);
// Space, tab, line feed, vertical tab, form feed or carriage return.
bool is_ascii_blank(char c);
// The text without ASCII blanks at either end.
std::string_view trim_ascii(std::string_view text);
// ASCII letters to upper case; every other byte unchanged.
std::string upper_ascii(std::string_view text);
// ASCII letters to lower case; every other byte unchanged.
std::string lower_ascii(std::string_view text);
// The text with every occurrence of `part` taken out, left to right.
std::string without(std::string text, std::string_view part);
// For a URL's query or path: every byte but the RFC 3986 unreserved ones
// (ASCII letters, digits, "-", ".", "_", "~") as "%XX", upper-case hex.
std::string percent_encode(std::string_view text);
// An address (or any text) as the screens show it: first 6 characters, "…",
// last 4, for texts longer than 14 characters (counted in code points)
// unless `full` is set.
std::string mask_addr(std::string_view address, bool full);

}  // namespace tandrel
