// Reading a page command's arguments: one reader for the shell's own commands and the program's, every
// failure naming the key and the command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vn::shell {

// How a failure shows the value it could not read: its type alone, or its type and, for a scalar, the value.
enum class ValueDetail { type, type_and_value };

// The name of a JSON value's type in failure texts ("integer", "sequence", "map"...).
std::string_view json_type_name(const nlohmann::json& value);

// "invalid type: <the value>, expected <expected>".
Error invalid_type(const nlohmann::json& value, std::string_view expected, ValueDetail detail);

// Value readers; a failure holds the reason alone.
Result<std::string> read_string(const nlohmann::json& value, ValueDetail detail);
Result<bool> read_bool(const nlohmann::json& value, ValueDetail detail);
Result<double> read_number(const nlohmann::json& value, ValueDetail detail, std::string_view expected = "a number");
// Integers past the signed 64-bit range are refused rather than wrapped; a float with no fraction passes.
Result<std::int64_t> read_integer(const nlohmann::json& value, ValueDetail detail);
Result<std::vector<std::string>> read_strings(const nlohmann::json& value, ValueDetail detail);

// The standard argument failure text.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The value of `key` (exact: a key written with another case is missing), or null when the arguments are
// no object or lack it.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key);

// The value of one key read by `reader`; a missing key or a failed read names the key and the command.
template <typename Reader>
auto read_arg(const nlohmann::json& args, std::string_view key, std::string_view command, Reader&& reader)
    -> decltype(reader(args)) {
    const nlohmann::json* value = find_arg(args, key);
    if (!value) return make_error(invalid_args_text(key, command, "missing required key " + std::string(key)));
    auto read = reader(*value);
    if (!read) return make_error(invalid_args_text(key, command, read.error().message));
    return read;
}

// The shell's own commands read their arguments with these (failures show the type alone).
Result<std::string> arg_string(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<bool> arg_bool(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<double> arg_number(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<std::int64_t> arg_integer(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<nlohmann::json> arg_value(const nlohmann::json& args, std::string_view key, std::string_view command);

}  // namespace vn::shell
