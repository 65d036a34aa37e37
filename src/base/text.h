// Text rules the whole host shares: what counts as UTF-8 text.
#pragma once

#include <string_view>

namespace vn {

// Whether the bytes are valid UTF-8 text: no overlong form, no surrogate, nothing above U+10FFFF, no cut
// sequence. What the host accepts as text from the environment, a playlist or a file of its own.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vn
