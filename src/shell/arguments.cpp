/*
 * Turns the JSON arguments of a page call into typed values and failure texts. The read_*
 * functions check one value's JSON type and, on a mismatch, build their error through
 * invalid_type, which names the type with json_type_name. The arg_* functions find a key with
 * find_arg and hand it to the read_arg template together with a reader lambda; read_arg then adds
 * the key and the command to any failure through invalid_args_text. Every arg_* reader passes
 * ValueDetail::type, so a page's value never appears in these texts.
 */
#include "shell/arguments.h"

#include <cmath>

namespace vn::shell {

using nlohmann::json;

// Signed and unsigned integers both read as "integer"; any other kind (binary, discarded) falls to
// "value".
std::string_view json_type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::number_float: return "floating point";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        default: return "value";
    }
}

// Only scalars show their value: a string as its quoted JSON dump, a boolean or number in
// backticks. For 5 expected as "a string" this gives "invalid type: integer `5`, expected a
// string"; arrays, maps and null show their type alone.
Error invalid_type(const json& value, std::string_view expected, ValueDetail detail) {
    std::string what(json_type_name(value));
    if (detail == ValueDetail::type_and_value) {
        if (value.is_string()) {
            what += " " + value.dump();
        } else if (value.is_boolean() || value.is_number()) {
            what += " `" + value.dump() + "`";
        }
    }
    return make_error("invalid type: " + what + ", expected " + std::string(expected));
}

Result<std::string> read_string(const json& value, ValueDetail detail) {
    if (!value.is_string()) return invalid_type(value, "a string", detail);
    return value.get<std::string>();
}

Result<bool> read_bool(const json& value, ValueDetail detail) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean", detail);
    return value.get<bool>();
}

Result<double> read_number(const json& value, ValueDetail detail, std::string_view expected) {
    if (!value.is_number()) return invalid_type(value, expected, detail);
    return value.get<double>();
}

Result<std::int64_t> read_integer(const json& value, ValueDetail detail) {
    // This test must come first, because the library counts unsigned values as integers too, and
    // get<std::int64_t> would wrap a value above INT64_MAX into a negative number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return make_error("the integer is out of range");
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // A float passes only when it is finite, whole and its magnitude is below 9e15, so 3.0 gives 3
    // while 3.5 or NaN fail with "expected an integer".
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
    }
    return invalid_type(value, "an integer", detail);
}

// Each element is read with read_string at the same detail, and the first element that is not a
// string makes the whole read fail. An empty array gives an empty vector.
Result<std::vector<std::string>> read_strings(const json& value, ValueDetail detail) {
    if (!value.is_array()) return invalid_type(value, "a sequence", detail);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const json& element : value) out.push_back(VN_TRY(read_string(element, detail)));
    return out;
}

// For key "x", command "open" and reason r, the text is "invalid args `x` for command `open`: r".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const json* find_arg(const json& args, std::string_view key) {
    // An argument value that is null, an array or a scalar is treated as having no keys, so every
    // lookup in it reports a missing key.
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

Result<std::string> arg_string(const json& args, std::string_view key, std::string_view command) {
    return read_arg(args, key, command, [](const json& v) { return read_string(v, ValueDetail::type); });
}

Result<bool> arg_bool(const json& args, std::string_view key, std::string_view command) {
    return read_arg(args, key, command, [](const json& v) { return read_bool(v, ValueDetail::type); });
}

Result<double> arg_number(const json& args, std::string_view key, std::string_view command) {
    return read_arg(args, key, command, [](const json& v) { return read_number(v, ValueDetail::type); });
}

Result<std::int64_t> arg_integer(const json& args, std::string_view key, std::string_view command) {
    return read_arg(args, key, command, [](const json& v) { return read_integer(v, ValueDetail::type); });
}

Result<json> arg_value(const json& args, std::string_view key, std::string_view command) {
    // This reader accepts any JSON value, so the only failure is a missing key; the value found is
    // returned as a JSON copy.
    return read_arg(args, key, command, [](const json& v) -> Result<json> { return v; });
}

}  // namespace vn::shell
