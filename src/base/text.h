// Text rules the whole host shares: what counts as UTF-8 text, lower case for ASCII letters, and how deep a JSON
// text nests.
#pragma once

#include <string>
#include <string_view>

namespace vn {

// Whether the bytes are valid UTF-8 text: no overlong form, no surrogate, nothing above U+10FFFF, no cut
// sequence. What the host accepts as text from the environment, a playlist or a file of its own.
bool is_valid_utf8(std::string_view bytes);

// The letter A-Z in lower case; every other byte (UTF-8 sequences included) unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A-Z in lower case and every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether a JSON text nests arrays and objects at most max_depth deep (brackets in strings do not count), so
// that outside input that nests deeper is refused before a recursive parser reaches it.
bool json_nests_within(std::string_view text, int max_depth);

}  // namespace vn
