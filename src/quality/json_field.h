// Strict reading of JSON texts from the browser: one whole value, one string member.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vn {

// A whole JSON text parsed strictly; discarded when it is not exactly one value. A raw NUL byte is never
// valid JSON, but the parser would take it for the end of the text and ignore what follows; a leading byte
// order mark is no JSON either, but the parser would skip it.
nlohmann::json parse_json_strict(std::string_view json);

// The content of the string member `name` of the top-level object of `json`. Nothing when the text is not
// exactly one JSON value (white space aside), the value is not an object, or the member is missing or not
// a string.
std::optional<std::string> json_string_field(std::string_view json, std::string_view name);

}  // namespace vn
