// Text rules the whole host shares: what counts as UTF-8 text, and lower case for ASCII letters.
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

}  // namespace vn
